// The square-wave synthesiser: a tone generator model with continuous phase and minBLEP edges.
#include "platform/synth/synth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/machine/monotonic.h"
#include "platform/synth/blep_table.h"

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

void Synth::grow() {
  std::vector<Pending> larger(pending_.size() * 2, NEVER);
  for (std::size_t i = 0; i < pending_count_; ++i) larger[i] = pending_[(pending_head_ + i) & pending_mask_];
  pending_ = std::move(larger);
  pending_mask_ = pending_.size() - 1;
  pending_head_ = 0;
}

bool Synth::push_at(double at, std::uint32_t divisor) {
  if (pending_count_ >= PENDING_CAPACITY || pending_count_ + 1 == pending_.size()) return false;
  queue(at, divisor);
  return true;
}

// The tone generator's steps, inlined into render.

inline void Synth::Tone::step(const Block& block, double now, std::size_t pos, double at, float height) {
  level += height;
  double offset = (now - at) * BLEP_PHASES;
  offset = std::min(std::max(offset, 0.0), BLEP_PHASES - 1e-6);
  const int row = static_cast<int>(offset);
  const auto frac = static_cast<float>(offset - row);
  add_taps(block.residual + pos, &BLEP_ROWS[static_cast<std::size_t>(row) * BLEP_LENGTH], frac, height);
  block.steps[pos] += height;
}

inline void Synth::Tone::schedule_edge() {
  const double boundary = static_cast<double>(static_cast<std::int64_t>(half_start + edges_done + 1)) / 2;
  next_edge = segment_start + (boundary - segment_phase) * period;
}

inline void Synth::Tone::edge(const Block& block, double now, std::size_t pos) {
  ++edges_done;
  // High on even half cycles, low on odd ones.
  constexpr float LEVELS[2] = {LEVEL, -LEVEL};
  last_event = next_edge;
  step(block, now, pos, next_edge, LEVELS[(half_start + edges_done) % 2] - level);
  schedule_edge();
}

inline void Synth::Tone::apply(const Block& block, double now, std::size_t pos, int sample_rate,
                               std::uint32_t new_divisor, double at) {
  last_event = at;
  if (new_divisor == 0) {
    divisor = 0;
    next_edge = INF;
    if (level != 0) step(block, now, pos, at, -level);
    level = 0;
    return;
  }
  const double new_period = static_cast<double>(new_divisor) * sample_rate / TONE_CLOCK_HZ;
  if (divisor == 0) {
    segment_phase = 0;
    half_start = 0;
    step(block, now, pos, at, LEVEL - level);
  } else {
    // Keep the phase, held inside the half cycle that the last edge began so it matches the level.
    const std::uint64_t halves = half_start + edges_done;
    const double half = static_cast<double>(static_cast<std::int64_t>(halves)) / 2;
    double phase = segment_phase + (at - segment_start) / period;
    if (phase < half)
      phase = half;
    else if (phase >= half + 0.5)
      phase = just_below(half + 0.5);
    segment_phase = phase - static_cast<double>(static_cast<std::int64_t>(halves / 2));
    half_start = halves % 2;
  }
  divisor = new_divisor;
  period = new_period;
  segment_start = at;
  edges_done = 0;
  schedule_edge();
}

namespace {

// Writes samples from..to of the block, each its level and its residual (clipped), and returns the
// level at `to`. The levels are the running sum of the steps from `level` on; every partial sum of
// the steps is a difference of two levels (0 or +-LEVEL), so it is exact in any order, and the sums
// run four at a time.
inline float emit(float* out, const float* residual, float* steps, std::size_t from, std::size_t to, float level) {
  std::size_t n = from;
#if defined(__SSE2__)
  __m128 carry = _mm_set1_ps(level);
  const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f);
  for (; n + 4 <= to; n += 4) {
    __m128 sum = _mm_loadu_ps(steps + n);
    sum = _mm_add_ps(sum, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(sum), 4)));
    sum = _mm_add_ps(sum, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(sum), 8)));
    const __m128 levels = _mm_add_ps(carry, sum);
    carry = _mm_shuffle_ps(levels, levels, _MM_SHUFFLE(3, 3, 3, 3));
    // As the comparisons below: -1 below -1, 1 above 1, and the sample itself otherwise.
    const __m128 sample = _mm_add_ps(levels, _mm_loadu_ps(residual + n));
    _mm_storeu_ps(out + (n - from), _mm_min_ps(high, _mm_max_ps(low, sample)));
    _mm_storeu_ps(steps + n, _mm_setzero_ps());
  }
  level = _mm_cvtss_f32(carry);
#endif
  for (; n < to; ++n) {
    level += steps[n];
    steps[n] = 0;
    const float sample = level + residual[n];
    out[n - from] = sample < -1.0f ? -1.0f : sample > 1.0f ? 1.0f : sample;
  }
  return level;
}

}  // namespace

// The render itself, inlined into each of SynthRenderer's builds below.
[[gnu::always_inline]] inline void Synth::render_here(float* out, std::size_t frames) {
  // The state in locals, which nothing the loop writes through a pointer can touch.
  Tone t = tone_;
  const Pending* const pending = pending_.data();
  const std::size_t mask = pending_mask_;
  std::size_t head = pending_head_, waiting = pending_count_;
  auto current = static_cast<std::int64_t>(next_sample_);  // the sample at which events are handled
  std::size_t pos = block_pos_;
  float* const residual = residual_.data();

  while (frames > 0) {
    const std::size_t from = pos, to = from + std::min(frames, BLOCK - from);
    const std::int64_t start = current;
    // Events are handled in time order, each at the first sample at or after it (one placed before
    // the sample being handled at it): the original rule, one sample at a time, as an event loop.
    const std::int64_t end = start + static_cast<std::int64_t>(to - from);
    const auto limit = static_cast<double>(end);
    // Block positions of samples.
    const std::int64_t base = start - static_cast<std::int64_t>(from);
    const Block block{residual, steps_.data()};
    for (;;) {
      const double request = std::max(pending[head].at, t.last_event);  // NEVER when none waits
      const double first = std::min(t.next_edge, request);
      if (!(first < limit)) break;
      // Its sample, without branches that the noise would mispredict.
      const auto whole = static_cast<std::int64_t>(first);
      current = std::max(current, whole + static_cast<std::int64_t>(static_cast<double>(whole) < first));
      if (current >= end) break;
      const auto now = static_cast<double>(current);
      const auto at = static_cast<std::size_t>(current - base);
      // A request placed before the previous sample takes effect at this one.
      const double request_at = std::max(request, now - 1 + 1e-6);
      if (t.next_edge <= request_at && t.next_edge <= now) {
        t.edge(block, now, at);
      } else {
        const std::uint32_t divisor = pending[head].divisor;
        head = (head + 1) & mask;
        --waiting;
        t.apply(block, now, at, sample_rate_, divisor, request_at);
      }
    }
    // Each sample is its level and its residual, which no later edge changes.
    block_level_ = emit(out, residual, steps_.data(), from, to, block_level_);
    current = start + static_cast<std::int64_t>(to - from);
    out += to - from;
    frames -= to - from;
    pos = to;
    if (pos == BLOCK) {
      std::copy(residual + BLOCK, residual + BLOCK + EDGE_FRAMES, residual);
      std::fill(residual + EDGE_FRAMES, residual + BLOCK + EDGE_FRAMES, 0.0f);
      pos = 0;
    }
  }

  tone_ = t;
  pending_head_ = head;
  pending_count_ = waiting;
  next_sample_ = static_cast<std::uint64_t>(current);
  block_pos_ = pos;
}

// ThreadSanitizer instruments the clones' resolver below, which runs before its runtime is set up:
// a build under it renders with the default clone alone.
#if defined(__SANITIZE_THREAD__)
#define TAMBIX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAMBIX_THREAD_SANITIZER 1
#endif
#endif

// Synth::render's body, built for newer processors as well where it runs on one: the same
// operations in the same order, so the same sums, eight or sixteen taps at a time. (A class of this
// file's own, so that every caller of the clones sees them, as clang needs.)
struct SynthRenderer {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(TAMBIX_THREAD_SANITIZER)
  __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
  static void render(Synth& synth, float* out, std::size_t frames) {
    synth.render_here(out, frames);
  }
};

void Synth::render(float* out, std::size_t frames) { SynthRenderer::render(*this, out, frames); }

}  // namespace platform
