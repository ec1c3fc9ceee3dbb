// The synthesiser as it was before it was made fast: one sample at a time into a modulo ring, its step
// table built when first used. Kept unchanged as the reference the fast one must equal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/machine/monotonic.h"
#include "platform/machine/speaker.h"

namespace reference {

using platform::NS_PER_S;
using platform::ToneRequest;
using platform::TONE_CLOCK_HZ;

// The speaker as a symmetric square wave of +-LEVEL around zero, silence exactly 0. Every edge is
// placed at its exact sub-sample time as a minimum-phase band-limited step (minBLEP), so the output
// at sample k depends only on requests stamped at or before it: rendering is causal, and the same
// requests give the same samples whatever the block sizes. Starting and stopping are half-height
// edges (0 to +-LEVEL and back), never larger than the wave's own edges, so there is no click and,
// the wave being symmetric, no DC offset while a tone sounds.
class ReferenceSynth {
 public:
  // Height of the square wave: a steady tone peaks at about 0.5 with its band-limited overshoot,
  // the noise runs below 0.9.
  static constexpr float LEVEL = 0.36f;
  // Samples over which an edge's band-limited step settles: counted from the first sample that an
  // edge changes, the sample EDGE_FRAMES on holds the edge's level exactly.
  static constexpr int EDGE_FRAMES = 64;

  // Sample k of the output covers the timeline from origin_ns + k / sample_rate seconds on.
  ReferenceSynth(int sample_rate, std::int64_t origin_ns);

  // Requests in timeline order (stamps never decrease).
  void push(const ToneRequest& request);
  // A request placed directly at sample position `at` (at or after the previous one's): the live
  // output places each voice on the device's own frames. It never allocates: false, and nothing
  // queued, when PENDING_CAPACITY requests are already waiting.
  bool push_at(double at, std::uint32_t divisor);
  static constexpr std::size_t PENDING_CAPACITY = 4096;
  std::size_t pending() const { return pending_count_; }
  // Nothing sounding and nothing waiting to start.
  bool silent() const { return divisor_ == 0 && pending_count_ == 0; }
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
  double samples_at(std::int64_t at_ns) const;

 private:
  static constexpr std::size_t RING = 128;

  struct Pending {
    double at = 0;  // sample position
    std::uint32_t divisor = 0;
  };
  void apply(std::uint32_t divisor, double at);
  void oscillator_edge();
  void schedule_edge();
  void add_edge(double at, float height);

  int sample_rate_;
  std::int64_t origin_ns_;
  std::uint64_t next_sample_ = 0;
  // Requests not yet reached, as a ring: push grows it (offline renders queue whole steps), push_at
  // never does.
  std::vector<Pending> pending_ = std::vector<Pending>(PENDING_CAPACITY);
  std::size_t pending_head_ = 0;
  std::size_t pending_count_ = 0;

  // Tone generator: the divisor sounding (0 silent) and its current segment, which begins at the
  // last request with a phase in cycles; half-cycle boundaries after it are counted from there.
  std::uint32_t divisor_ = 0;
  double segment_start_ = 0;
  double segment_phase_ = 0;
  double period_ = 0;
  std::uint64_t half_start_ = 0;  // half-cycle index in force at segment_start_ (0 high, 1 low)
  std::uint64_t edges_done_ = 0;  // boundaries passed since segment_start_
  double next_edge_ = 0;
  double last_event_ = 0;

  float level_ = 0;
  // Residuals of the band-limited steps still to come, by sample index modulo RING.
  std::array<float, RING> ring_{};
};

// The band-limited step's rows, built at run time as they were.
const std::vector<float>& blep_rows();

}  // namespace reference
