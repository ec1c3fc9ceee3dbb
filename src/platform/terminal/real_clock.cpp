// The real clock.
#include "platform/terminal/real_clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

RealClock::RealClock() { position_ = monotonic_ns(); }

void RealClock::catch_up() {
  const std::int64_t now = monotonic_ns();
  // The position never moves back: one already ahead of the present stays as it is.
  if (now > position_) position_ = now;
}

void RealClock::sleep_until(std::int64_t deadline_ns) {
  if (watch) {
    while (monotonic_ns() < deadline_ns) watch(deadline_ns);
    return;
  }
  timespec deadline{};
  deadline.tv_sec = static_cast<time_t>(deadline_ns / NS_PER_S);
  deadline.tv_nsec = static_cast<long>(deadline_ns % NS_PER_S);
  // The error is the return value, not errno; as the deadline is absolute, an interrupted sleep
  // restarts with the same arguments.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace platform
