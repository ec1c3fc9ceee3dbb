// The delay-locked loop of the device clock.
#include "platform/audio/engine/device_clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {
namespace {
// Beyond this the loop would overshoot: reports further apart than a few tenths of a second count
// as if they came that often.
constexpr double MAX_OMEGA = 0.5;
// A real device's rate stays well within this of its nominal rate.
constexpr double MAX_RATE_ERROR = 0.005;
}  // namespace

DeviceClock::DeviceClock(int sample_rate)
    : nominal_ns_per_frame_(1e9 / sample_rate), ns_per_frame_(nominal_ns_per_frame_) {}

void DeviceClock::anchor(std::uint64_t frame, double heard_ns) {
  anchored_ = true;
  anchor_frame_ = static_cast<double>(frame);
  anchor_ns_ = heard_ns;
  if (!settled_once_) settle_until_ns_ = heard_ns + SETTLE_NS;
  settled_once_ = true;
}

void DeviceClock::observe(std::uint64_t frame, double heard_ns) {
  const auto f = static_cast<double>(frame);
  if (!anchored_ || f < anchor_frame_) return anchor(frame, heard_ns);
  const double predicted = heard_at(f);
  const double error = heard_ns - predicted;
  if (std::abs(error) > JUMP_NS) {
    ++jumps_;
    return anchor(frame, heard_ns);
  }
  const double frames = f - anchor_frame_;
  if (frames <= 0) return;
  const double bandwidth = heard_ns < settle_until_ns_ ? SETTLING_HZ : SETTLED_HZ;
  const double omega = std::min(MAX_OMEGA, 2 * std::numbers::pi * bandwidth * frames * ns_per_frame_ / 1e9);
  anchor_frame_ = f;
  anchor_ns_ = predicted + std::numbers::sqrt2 * omega * error;
  ns_per_frame_ += omega * omega * error / frames;
  ns_per_frame_ = std::clamp(ns_per_frame_, nominal_ns_per_frame_ * (1 - MAX_RATE_ERROR),
                             nominal_ns_per_frame_ * (1 + MAX_RATE_ERROR));
}

}  // namespace platform
