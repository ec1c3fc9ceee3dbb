// The sound device's clock against the monotonic one: when each frame written to it will be heard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace platform {

// A second-order delay-locked loop over the device's reports ("the next frame written, frame f,
// will be heard at t"): it follows the device's rate, so a card a few hundred ppm off the monotonic
// clock is tracked rather than corrected, and it smooths the jitter of the reports (a sound server
// interpolates its latency). The loop starts wide and narrows once it has settled.
//
// Reports are only as fine as the device makes them. A plugin that counts its delay in whole
// periods (ALSA's jack PCM) gives the same position until its next period, so its reports scatter
// over a sawtooth as wide as the period. The loop learns that spread from the reports themselves
// and, once it is wider than COARSE_NS, follows the sawtooth's lower edge (the reports taken right
// after a step) rather than each report. A report further from the others than their spread and
// JUMP_NS means the device restarted or changed its latency: the estimate moves there at once,
// keeping the rate, and moves back if the next report does not bear the jump out (it was then the
// spread, now learned); so does a whole window of coarse reports late by more than their spread (a
// device that slipped). One report far off moves the rate estimate only by a little. Exact
// reports (a sound server's own cycle times) have no spread, and each is taken as it is.
class DeviceClock {
 public:
  static constexpr double JUMP_NS = 4'000'000;
  static constexpr double COARSE_NS = 2'000'000;
  // Reports looked back on for the spread and the lower edge.
  static constexpr std::size_t WINDOW = 16;
  // Bandwidths of the loop while settling (the first SETTLE_NS after the first anchor, or after
  // any anchor while the reports are coarse) and after.
  static constexpr double SETTLING_HZ = 2.0;
  static constexpr double SETTLED_HZ = 0.2;
  static constexpr double SETTLE_NS = 2'000'000'000;

  explicit DeviceClock(int sample_rate);

  // Frame `frame` is heard at `heard_ns`: the stream (re)started. The rate estimate is kept.
  void anchor(std::uint64_t frame, double heard_ns);
  // Every frame not yet heard will be heard ns later (the device paused).
  void shift(double ns);
  // A report from the device. Frames before the anchor, or a report before any anchor, anchor.
  void observe(std::uint64_t frame, double heard_ns);

  bool anchored() const { return anchored_; }
  // When frame `frame` will be heard (frames may be fractional).
  double heard_at(double frame) const { return estimate_.heard_at(frame); }
  // The frame heard at `at_ns`.
  double frame_heard_at(double at_ns) const {
    return estimate_.frame + (at_ns - estimate_.ns) / estimate_.ns_per_frame;
  }
  double ns_per_frame() const { return estimate_.ns_per_frame; }
  // The device's rate against the monotonic clock, in parts per million (positive: faster).
  double rate_error_ppm() const { return (nominal_ns_per_frame_ / estimate_.ns_per_frame - 1) * 1e6; }
  // Reports that moved the estimate at once.
  std::uint64_t jumps() const { return jumps_; }
  // How widely the reports scatter about the device's clock (about 0 for exact ones).
  double report_spread_ns() const { return spread_ns_; }

 private:
  // Frame `frame` is heard at `ns`; each further frame ns_per_frame later.
  struct Estimate {
    double frame = 0, ns = 0, ns_per_frame = 0, settle_until_ns = 0;
    double heard_at(double f) const { return ns + (f - frame) * ns_per_frame; }
  };
  struct Report {
    double frame = 0, heard_ns = 0;
  };
  struct Judgement {
    double error = 0;          // against the estimate
    double low = 0, high = 0;  // of the recent reports' errors and this one
    double scatter = 0;        // how widely they scatter but for their largest step
    double latest_low = std::numeric_limits<double>::infinity();  // of the latest SLIP_REPORTS
    bool jump = false;
  };
  // The estimate and recent reports as they were before the latest jump, until the next report.
  struct Saved {
    bool valid = false;
    Estimate estimate;
    std::array<Report, WINDOW> recent{};
    std::size_t recent_count = 0, recent_next = 0;
    double error = 0;  // of the jump's report, against the estimate before it
  };
  // The spread learned is forgotten by half over 2000 reports (half a minute of them, or less).
  static constexpr double SPREAD_DECAY = 0.9996534809;
  // A window rarely holds both the highest and the lowest report a sawtooth gives.
  static constexpr double SPREAD_MARGIN = 1.5;
  // The spread is judged from this many reports or more.
  static constexpr std::size_t MIN_SCATTER_REPORTS = 4;
  // Coarse reports this many in a row later than the estimate by SLIP_NS or their whole spread,
  // whichever is more: the device slipped.
  static constexpr std::size_t SLIP_REPORTS = WINDOW;
  static constexpr double SLIP_NS = 2'000'000;
  // Reports move the rate estimate by what they say within this, coarse ones within less.
  static constexpr double RATE_INPUT_NS = 1'000'000;
  static constexpr double COARSE_RATE_INPUT_NS = 500'000;

  Judgement judge(const Estimate& at, const std::array<Report, WINDOW>& recent, std::size_t count, std::size_t next,
                  double frame, double heard_ns) const;
  void remember(double frame, double heard_ns);

  double nominal_ns_per_frame_;
  Estimate estimate_;
  bool anchored_ = false;
  bool settled_once_ = false;
  std::uint64_t jumps_ = 0;
  // The latest reports since the last anchor, the oldest overwritten first.
  std::array<Report, WINDOW> recent_{};
  std::size_t recent_count_ = 0, recent_next_ = 0;
  double spread_ns_ = 0;
  Saved undo_;
};

}  // namespace platform
