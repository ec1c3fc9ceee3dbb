// The delay-locked loop of the device clock.
#include "platform/engine/device_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace platform {
namespace {
// Beyond this the loop would overshoot: reports further apart than a few tenths of a second count
// as if they came that often.
constexpr double MAX_OMEGA = 0.5;
// A real device's rate stays well within this of its nominal rate.
constexpr double MAX_RATE_ERROR = 0.005;
}  // namespace

DeviceClock::DeviceClock(int sample_rate) : nominal_ns_per_frame_(1e9 / sample_rate) {
  estimate_.ns_per_frame = nominal_ns_per_frame_;
}

void DeviceClock::anchor(std::uint64_t frame, double heard_ns) {
  undo_.valid = false;
  anchored_ = true;
  estimate_.frame = static_cast<double>(frame);
  estimate_.ns = heard_ns;
  // Coarse reports anchor anywhere within their spread: the loop settles onto their edge again.
  if (!settled_once_ || spread_ns_ > COARSE_NS) estimate_.settle_until_ns = heard_ns + SETTLE_NS;
  settled_once_ = true;
  recent_count_ = recent_next_ = 0;
  remember(estimate_.frame, heard_ns);
}

void DeviceClock::shift(double ns) {
  estimate_.ns += ns;
  for (std::size_t i = 0; i < recent_count_; ++i) recent_[i].heard_ns += ns;
  undo_.valid = false;
}

void DeviceClock::remember(double frame, double heard_ns) {
  recent_[recent_next_] = Report{frame, heard_ns};
  recent_next_ = (recent_next_ + 1) % WINDOW;
  recent_count_ = std::min(recent_count_ + 1, WINDOW);
}

// The report's error against the estimate, the range of the recent reports' errors with it, and
// how far apart successive ones fall.
DeviceClock::Judgement DeviceClock::judge(const Estimate& at, const std::array<Report, WINDOW>& recent,
                                          std::size_t count, std::size_t next, double frame, double heard_ns) const {
  Judgement j;
  j.error = heard_ns - at.heard_at(frame);
  // Oldest first, this report last: the ring starts at the next slot to be written once it is full.
  std::array<double, WINDOW + 1> errors{};
  const std::size_t oldest = count == WINDOW ? next : 0;
  for (std::size_t k = 0; k < count; ++k) {
    const Report& r = recent[(oldest + k) % WINDOW];
    errors[k] = r.heard_ns - at.heard_at(r.frame);
  }
  errors[count] = j.error;
  const std::size_t n = count + 1;
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (std::size_t k = 0; k < count; ++k) {
    low = std::min(low, errors[k]);
    high = std::max(high, errors[k]);
  }
  for (std::size_t k = n >= SLIP_REPORTS ? n - SLIP_REPORTS : n; k < n; ++k) j.latest_low = std::min(j.latest_low, errors[k]);
  if (n < SLIP_REPORTS) j.latest_low = 0;
  // Coarse reports may fall anywhere within their spread of the others; exact ones stay near the
  // estimate.
  if (spread_ns_ > COARSE_NS)
    j.jump = count > 0 && (j.error < high - SPREAD_MARGIN * spread_ns_ - JUMP_NS ||
                           j.error > low + SPREAD_MARGIN * spread_ns_ + JUMP_NS);
  else
    j.jump = std::abs(j.error) > JUMP_NS;
  j.low = std::min(low, j.error);
  j.high = std::max(high, j.error);
  // How widely they scatter: on each side of the largest step between two of them, so that a
  // device that slipped once is no spread, and a sawtooth, stepping all along, is.
  std::size_t split = 0;
  double largest = -1;
  for (std::size_t k = 1; k < n; ++k) {
    if (std::abs(errors[k] - errors[k - 1]) > largest) {
      largest = std::abs(errors[k] - errors[k - 1]);
      split = k;
    }
  }
  const auto range = [&](std::size_t from, std::size_t to) {
    if (from >= to) return 0.0;
    const auto [lo, hi] = std::minmax_element(errors.begin() + static_cast<std::ptrdiff_t>(from),
                                              errors.begin() + static_cast<std::ptrdiff_t>(to));
    return *hi - *lo;
  };
  if (n > MIN_SCATTER_REPORTS) j.scatter = std::max(range(0, split), range(split, n));
  return j;
}

void DeviceClock::observe(std::uint64_t frame, double heard_ns) {
  const auto f = static_cast<double>(frame);
  if (!anchored_ || f < estimate_.frame) return anchor(frame, heard_ns);
  const Judgement j = judge(estimate_, recent_, recent_count_, recent_next_, f, heard_ns);
  // A jump that the next report does not bear out was the reports' own spread: the estimate goes
  // back to where it was, and the spread is learned from the reports on both sides.
  if (undo_.valid) {
    undo_.valid = false;
    const Judgement before = judge(undo_.estimate, undo_.recent, undo_.recent_count, undo_.recent_next, f, heard_ns);
    if (!before.jump || j.jump) {
      estimate_ = undo_.estimate;
      recent_ = undo_.recent;
      recent_count_ = undo_.recent_count;
      recent_next_ = undo_.recent_next;
      --jumps_;
      spread_ns_ = std::max(spread_ns_, std::abs(undo_.error - before.error));
      return observe(frame, heard_ns);
    }
  }
  if (j.jump) {
    ++jumps_;
    const Saved before{true, estimate_, recent_, recent_count_, recent_next_, j.error};
    anchor(frame, heard_ns);
    undo_ = before;
    return;
  }
  remember(f, heard_ns);
  spread_ns_ = std::max(spread_ns_ * SPREAD_DECAY, j.scatter);
  const double frames = f - estimate_.frame;
  if (frames <= 0) return;
  // Every one of the latest coarse reports later than the estimate: the device slipped (a sound
  // server's timer on a loaded machine runs late, and does not catch up). The estimate follows at
  // once and the rate stays.
  if (spread_ns_ > COARSE_NS && j.latest_low > std::max(SLIP_NS, spread_ns_)) {
    estimate_.ns += j.latest_low;
    ++jumps_;
    return;
  }
  // Coarse reports are followed by their lower edge (the ones taken right after a step). The rate
  // follows what a report says within a limit: one far off (a late wake, a device that slipped on
  // a loaded machine) moves the estimate, but leaves the rate near where it was.
  const bool coarse = spread_ns_ > COARSE_NS;
  const double input = coarse ? j.low : j.error;
  const double limit = coarse ? COARSE_RATE_INPUT_NS : RATE_INPUT_NS;
  const double rate_input = std::clamp(input, -limit, limit);
  const double predicted = estimate_.heard_at(f);
  const double bandwidth = heard_ns < estimate_.settle_until_ns && !coarse ? SETTLING_HZ : SETTLED_HZ;
  const double omega = std::min(MAX_OMEGA, 2 * std::numbers::pi * bandwidth * frames * estimate_.ns_per_frame / 1e9);
  estimate_.frame = f;
  estimate_.ns = predicted + std::numbers::sqrt2 * omega * input;
  estimate_.ns_per_frame += omega * omega * rate_input / frames;
  estimate_.ns_per_frame = std::clamp(estimate_.ns_per_frame, nominal_ns_per_frame_ * (1 - MAX_RATE_ERROR),
                                      nominal_ns_per_frame_ * (1 + MAX_RATE_ERROR));
}

}  // namespace platform
