// The program's one timeline, in nanoseconds. Waits advance it; speaker requests are stamped on it.
#pragma once

#include <cstdint>

namespace platform {

// Told before every sleep that the timeline is settled up to the position slept to: nothing
// stamped before it can come any more.
class TimelineListener {
 public:
  virtual ~TimelineListener() = default;
  virtual void settled(std::int64_t until_ns) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Current position on the timeline.
  std::int64_t position_ns() const { return position_; }
  // Advances the timeline by ms milliseconds and blocks until the real time reaches it
  // (a virtual clock returns at once). Inside a burst it only advances.
  void wait_ms(std::uint16_t ms) {
    position_ += static_cast<std::int64_t>(ms) * 1'000'000;
    if (burst_depth_ == 0) sleep();
  }
  // Advances the timeline without blocking (the length of a speaker request).
  void advance_ns(std::int64_t ns) { position_ += ns; }
  // Brings the timeline up to the real time after the program has been idle (a blocking key read);
  // a virtual clock does nothing.
  virtual void catch_up() {}

  // A burst issues a whole sound at once: its waits advance the timeline without blocking, and its
  // end blocks until the real time reaches where they led, so the same time passes in all.
  void begin_burst() { ++burst_depth_; }
  void end_burst() {
    if (burst_depth_ > 0 && --burst_depth_ == 0) sleep();
  }

  void set_listener(TimelineListener* listener) { listener_ = listener; }

 protected:
  virtual void sleep_until(std::int64_t position_ns) = 0;
  std::int64_t position_ = 0;

 private:
  void sleep() {
    if (listener_) listener_->settled(position_);
    sleep_until(position_);
  }
  int burst_depth_ = 0;
  TimelineListener* listener_ = nullptr;
};

// Advances at once: a whole song runs in microseconds, every timing exact and repeatable.
class VirtualClock final : public Clock {
 protected:
  void sleep_until(std::int64_t) override {}
};

}  // namespace platform
