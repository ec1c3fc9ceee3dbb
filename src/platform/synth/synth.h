// Turns stamped speaker requests into band-limited samples of the square wave.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "platform/machine/monotonic.h"
#include "platform/machine/speaker.h"

namespace platform {

inline constexpr int DEFAULT_SAMPLE_RATE = 48000;

// The speaker as a symmetric square wave of +-LEVEL around zero, silence exactly 0. Every edge is
// placed at its exact sub-sample time as a minimum-phase band-limited step (minBLEP), so the output
// at sample k depends only on requests stamped at or before it: rendering is causal, and the same
// requests give the same samples whatever the block sizes. Starting and stopping are half-height
// edges (0 to +-LEVEL and back), never larger than the wave's own edges, so there is no click and,
// the wave being symmetric, no DC offset while a tone sounds.
class Synth {
 public:
  // Height of the square wave: a steady tone peaks at about 0.5 with its band-limited overshoot,
  // the noise runs below 0.9.
  static constexpr float LEVEL = 0.36f;
  // Samples over which an edge's band-limited step settles: counted from the first sample that an
  // edge changes, the sample EDGE_FRAMES on holds the edge's level exactly.
  static constexpr int EDGE_FRAMES = 64;

  // Sample k of the output covers the timeline from origin_ns + k / sample_rate seconds on. Nothing is
  // built: the band-limited step is constant data.
  Synth(int sample_rate, std::int64_t origin_ns);

  // Requests in timeline order (stamps never decrease). Inline: an offline render pushes millions.
  void push(const ToneRequest& request) {
    if (pending_count_ == pending_mask_) grow();  // room for it and NEVER after it
    const Position p = position_at(request.at_ns);
    queue(p.at, p.due, request.divisor);
  }
  // A request placed directly at sample position `at` (at or after the previous one's): the live
  // output places each voice on the device's own frames. It never allocates: false, and nothing
  // queued, when PENDING_CAPACITY requests are already waiting.
  bool push_at(double at, std::uint32_t divisor);
  static constexpr std::size_t PENDING_CAPACITY = 4096;
  std::size_t pending() const { return pending_count_; }
  // Nothing sounding and nothing waiting to start.
  bool silent() const { return tone_.level == 0 && pending_count_ == 0; }
  // Renders the next `frames` samples (range -1..1) from the requests pushed so far.
  void render(float* out, std::size_t frames);
  // Timeline position of the next sample to render.
  std::int64_t position_ns() const;
  int sample_rate() const { return sample_rate_; }

  // Samples rendered so far.
  std::uint64_t frames_rendered() const { return next_sample_; }
  // The first sample that begins at or after timeline position at_ns (the first one a request stamped
  // there can change), which is also the count of samples beginning before it: the one rule for file
  // lengths and step onsets. Positions before the origin give 0.
  std::uint64_t frame_at(std::int64_t at_ns) const;
  // Position of a timeline instant in samples from the origin, exact to the nanosecond.
  double samples_at(std::int64_t at_ns) const { return position_at(at_ns).at; }

 private:
  friend struct SynthRenderer;
  static constexpr double PER_NS = 1.0 / NS_PER_S;
  void render_here(float* out, std::size_t frames);

  // A timeline instant's position in samples and the first sample at or after it (the one at which
  // a request there is handled).
  struct Position {
    double at;
    std::int64_t due;
  };
  Position position_at(std::int64_t at_ns) const {
    const std::int64_t from_origin = at_ns - origin_ns_;
    if (from_origin <= 0) return {0, 0};
    std::int64_t whole, part;
    // While the product fits (13 hours at 192 kHz), the whole part and the remainder in one step.
    if (from_origin <= product_limit_ns_) {
      const std::int64_t product = from_origin * sample_rate_;
      whole = product / NS_PER_S;
      part = product % NS_PER_S;
    } else {
      const std::int64_t seconds = from_origin / NS_PER_S * sample_rate_;
      const std::int64_t rest = from_origin % NS_PER_S * sample_rate_;
      whole = seconds + rest / NS_PER_S;
      part = rest % NS_PER_S;
    }
    const auto whole_at = static_cast<double>(whole);
    const double at = whole_at + static_cast<double>(part) * PER_NS;
    return {at, whole + static_cast<std::int64_t>(whole_at < at)};
  }

  // Samples whose band-limited residuals are summed in one linear stretch before they move on.
  static constexpr std::size_t BLOCK = 1024;

  // A request as the render takes it, with what its handling needs worked out as it is queued, so
  // that nothing waits in the render's chain from one event to the next: the sample it falls due
  // at and its time there (both as they are unless it comes late), its half period, and the ratio
  // of its divisor to the one before it.
  struct Pending {
    double at;          // sample position
    double effect_at;   // where it takes effect, unless late
    std::int64_t due;   // the sample at which it is handled, unless late
    double half;        // half a period of its divisor, in samples
    double ratio;       // its divisor over the one queued before it (when that one sounds)
    std::uint32_t divisor;
  };
  static constexpr Pending NEVER{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<std::int64_t>::max(), 0, 0, 0};
  // The first sample at or after a finite position x, without branches.
  static std::int64_t sample_at_or_after(double x) {
    const auto whole = static_cast<std::int64_t>(x);
    return whole + static_cast<std::int64_t>(static_cast<double>(whole) < x);
  }
  // Where a request at `at` handled at sample `due` takes effect: a request placed before the
  // sample before takes effect just after it.
  static double effect_at(double at, std::int64_t due) { return std::max(at, static_cast<double>(due) - 1 + 1e-6); }
  void queue(double at, std::int64_t due, std::uint32_t divisor) {
    const std::size_t slot = (pending_head_ + pending_count_) & pending_mask_;
    Pending* const ring = pending_.get();
    Pending& p = ring[slot];
    p.at = at;
    p.due = due;
    p.effect_at = effect_at(at, due);
    p.half = static_cast<double>(divisor) * half_per_divisor_;
    p.ratio = queued_divisor_ != 0 ? static_cast<double>(divisor) / queued_divisor_ : 0;
    p.divisor = divisor;
    queued_divisor_ = divisor;
    ++pending_count_;
    // What render reads of the one after it, which never falls due.
    Pending& after = ring[(slot + 1) & pending_mask_];
    after.at = NEVER.at;
    after.effect_at = NEVER.effect_at;
    after.due = NEVER.due;
  }
  void grow();
  // A ring of `size` with NEVER at its start.
  static std::unique_ptr<Pending[]> ring(std::size_t size) {
    std::unique_ptr<Pending[]> r(new Pending[size]);
    r[0] = NEVER;
    return r;
  }

  // Tone generator: silent or sounding (its level 0, or +-LEVEL in a half cycle) and its current
  // segment, which begins at the last request. Its edges fall half a period apart from the first
  // one, `first` after the segment's start: edge k at start + (first + k half). The phase is carried
  // from one segment to the next as the part of the half cycle still to run, all in offsets from the
  // segment's start, small numbers whose rounding does not add up over a long render. render works
  // on it in locals.
  struct Tone {
    double start = 0;   // sample position of the segment's request
    double half = 0;    // half a period, in samples
    double first = 0;   // the segment's first edge, after start
    double done = 0;    // edges passed since start
    double next = 0;    // the next edge, after start: first + done half
    double next_edge = std::numeric_limits<double>::infinity();  // start + next; never while silent
    double last_event = 0;
    float level = 0;
  };

  int sample_rate_;
  std::int64_t origin_ns_;
  std::int64_t product_limit_ns_;  // the longest time whose product with the rate fits 64 bits
  double half_per_divisor_;        // half a tone-clock period, in samples
  std::uint32_t queued_divisor_ = 0;
  // Writes a stretch of the block's samples: the widest the processor has, chosen as the first
  // synthesiser is made (the live output's is made before its audio thread starts).
  using Emit = float (*)(float* out, const float* residual, float* steps, std::size_t from, std::size_t to, float level);
  static Emit chosen_emit();
  Emit emit_;
  std::uint64_t next_sample_ = 0;
  // Requests not yet reached, as a ring of a power of two: push grows it (offline renders queue whole
  // steps), push_at never does. Past the last one waits NEVER, which never falls due, so that render
  // need not ask whether any is waiting. Nothing else is written before it is used, so that making
  // a synthesiser touches no more of it.
  std::unique_ptr<Pending[]> pending_ = ring(2 * PENDING_CAPACITY);
  std::size_t pending_mask_ = 2 * PENDING_CAPACITY - 1;
  std::size_t pending_head_ = 0;
  std::size_t pending_count_ = 0;

  Tone tone_;
  // Residuals of the band-limited steps still to come: residual_[block_pos_] belongs to the next sample,
  // and an edge adds its EDGE_FRAMES taps in a line from there. At the end of a block the tail that
  // reaches past it moves to the front.
  std::array<float, BLOCK + EDGE_FRAMES> residual_{};
  std::size_t block_pos_ = 0;
  // The level at block_pos_, and the steps of the edges at each sample of the block: the level of a
  // sample is block_level_ and the steps from block_pos_ to it.
  float block_level_ = 0;
  std::array<float, BLOCK> steps_{};
};

}  // namespace platform
