// The real clock: the timeline in CLOCK_MONOTONIC nanoseconds, slept to absolute deadlines.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/machine/clock.h"
#include "platform/machine/monotonic.h"

namespace platform {

class RealClock final : public Clock {
 public:
  // The timeline starts at now.
  RealClock();
  // The timeline falls behind the real time while the program waits for a key; this brings it to
  // now, so the next wait (and sound) is measured from the key press.
  void catch_up() override;
  // Set by the terminal: waits until the deadline, or less when input or a signal arrives, and
  // answers them (it may end the program); the sleep goes on to the same deadline. Without it the
  // clock sleeps through signals.
  std::function<void(std::int64_t deadline_ns)> watch;

 protected:
  // To an absolute deadline: no busy loop, and no drift from one wait to the next.
  void sleep_until(std::int64_t position_ns) override;
};

}  // namespace platform
