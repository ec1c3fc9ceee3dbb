// The beeper's arithmetic, as the kernel does it, and its inverse.
#include "platform/outputs/speaker/speaker_tones.h"

#include <algorithm>
#include <cstdint>

namespace platform {
namespace {

// How far a divisor the device gives is from the one wanted; a stop is never near a sounding tone.
std::uint32_t miss(std::uint32_t given, std::uint32_t wanted) {
  if (given == 0) return UINT32_MAX;
  return given > wanted ? given - wanted : wanted - given;
}

}  // namespace

std::uint32_t beeper_divisor(std::int32_t hz) {
  if (hz < LOWEST_BEEPER_HZ || hz > HIGHEST_BEEPER_HZ) return 0;
  return KERNEL_TICK_RATE / static_cast<std::uint32_t>(hz);
}

// The values whose divisor is d are those in (RATE / (d + 1), RATE / d]: the largest of them is
// RATE / d when there is any, and otherwise the divisors of RATE / d and the value above it lie on
// either side of d. (Rounding 1193181 / d would miss: for d = 100 it gives 11932 Hz, divisor 99.)
// Every divisor of a whole number of hertz has such a value, but for 41 and 82 Hz, which divide
// RATE, and for those outside the driver's range.
std::int32_t tone_event_hz(std::uint32_t divisor) {
  if (divisor == 0) return 0;
  const auto clamp = [](std::uint32_t hz) {
    return static_cast<std::int32_t>(std::clamp<std::uint32_t>(hz, LOWEST_BEEPER_HZ, HIGHEST_BEEPER_HZ));
  };
  const std::int32_t below = clamp(KERNEL_TICK_RATE / divisor);
  const std::int32_t above = clamp(KERNEL_TICK_RATE / divisor + 1);
  return miss(beeper_divisor(above), divisor) < miss(beeper_divisor(below), divisor) ? above : below;
}

std::uint32_t console_divisor(std::uint32_t argument) {
  if (argument == 0) return 0;
  return beeper_divisor(static_cast<std::int32_t>(std::min<std::uint32_t>(KERNEL_TICK_RATE / argument, 0x7fffffff)));
}

// The argument should give back the best SND_TONE value: RATE / hz does whenever any argument can;
// where none can (above about 1 kHz), the divisor itself or the argument next to RATE / hz.
std::uint32_t console_sound_argument(std::uint32_t divisor) {
  if (divisor == 0) return 0;
  const std::uint32_t hz = static_cast<std::uint32_t>(tone_event_hz(divisor));
  std::uint32_t best = divisor;
  for (const std::uint32_t candidate : {KERNEL_TICK_RATE / hz, KERNEL_TICK_RATE / hz + 1})
    if (miss(console_divisor(candidate), divisor) < miss(console_divisor(best), divisor)) best = candidate;
  return best;
}

}  // namespace platform
