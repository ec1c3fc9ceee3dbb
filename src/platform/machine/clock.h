// The program's one timeline, in nanoseconds. Waits advance it; speaker requests are stamped on it.
#pragma once

#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Current position on the timeline.
  std::int64_t position_ns() const { return position_; }
  // Advances the timeline by ms milliseconds and blocks until the real time reaches it
  // (a virtual clock returns at once).
  void wait_ms(std::uint16_t ms) {
    position_ += static_cast<std::int64_t>(ms) * 1'000'000;
    sleep_until(position_);
  }
  // Advances the timeline without blocking (the length of a speaker request).
  void advance_ns(std::int64_t ns) { position_ += ns; }
  // Brings the timeline up to the real time after the program has been idle (a blocking key read);
  // a virtual clock does nothing.
  virtual void catch_up() {}

 protected:
  virtual void sleep_until(std::int64_t position_ns) = 0;
  std::int64_t position_ = 0;
};

// Advances at once: a whole song runs in microseconds, every timing exact and repeatable.
class VirtualClock final : public Clock {
 protected:
  void sleep_until(std::int64_t) override {}
};

}  // namespace platform
