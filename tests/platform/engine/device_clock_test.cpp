// The device clock on reports of a simulated card: a real jump is recognised against the reports'
// own spread, whether they are exact (a sound server's cycle times) or move in whole periods.
#include "platform/engine/device_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using platform::DeviceClock;

constexpr double MS = 1e6;
constexpr int RATE = 48000;
constexpr double T0 = 1e15;

// A card playing at its nominal rate from T0 + latency, reported 97 times a second (at every
// phase of its periods); `period` frames of resolution (0: exact). Feeds the reports from
// `from_s` for `seconds`, `next` the frame written next (it only grows), and returns the largest error of the estimate against the card in the
// last second.
double feed(DeviceClock& clock, std::uint64_t& next, double latency_ns, std::size_t period, double from_s,
            double seconds) {
  const double ns_per_frame = 1e9 / RATE;
  double worst = 0;
  for (double t = T0 + from_s * 1e9; t < T0 + (from_s + seconds) * 1e9; t += 1e9 / 97) {
    const double played = (t - T0 - latency_ns) / ns_per_frame;
    const double shown = period ? std::floor(played / static_cast<double>(period)) * static_cast<double>(period) : played;
    next = std::max(next, static_cast<std::uint64_t>(std::max(0.0, played)) + 2048);
    clock.observe(next, t + (static_cast<double>(next) - shown) * ns_per_frame);
    if (t > T0 + (from_s + seconds - 1) * 1e9)
      worst = std::max(worst, std::abs(clock.heard_at(static_cast<double>(next)) - (T0 + latency_ns + static_cast<double>(next) * ns_per_frame)));
  }
  return worst;
}

TEST(DeviceClock, ARealJumpIsRecognisedAgainstTheReportsOwnSpread) {
  struct Case {
    std::size_t period;
    double jump_ns;  // the card starts playing this much later
  };
  // Exact reports: a 5 ms move is a jump. Reports in 1024-frame periods (21.3 ms): one of three
  // periods is.
  for (const Case c : {Case{0, 5 * MS}, Case{1024, 64 * MS}}) {
    SCOPED_TRACE(c.period);
    DeviceClock clock(RATE);
    std::uint64_t next = 0;
    const double before = feed(clock, next, 2 * MS, c.period, 0, 20);
    EXPECT_EQ(clock.jumps(), 0u);
    // Moving in whole periods, the estimate is the reports' lower edge: within a little of the card.
    EXPECT_LT(before, c.period ? 2 * MS : 0.01 * MS);
    const double after = feed(clock, next, 2 * MS + c.jump_ns, c.period, 20, 10);
    EXPECT_EQ(clock.jumps(), 1u);
    EXPECT_LT(after, c.period ? 2 * MS : 0.01 * MS);
  }
}

}  // namespace
