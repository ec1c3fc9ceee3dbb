// The square-wave synthesiser: a tone generator model with continuous phase and minBLEP edges.
#include "platform/audio/synth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "platform/audio/blep_table.h"
#include "platform/machine/monotonic.h"

namespace platform {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
static_assert(BLEP_LENGTH == Synth::EDGE_FRAMES);
static_assert(std::has_single_bit(Synth::PENDING_CAPACITY));

// The largest double below x, for a finite x > 0: nextafter(x, 0) without the library call.
double just_below(double x) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) - 1); }

// Adds height x (a + frac x (b - a)) to the BLEP_LENGTH residuals from `residual` on: the hot loop of
// every render, built for AVX2 as well where the processor has it (the same operations in the same
// order, so the same sums).
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void add_taps(float* residual, const float* a, float frac, float height) {
  const float* b = a + BLEP_LENGTH;
  for (int j = 0; j < BLEP_LENGTH; ++j) residual[j] += height * (a[j] + frac * (b[j] - a[j]));
}

}  // namespace


Synth::Synth(int sample_rate, std::int64_t origin_ns) : sample_rate_(sample_rate), origin_ns_(origin_ns) {}

double Synth::samples_at(std::int64_t at_ns) const {
  const std::int64_t from_origin = at_ns - origin_ns_;
  if (from_origin <= 0) return 0;
  const std::int64_t whole = from_origin / NS_PER_S * sample_rate_;
  const std::int64_t part = from_origin % NS_PER_S * sample_rate_;
  return static_cast<double>(whole + part / NS_PER_S) + static_cast<double>(part % NS_PER_S) / NS_PER_S;
}

std::uint64_t Synth::frame_at(std::int64_t at_ns) const {
  const std::int64_t from_origin = at_ns - origin_ns_;
  if (from_origin <= 0) return 0;
  const std::int64_t whole = from_origin / NS_PER_S * sample_rate_;
  const std::int64_t part = from_origin % NS_PER_S * sample_rate_;
  return static_cast<std::uint64_t>(whole + (part + NS_PER_S - 1) / NS_PER_S);
}

std::int64_t Synth::position_ns() const {
  const auto rate = static_cast<std::uint64_t>(sample_rate_);
  return origin_ns_ + static_cast<std::int64_t>(next_sample_ / rate) * NS_PER_S +
         static_cast<std::int64_t>(next_sample_ % rate * NS_PER_S / rate);
}

void Synth::push(const ToneRequest& request) {
  if (pending_count_ == pending_.size()) {
    std::vector<Pending> larger(pending_.size() * 2);
    for (std::size_t i = 0; i < pending_count_; ++i) larger[i] = pending_[(pending_head_ + i) & pending_mask_];
    pending_ = std::move(larger);
    pending_mask_ = pending_.size() - 1;
    pending_head_ = 0;
  }
  pending_[(pending_head_ + pending_count_) & pending_mask_] = {samples_at(request.at_ns), request.divisor};
  ++pending_count_;
}

bool Synth::push_at(double at, std::uint32_t divisor) {
  if (pending_count_ >= PENDING_CAPACITY || pending_count_ == pending_.size()) return false;
  pending_[(pending_head_ + pending_count_) & pending_mask_] = {at, divisor};
  ++pending_count_;
  return true;
}

// Adds a step of `height` at sample position `at` (next_sample_ - 1 < at <= next_sample_).
void Synth::add_edge(double at, float height) {
  level_ += height;
  double offset = (static_cast<double>(next_sample_) - at) * BLEP_PHASES;
  offset = std::clamp(offset, 0.0, BLEP_PHASES - 1e-6);
  const int row = static_cast<int>(offset);
  const auto frac = static_cast<float>(offset - row);
  add_taps(&residual_[block_pos_], &BLEP_ROWS[static_cast<std::size_t>(row) * BLEP_LENGTH], frac, height);
}

void Synth::schedule_edge() {
  const double boundary = static_cast<double>(half_start_ + edges_done_ + 1) / 2;
  next_edge_ = segment_start_ + (boundary - segment_phase_) * period_;
}

void Synth::oscillator_edge() {
  ++edges_done_;
  const bool high = (half_start_ + edges_done_) % 2 == 0;
  last_event_ = next_edge_;
  add_edge(next_edge_, (high ? LEVEL : -LEVEL) - level_);
  schedule_edge();
}

void Synth::apply(std::uint32_t divisor, double at) {
  last_event_ = at;
  if (divisor == 0) {
    divisor_ = 0;
    next_edge_ = INF;
    if (level_ != 0) add_edge(at, -level_);
    level_ = 0;
    return;
  }
  const double period = static_cast<double>(divisor) * sample_rate_ / TONE_CLOCK_HZ;
  if (divisor_ == 0) {
    segment_phase_ = 0;
    half_start_ = 0;
    add_edge(at, LEVEL - level_);
  } else {
    // Keep the phase, held inside the half cycle that the last edge began so it matches the level.
    const std::uint64_t halves = half_start_ + edges_done_;
    const double half = static_cast<double>(halves) / 2;
    double phase = segment_phase_ + (at - segment_start_) / period_;
    if (phase < half)
      phase = half;
    else if (phase >= half + 0.5)
      phase = just_below(half + 0.5);
    segment_phase_ = phase - static_cast<double>(halves / 2);
    half_start_ = halves % 2;
  }
  divisor_ = divisor;
  period_ = period;
  segment_start_ = at;
  edges_done_ = 0;
  schedule_edge();
}

// Handles the edges and requests that fall due at the next sample, in time order, and returns the
// time of the next one after it.
double Synth::run_due() {
  const auto now = static_cast<double>(static_cast<std::int64_t>(next_sample_));
  for (;;) {
    // A request placed before the previous sample takes effect at this one.
    const double request_at =
        pending_count_ == 0 ? INF : std::max(std::max(pending_[pending_head_].at, last_event_), now - 1 + 1e-6);
    const double edge_at = divisor_ != 0 ? next_edge_ : INF;
    if (edge_at <= request_at && edge_at <= now) {
      oscillator_edge();
    } else if (request_at <= now) {
      const std::uint32_t divisor = pending_[pending_head_].divisor;
      pending_head_ = (pending_head_ + 1) & pending_mask_;
      --pending_count_;
      apply(divisor, request_at);
    } else {
      return std::min(edge_at, request_at);
    }
  }
}

void Synth::render(float* out, std::size_t frames) {
  while (frames > 0) {
    const double next = run_due();
    // Up to the sample at or after the next event the level holds: each sample is the level and its
    // residual. (next is past the sample, and their difference exact.)
    std::size_t count = std::min(frames, BLOCK - block_pos_);
    const double ahead = next - static_cast<double>(static_cast<std::int64_t>(next_sample_));
    if (ahead < static_cast<double>(count)) {
      const auto whole = static_cast<std::size_t>(ahead);
      count = static_cast<double>(whole) < ahead ? whole + 1 : std::max<std::size_t>(whole, 1);
    }
    const float level = level_;
    const float* residual = &residual_[block_pos_];
    for (std::size_t n = 0; n < count; ++n) {
      const float sample = level + residual[n];
      out[n] = sample < -1.0f ? -1.0f : sample > 1.0f ? 1.0f : sample;
    }
    out += count;
    frames -= count;
    next_sample_ += count;
    block_pos_ += count;
    if (block_pos_ == BLOCK) {
      std::copy(residual_.begin() + BLOCK, residual_.end(), residual_.begin());
      std::fill(residual_.begin() + EDGE_FRAMES, residual_.end(), 0.0f);
      block_pos_ = 0;
    }
  }
}

}  // namespace platform
