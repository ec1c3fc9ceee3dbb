#include "platform/outputs/jack/jack_cycle_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using platform::JackCycleClock;

constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t PERIOD = 21'333'333;  // 1024 frames at 48 kHz

// A server whose driver wakes once a period (skipping, after a stall, the cycles it missed) and
// whose cycle times are a second-order delay-locked loop over those wakes, as JACK's are.
class SimulatedJack {
 public:
  explicit SimulatedJack(std::int64_t start) : wake_(start), next_(static_cast<double>(start)) {}

  // One cycle: JACK's start and next start for it, and the time the client's callback began.
  struct Cycle {
    std::int64_t true_start, true_next, jack_start, jack_next, callback;
  };
  Cycle cycle(std::int64_t callback_late) {
    const double delta = static_cast<double>(wake_) - next_;
    const double current = next_;
    integral_ += 0.5 * GAIN * delta;
    next_ = current + static_cast<double>(PERIOD) + GAIN * (delta + integral_);
    Cycle c{wake_, wake_ + PERIOD, std::llround(current), std::llround(next_), wake_ + 50'000 + callback_late};
    wake_ += PERIOD;
    return c;
  }
  void stall(std::int64_t ns) { wake_ += ns; }

 private:
  static constexpr double GAIN = 0.02;
  std::int64_t wake_;
  double next_, integral_ = 0;
};

// Jitter of a quiet machine: up to 0.1 ms.
std::int64_t jitter(std::uint32_t& seed) {
  seed = seed * 1103515245 + 12345;
  return static_cast<std::int64_t>(seed >> 16 & 0xFFFF) * 100'000 / 65535;
}

// While JACK's times are settled they are taken as they are; after a stall, while they lag and
// overshoot for seconds, the next cycle still comes within half a millisecond or so of the
// truth; once they agree again they are taken again.
TEST(JackCycleClock, AfterAStallTheWakesStandInUntilJacksTimesSettle) {
  SimulatedJack jack(1'000'000 * MS);
  JackCycleClock clock(PERIOD);
  std::uint32_t seed = 3;
  for (int i = 0; i < 200; ++i) {
    const auto c = jack.cycle(jitter(seed));
    ASSERT_EQ(clock.next_cycle(c.jack_start, c.jack_next, c.callback), c.jack_next) << i;
  }
  jack.stall(150 * MS);
  clock.xrun();
  double worst = 0, jack_worst = 0;
  int followed = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto c = jack.cycle(jitter(seed));
    const std::int64_t next = clock.next_cycle(c.jack_start, c.jack_next, c.callback);
    worst = std::max(worst, std::abs(static_cast<double>(next - c.true_next)));
    jack_worst = std::max(jack_worst, std::abs(static_cast<double>(c.jack_next - c.true_next)));
    if (clock.following_wakes()) ++followed;
  }
  EXPECT_GT(jack_worst, 100.0 * MS);  // the simulated server's own times do lag
  EXPECT_LT(worst, 0.6 * MS);
  EXPECT_GT(followed, 0);
  EXPECT_FALSE(clock.following_wakes());
  const auto c = jack.cycle(jitter(seed));
  EXPECT_EQ(clock.next_cycle(c.jack_start, c.jack_next, c.callback), c.jack_next);
}

// A loaded machine's late callbacks, and an xrun that leaves JACK's times where they were, do not
// make the clock leave JACK's smoothed times for the wakes.
TEST(JackCycleClock, LateCallbacksAloneKeepJacksTimes) {
  SimulatedJack jack(1'000'000 * MS);
  JackCycleClock clock(PERIOD);
  std::uint32_t seed = 5;
  for (int i = 0; i < 3000; ++i) {
    const std::int64_t late = i % 97 == 0 ? 9 * MS : jitter(seed) * 20;  // up to 2 ms, now and then 9
    if (i == 1500) clock.xrun();
    const auto c = jack.cycle(late);
    ASSERT_EQ(clock.next_cycle(c.jack_start, c.jack_next, c.callback), c.jack_next) << i;
  }
}

}  // namespace
