// The Linux beeper takes its tone in hertz: the values that give back the model's divisor as nearly
// as each of its two interfaces allows.
#pragma once

#include <cstdint>

namespace platform {

// The tick rate the kernel divides by (PIT_TICK_RATE): one more than the model's TONE_CLOCK_HZ.
inline constexpr std::uint32_t KERNEL_TICK_RATE = 1193182;
// The PC speaker driver sounds a SND_TONE value only from 21 to 32766 Hz; any other value stops it.
inline constexpr std::int32_t LOWEST_BEEPER_HZ = 21;
inline constexpr std::int32_t HIGHEST_BEEPER_HZ = 32766;

// The divisor the PC speaker driver sets for a SND_TONE value (KERNEL_TICK_RATE / hz), 0 for silence.
std::uint32_t beeper_divisor(std::int32_t hz);
// The SND_TONE value whose divisor is `divisor`, or the one nearest to it that still sounds; 0 for 0.
std::int32_t tone_event_hz(std::uint32_t divisor);

// KIOCSOUND: the kernel turns its argument into hertz (KERNEL_TICK_RATE / argument) and passes that
// on as a SND_TONE value. The divisor that round trip ends in, 0 for silence.
std::uint32_t console_divisor(std::uint32_t argument);
// The argument whose round trip ends nearest to `divisor`; 0 for 0.
std::uint32_t console_sound_argument(std::uint32_t divisor);

}  // namespace platform
