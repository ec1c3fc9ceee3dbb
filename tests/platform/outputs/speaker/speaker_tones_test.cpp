// The beeper's values against the kernel's arithmetic: each model divisor comes back exactly where
// the interface allows, and otherwise as the nearest divisor the interface can give.
#include "platform/outputs/speaker/speaker_tones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "platform/machine/speaker.h"

namespace {

using platform::console_divisor;
using platform::console_sound_argument;
using platform::tone_event_hz;

// The kernel's own constants, written out here: the PIT's rate and the PC speaker driver's range.
constexpr std::uint32_t PIT = 1193182;
constexpr std::uint32_t driver_divisor(std::uint32_t hz) { return hz > 20 && hz < 32767 ? PIT / hz : 0; }

// Every divisor the model gives: 1193181 div f for f = 19 to 65535.
std::vector<std::uint32_t> model_divisors() {
  std::set<std::uint32_t> divisors;
  for (std::uint32_t f = platform::LOWEST_TONE_HZ + 1; f <= 65535; ++f) divisors.insert(platform::TONE_CLOCK_HZ / f);
  return {divisors.begin(), divisors.end()};
}

std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// How near to d any of the reachable divisors (sorted) comes.
std::uint32_t nearest(const std::vector<std::uint32_t>& reachable, std::uint32_t d) {
  const auto above = std::lower_bound(reachable.begin(), reachable.end(), d);
  std::uint32_t best = UINT32_MAX;
  if (above != reachable.end()) best = *above - d;
  if (above != reachable.begin()) best = std::min(best, d - *(above - 1));
  return best;
}

TEST(SpeakerTones, EventValuesGiveTheDivisorBackOrTheNearestTheDriverSounds) {
  std::vector<std::uint32_t> reachable;
  for (std::uint32_t hz = 21; hz <= 32766; ++hz) reachable.push_back(driver_divisor(hz));
  std::sort(reachable.begin(), reachable.end());
  for (const std::uint32_t d : model_divisors()) {
    const auto hz = static_cast<std::uint32_t>(tone_event_hz(d));
    ASSERT_NE(driver_divisor(hz), 0u) << d;  // a sounding tone is never sent as a stop
    ASSERT_EQ(distance(driver_divisor(hz), d), nearest(reachable, d)) << d;
  }
  // Exact for every frequency but those beyond the driver's range (below 21 Hz, or a divisor below
  // that of 32766 Hz) and the two whose divisor the kernel's rate, one above the model's, misses
  // (1193182 = 2 x 41 x 14551).
  for (std::uint32_t f = platform::LOWEST_TONE_HZ + 1; f <= 65535; ++f) {
    const std::uint32_t d = platform::TONE_CLOCK_HZ / f;
    const bool missed = f < 21 || d < driver_divisor(32766) || f == 41 || f == 82;
    ASSERT_EQ(driver_divisor(static_cast<std::uint32_t>(tone_event_hz(d))) == d, !missed) << f;
  }
}

TEST(SpeakerTones, EventValuesOfNamedTones) {
  struct Case {
    std::uint32_t divisor;
    std::int32_t hz;
  };
  const Case cases[] = {
      {0, 0},                // a stop
      {100, 11931},          // rounding 1193181 / 100 would give 11932 Hz, whose divisor is 99
      {1193181 / 22, 22},    // the Kick's lowest tone
      {1193181 / 3000, 3005},  // the Claves: divisor 397 exactly
      {1193181 / 19, 21},    // below the driver's range: its lowest tone
      {1193181 / 65535, 32766},  // above it: its highest
  };
  for (const auto& c : cases) EXPECT_EQ(tone_event_hz(c.divisor), c.hz) << c.divisor;
}

TEST(SpeakerTones, ConsoleArgumentsGiveTheNearestDivisorTheRoundTripCan) {
  // KIOCSOUND's argument a becomes PIT / a hertz, then the driver's divisor of that.
  std::set<std::uint32_t> hertz;
  for (std::uint32_t a = 1; a <= PIT; ++a) hertz.insert(PIT / a);
  std::vector<std::uint32_t> reachable;
  for (const std::uint32_t hz : hertz)
    if (driver_divisor(hz) != 0) reachable.push_back(driver_divisor(hz));
  std::sort(reachable.begin(), reachable.end());
  EXPECT_EQ(console_sound_argument(0), 0u);
  for (const std::uint32_t d : model_divisors()) {
    const std::uint32_t a = console_sound_argument(d);
    ASSERT_EQ(console_divisor(a), driver_divisor(PIT / a)) << d;
    ASSERT_EQ(distance(console_divisor(a), d), nearest(reachable, d)) << d;
  }
  // Low tones: the divisor itself is not always the best argument (50000 gives 23 Hz, 51877).
  EXPECT_EQ(console_divisor(50000), 51877u);
  EXPECT_EQ(console_divisor(console_sound_argument(50000)), 49715u);
}

}  // namespace
