// The system's monotonic clock.
#include "platform/machine/monotonic.h"

#include <ctime>

namespace platform {

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

}  // namespace platform
