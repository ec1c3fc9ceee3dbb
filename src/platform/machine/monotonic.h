// The system's monotonic clock: the timeline of the real machine, and the live sound's.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::int64_t NS_PER_S = 1'000'000'000;

// CLOCK_MONOTONIC now, in nanoseconds.
std::int64_t monotonic_ns();

}  // namespace platform
