// When the next JACK cycle begins, on the monotonic clock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

// JACK's own cycle times are a filtered estimate (a delay-locked loop over the driver's wakes):
// steady and exact while the server runs on time, but after a stall of the server (its dummy
// backend skips the cycles it missed) they lag the cycles by about the stall and take seconds to
// settle, overshooting on the way. From a stall until they agree again, the next cycle is taken
// from the callback's own wake instead: the wake, less the usual time from a cycle's start to its
// callback (learned while JACK's times are settled), plus a period.
class JackCycleClock {
 public:
  // JACK's times ahead of the wake by this much more than usual after an xrun, or by LATE_NS and
  // two periods at any time: they lag the cycles, and the wakes are followed.
  static constexpr std::int64_t XRUN_LATE_NS = 4'000'000;
  static constexpr std::int64_t LATE_NS = 10'000'000;
  // Followed again once within this of the wakes, their period within PERIOD_AGREE of the
  // nominal, for AGREE_FOR_NS on end.
  static constexpr std::int64_t AGREE_NS = 500'000;
  static constexpr double PERIOD_AGREE = 0.0005;
  static constexpr std::int64_t AGREE_FOR_NS = 1'000'000'000;

  explicit JackCycleClock(std::int64_t period_ns) : period_ns_(period_ns) {}

  // The server's buffer changed: the nominal period with it.
  void set_period(std::int64_t period_ns);
  // Any thread: the server reported an xrun.
  void xrun() { xrun_.store(true, std::memory_order_relaxed); }

  // The process thread, once a cycle: JACK's start of this cycle and of the next, and the time
  // the callback began. Returns when the next cycle begins.
  std::int64_t next_cycle(std::int64_t jack_start_ns, std::int64_t jack_next_ns, std::int64_t now_ns);
  bool following_wakes() const { return following_wakes_; }

 private:
  // Wakes looked back on for the usual time from a cycle's start to its callback (their least).
  static constexpr std::size_t WINDOW = 64;

  void remember(std::int64_t lag);
  std::int64_t usual_lag() const;

  std::int64_t period_ns_;
  std::atomic<bool> xrun_{false};
  bool following_wakes_ = false;
  std::int64_t xrun_until_ns_ = 0;  // an xrun this recent counts
  std::int64_t agree_since_ns_ = -1;
  std::array<std::int64_t, WINDOW> lags_{};
  std::size_t lag_count_ = 0, lag_next_ = 0;
  std::int64_t last_usual_ = 0;
};

}  // namespace platform
