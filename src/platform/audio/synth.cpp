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
// every render, inlined so that render keeps its state in registers.
[[gnu::always_inline]] inline void add_taps(float* residual, const float* a, float frac, float height) {
  const float* b = a + BLEP_LENGTH;
  for (int j = 0; j < BLEP_LENGTH; ++j) residual[j] += height * (a[j] + frac * (b[j] - a[j]));
}

}  // namespace

Synth::Synth(int sample_rate, std::int64_t origin_ns)
    : sample_rate_(sample_rate), origin_ns_(origin_ns), product_limit_ns_(INT64_MAX / sample_rate) {}

double Synth::samples_at(std::int64_t at_ns) const {
  const std::int64_t from_origin = at_ns - origin_ns_;
  if (from_origin <= 0) return 0;
  // While the product fits (13 hours at 192 kHz), the same whole part and remainder in one step.
  if (from_origin <= product_limit_ns_) {
    const std::int64_t product = from_origin * sample_rate_;
    return static_cast<double>(product / NS_PER_S) + static_cast<double>(product % NS_PER_S) / NS_PER_S;
  }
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

namespace {

// The tone generator's steps, on render's copy of its state. `now` is the sample at which events are
// handled and `residual` its residual.

// Adds a step of `height` at sample position `at` (now - 1 < at <= now).
template <typename Tone>
inline void add_edge(Tone& t, double now, float* residual, double at, float height) {
  t.level += height;
  double offset = (now - at) * BLEP_PHASES;
  offset = std::clamp(offset, 0.0, BLEP_PHASES - 1e-6);
  const int row = static_cast<int>(offset);
  const auto frac = static_cast<float>(offset - row);
  add_taps(residual, &BLEP_ROWS[static_cast<std::size_t>(row) * BLEP_LENGTH], frac, height);
}

template <typename Tone>
inline void schedule_edge(Tone& t) {
  const double boundary = static_cast<double>(static_cast<std::int64_t>(t.half_start + t.edges_done + 1)) / 2;
  t.next_edge = t.segment_start + (boundary - t.segment_phase) * t.period;
}

template <typename Tone>
inline void oscillator_edge(Tone& t, double now, float* residual) {
  ++t.edges_done;
  const bool high = (t.half_start + t.edges_done) % 2 == 0;
  t.last_event = t.next_edge;
  add_edge(t, now, residual, t.next_edge, (high ? Synth::LEVEL : -Synth::LEVEL) - t.level);
  schedule_edge(t);
}

template <typename Tone>
inline void apply(Tone& t, double now, float* residual, int sample_rate, std::uint32_t divisor, double at) {
  t.last_event = at;
  if (divisor == 0) {
    t.divisor = 0;
    t.next_edge = INF;
    if (t.level != 0) add_edge(t, now, residual, at, -t.level);
    t.level = 0;
    return;
  }
  const double period = static_cast<double>(divisor) * sample_rate / TONE_CLOCK_HZ;
  if (t.divisor == 0) {
    t.segment_phase = 0;
    t.half_start = 0;
    add_edge(t, now, residual, at, Synth::LEVEL - t.level);
  } else {
    // Keep the phase, held inside the half cycle that the last edge began so it matches the level.
    const std::uint64_t halves = t.half_start + t.edges_done;
    const double half = static_cast<double>(static_cast<std::int64_t>(halves)) / 2;
    double phase = t.segment_phase + (at - t.segment_start) / t.period;
    if (phase < half)
      phase = half;
    else if (phase >= half + 0.5)
      phase = just_below(half + 0.5);
    t.segment_phase = phase - static_cast<double>(static_cast<std::int64_t>(halves / 2));
    t.half_start = halves % 2;
  }
  t.divisor = divisor;
  t.period = period;
  t.segment_start = at;
  t.edges_done = 0;
  schedule_edge(t);
}

}  // namespace

// Built for AVX2 as well where the processor has it: the same operations in the same order, so the
// same sums, eight taps at a time.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void Synth::render(float* out, std::size_t frames) {
  // The state in locals, which nothing the loop writes through a pointer can touch.
  Tone t = tone_;
  const Pending* const pending = pending_.data();
  const std::size_t mask = pending_mask_;
  std::size_t head = pending_head_, waiting = pending_count_;
  auto next = static_cast<std::int64_t>(next_sample_);
  std::size_t pos = block_pos_;
  float* const residual = residual_.data();
  float* const levels = levels_.data();

  while (frames > 0) {
    const std::size_t from = pos, to = from + std::min(frames, BLOCK - from);
    while (pos < to) {
      // The edges and requests that fall due at this sample, in time order.
      const auto now = static_cast<double>(next);
      double next_event;
      for (;;) {
        // A request placed before the previous sample takes effect at this one.
        const double request_at =
            waiting == 0 ? INF : std::max(std::max(pending[head].at, t.last_event), now - 1 + 1e-6);
        if (t.next_edge <= request_at && t.next_edge <= now) {
          oscillator_edge(t, now, residual + pos);
        } else if (request_at <= now) {
          const std::uint32_t divisor = pending[head].divisor;
          head = (head + 1) & mask;
          --waiting;
          apply(t, now, residual + pos, sample_rate_, divisor, request_at);
        } else {
          next_event = std::min(t.next_edge, request_at);
          break;
        }
      }
      // The level holds from here up to the sample at or after the next event (their difference is
      // exact).
      auto run = static_cast<std::int64_t>(to - pos);
      const double ahead = next_event - now;
      if (ahead < static_cast<double>(run)) {
        const auto whole = static_cast<std::int64_t>(ahead);
        run = static_cast<double>(whole) < ahead ? whole + 1 : std::max<std::int64_t>(whole, 1);
      }
      const float level = t.level;
      for (std::size_t n = 0; n < LEVEL_RUN; ++n) levels[pos + n] = level;
      for (auto n = static_cast<std::size_t>(LEVEL_RUN); n < static_cast<std::size_t>(run); ++n) levels[pos + n] = level;
      next += run;
      pos += static_cast<std::size_t>(run);
    }
    // Each sample is its level and its residual, which no later edge changes.
    for (std::size_t n = from; n < to; ++n) {
      const float sample = levels[n] + residual[n];
      out[n - from] = sample < -1.0f ? -1.0f : sample > 1.0f ? 1.0f : sample;
    }
    out += to - from;
    frames -= to - from;
    if (pos == BLOCK) {
      std::copy(residual + BLOCK, residual + BLOCK + EDGE_FRAMES, residual);
      std::fill(residual + EDGE_FRAMES, residual + BLOCK + EDGE_FRAMES, 0.0f);
      pos = 0;
    }
  }

  tone_ = t;
  pending_head_ = head;
  pending_count_ = waiting;
  next_sample_ = static_cast<std::uint64_t>(next);
  block_pos_ = pos;
}

}  // namespace platform
