// The next JACK cycle: JACK's own estimate while it is settled, the callback's wakes after a stall.
#include "platform/outputs/jack/jack_cycle_clock.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

void JackCycleClock::set_period(std::int64_t period_ns) {
  period_ns_ = period_ns;
  lag_count_ = lag_next_ = 0;
}

void JackCycleClock::remember(std::int64_t lag) {
  lags_[lag_next_] = lag;
  lag_next_ = (lag_next_ + 1) % WINDOW;
  lag_count_ = std::min(lag_count_ + 1, WINDOW);
}

std::int64_t JackCycleClock::usual_lag() const {
  return *std::min_element(lags_.begin(), lags_.begin() + static_cast<std::ptrdiff_t>(lag_count_));
}

std::int64_t JackCycleClock::next_cycle(std::int64_t jack_start_ns, std::int64_t jack_next_ns, std::int64_t now_ns) {
  if (xrun_.exchange(false, std::memory_order_relaxed)) xrun_until_ns_ = now_ns + AGREE_FOR_NS;
  const std::int64_t lag = now_ns - jack_start_ns;
  if (!following_wakes_) {
    // The first wake after a start or a change of period is the usual one.
    const std::int64_t usual = lag_count_ == 0 ? lag : usual_lag();
    const std::int64_t excess = lag - usual;
    const bool late = excess > std::max(LATE_NS, 2 * period_ns_) || (now_ns < xrun_until_ns_ && excess > XRUN_LATE_NS);
    if (!late) {
      remember(lag);
      return jack_next_ns;
    }
    following_wakes_ = true;
    last_usual_ = usual;
    agree_since_ns_ = -1;
  }
  // Following the wakes until JACK's times agree with them, and keep a steady period, long enough.
  const std::int64_t jack_period = jack_next_ns - jack_start_ns;
  const bool agrees = std::llabs(lag - last_usual_) < AGREE_NS &&
                      static_cast<double>(std::llabs(jack_period - period_ns_)) < PERIOD_AGREE * static_cast<double>(period_ns_);
  if (!agrees) {
    agree_since_ns_ = -1;
  } else if (agree_since_ns_ < 0) {
    agree_since_ns_ = now_ns;
  } else if (now_ns - agree_since_ns_ >= AGREE_FOR_NS) {
    following_wakes_ = false;
    lag_count_ = lag_next_ = 0;
    remember(lag);
    return jack_next_ns;
  }
  return now_ns - last_usual_ + period_ns_;
}

}  // namespace platform
