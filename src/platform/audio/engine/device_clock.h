// The sound device's clock against the monotonic one: when each frame written to it will be heard.
#pragma once

#include <cstdint>

namespace platform {

// A second-order delay-locked loop over the device's reports ("the next frame written, frame f,
// will be heard at t"): it follows the device's rate, so a card a few hundred ppm off the monotonic
// clock is tracked rather than corrected, and it smooths the jitter of the reports (a sound server
// interpolates its latency). The loop starts wide and narrows once it has settled. A report further
// than JUMP_NS from the estimate means the device restarted or changed its latency: the estimate
// moves there at once, keeping the rate.
class DeviceClock {
 public:
  static constexpr double JUMP_NS = 4'000'000;
  // Bandwidths of the loop while settling (the first SETTLE_NS after the first anchor) and after.
  static constexpr double SETTLING_HZ = 2.0;
  static constexpr double SETTLED_HZ = 0.2;
  static constexpr double SETTLE_NS = 2'000'000'000;

  explicit DeviceClock(int sample_rate);

  // Frame `frame` is heard at `heard_ns`: the stream (re)started. The rate estimate is kept.
  void anchor(std::uint64_t frame, double heard_ns);
  // Every frame not yet heard will be heard ns later (the device paused).
  void shift(double ns) { anchor_ns_ += ns; }
  // A report from the device. Frames before the anchor, or a report before any anchor, anchor.
  void observe(std::uint64_t frame, double heard_ns);

  bool anchored() const { return anchored_; }
  // When frame `frame` will be heard (frames may be fractional).
  double heard_at(double frame) const { return anchor_ns_ + (frame - anchor_frame_) * ns_per_frame_; }
  // The frame heard at `at_ns`.
  double frame_heard_at(double at_ns) const { return anchor_frame_ + (at_ns - anchor_ns_) / ns_per_frame_; }
  double ns_per_frame() const { return ns_per_frame_; }
  // The device's rate against the monotonic clock, in parts per million (positive: faster).
  double rate_error_ppm() const { return (nominal_ns_per_frame_ / ns_per_frame_ - 1) * 1e6; }
  std::uint64_t jumps() const { return jumps_; }

 private:
  double nominal_ns_per_frame_;
  double ns_per_frame_;
  bool anchored_ = false;
  bool settled_once_ = false;
  double anchor_frame_ = 0;
  double anchor_ns_ = 0;
  double settle_until_ns_ = 0;
  std::uint64_t jumps_ = 0;
};

}  // namespace platform
