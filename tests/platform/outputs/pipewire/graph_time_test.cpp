// The PipeWire stream's time across a change of quantum, against a model of the null sink's
// timer (the first cycle of a new quantum is timed by the old one) and of a sink whose reports
// keep to its position.
#include "platform/outputs/pipewire/graph_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using platform::GraphTime;

constexpr double TICK_NS = 1e9 / 48000;
constexpr double T0 = 5e11;

// A driver's cycles: each at its position and reported time. With `old_timer`, the cycle that
// first runs at a new quantum is timed by the old one, as the null sink's timer does.
struct Driver {
  bool old_timer = true;
  std::uint64_t ticks = 480000;
  double now = T0;
  std::uint64_t quantum = 1024, timed_by = 1024;

  struct Cycle {
    std::uint64_t ticks, frames;
    double now;
  };
  Cycle next() {
    const Cycle c{ticks, quantum, now};
    ticks += quantum;
    now += static_cast<double>(old_timer ? timed_by : quantum) * TICK_NS;
    timed_by = quantum;
    return c;
  }
};

// Across each change, every cycle is heard as far after the first as the graph's position has
// gone: the samples play back to back, and the voices keep their places on them.
TEST(GraphTime, KeepsTheStreamOnTheGraphsPositionAcrossChangesOfQuantum) {
  for (const bool old_timer : {true, false}) {
    SCOPED_TRACE(old_timer);
    Driver driver;
    driver.old_timer = old_timer;
    GraphTime time;
    double first = 0;
    std::uint64_t first_ticks = 0;
    for (const std::uint64_t quantum : {1024u, 256u, 1024u, 2048u, 512u, 2048u}) {
      driver.quantum = quantum;
      for (int i = 0; i < 20; ++i) {
        const Driver::Cycle c = driver.next();
        const double heard = time.heard(c.ticks, c.frames, c.now, TICK_NS);
        if (first_ticks == 0) first = heard, first_ticks = c.ticks;
        EXPECT_NEAR(heard - first, static_cast<double>(c.ticks - first_ticks) * TICK_NS, 1.0) << quantum << " " << i;
      }
    }
    // The null sink's reports run off by the quantum's difference from the first (earlier at a
    // longer one), the others' not.
    EXPECT_NEAR(time.offset_ns(), old_timer ? (2048.0 - 1024.0) * TICK_NS : 0.0, 1.0);
  }
}

// Between changes every report is followed, and a cycle that does not follow the one before (a
// restart after the stream stopped, another driver's position) is taken as it reports, keeping
// what the changes before it set.
TEST(GraphTime, FollowsTheReportsOutsideAChange) {
  GraphTime time;
  Driver driver;
  for (int i = 0; i < 10; ++i) {
    const Driver::Cycle c = driver.next();
    EXPECT_DOUBLE_EQ(time.heard(c.ticks, c.frames, c.now + 7, TICK_NS), c.now + 7);
  }
  driver.quantum = 256;
  for (int i = 0; i < 10; ++i) {
    const Driver::Cycle c = driver.next();
    time.heard(c.ticks, c.frames, c.now, TICK_NS);
  }
  const double offset = time.offset_ns();
  EXPECT_NEAR(offset, -768 * TICK_NS, 8.0);  // the reports later by the 768 frames, and the 7 ns
  // The stream stopped; the graph went on and changed its quantum meanwhile.
  time.stopped();
  driver.ticks += 480000;
  driver.now += 1e10;
  driver.quantum = 1024;
  for (int i = 0; i < 10; ++i) {
    const Driver::Cycle c = driver.next();
    EXPECT_DOUBLE_EQ(time.heard(c.ticks, c.frames, c.now, TICK_NS), c.now + offset);
  }
  // Another driver: a position of its own, then a change of quantum from there.
  driver.ticks = 12345;
  driver.quantum = 512;
  const Driver::Cycle c = driver.next();
  EXPECT_DOUBLE_EQ(time.heard(c.ticks, c.frames, c.now, TICK_NS), c.now + offset);
}

}  // namespace
