// The square-wave synthesiser: a tone generator model with continuous phase and minBLEP edges.
#include "platform/synth/synth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TAMBIX_SYNTH_AVX512
#endif

#include "platform/machine/monotonic.h"
#include "platform/synth/blep_table.h"

namespace platform {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
static_assert(BLEP_LENGTH == Synth::EDGE_FRAMES);
static_assert(std::has_single_bit(Synth::PENDING_CAPACITY));

// Adds height x (a + frac x (b - a)) to the BLEP_LENGTH residuals from `residual` on, for rows a and b
// given as a pair (a, b - a): the hot loop of every render, inlined so that render keeps its state in
// registers.
[[gnu::always_inline]] inline void add_taps(float* __restrict residual, const float* __restrict pair, float frac,
                                            float height) {
  const float* __restrict a = pair;
  const float* __restrict b_less_a = pair + BLEP_LENGTH;
  for (int j = 0; j < BLEP_LENGTH; ++j) residual[j] += height * (a[j] + frac * b_less_a[j]);
}

}  // namespace

Synth::Synth(int sample_rate, std::int64_t origin_ns)
    : sample_rate_(sample_rate),
      origin_ns_(origin_ns),
      product_limit_ns_(INT64_MAX / sample_rate),
      half_per_divisor_(static_cast<double>(sample_rate) / (2.0 * TONE_CLOCK_HZ)),
      emit_(chosen_emit()) {}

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
  const std::size_t size = 2 * (pending_mask_ + 1);
  std::unique_ptr<Pending[]> larger = ring(size);
  for (std::size_t i = 0; i < pending_count_; ++i) larger[i] = pending_[(pending_head_ + i) & pending_mask_];
  larger[pending_count_] = NEVER;
  pending_ = std::move(larger);
  pending_mask_ = size - 1;
  pending_head_ = 0;
}

bool Synth::push_at(double at, std::uint32_t divisor) {
  if (pending_count_ >= PENDING_CAPACITY || pending_count_ == pending_mask_) return false;
  queue(at, sample_at_or_after(at), divisor);
  return true;
}

namespace {

// A step of height at sample position at (now - 1 < at <= now, or earlier for a late request),
// begun at block position pos, which is sample now.
[[gnu::always_inline]] inline void step(float* residual, float* steps, double now, std::size_t pos, double at,
                                        float height) {
  double offset = (now - at) * BLEP_PHASES;
  offset = std::min(std::max(offset, 0.0), BLEP_PHASES - 1e-6);
  const int row = static_cast<int>(offset);
  const auto frac = static_cast<float>(offset - row);
  add_taps(residual + pos, &BLEP_PAIRS[static_cast<std::size_t>(row) * 2 * BLEP_LENGTH], frac, height);
  steps[pos] += height;
}

}  // namespace

namespace {

// The samples from n to `to` of the block, as emit below, one at a time.
inline float emit_each(float* out, const float* residual, float* steps, std::size_t n, std::size_t from,
                       std::size_t to, float level) {
  for (; n < to; ++n) {
    level += steps[n];
    steps[n] = 0;
    const float sample = level + residual[n];
    out[n - from] = sample < -1.0f ? -1.0f : sample > 1.0f ? 1.0f : sample;
  }
  return level;
}

// Writes samples from..to of the block, each its level and its residual (clipped), and returns the
// level at `to`. The levels are the running sum of the steps from `level` on; every partial sum of
// the steps is a difference of two levels (0 or +-LEVEL), so it is exact in any order, and the sums
// run four at a time.
float emit(float* out, const float* residual, float* steps, std::size_t from, std::size_t to, float level) {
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
    // As the comparisons in emit_each: -1 below -1, 1 above 1, and the sample itself otherwise.
    const __m128 sample = _mm_add_ps(levels, _mm_loadu_ps(residual + n));
    _mm_storeu_ps(out + (n - from), _mm_min_ps(high, _mm_max_ps(low, sample)));
    _mm_storeu_ps(steps + n, _mm_setzero_ps());
  }
  level = _mm_cvtss_f32(carry);
#endif
  return emit_each(out, residual, steps, n, from, to, level);
}

#if defined(TAMBIX_SYNTH_AVX512)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics warn of their own placeholder operands (GCC bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Each lane plus the one `lanes` below it (nothing below the first).
template <int LANES>
[[gnu::target("avx512f")]] inline __m512 plus_below(__m512 x) {
  const __m512i moved = _mm512_alignr_epi32(_mm512_castps_si512(x), _mm512_setzero_si512(), 16 - LANES);
  return _mm512_add_ps(x, _mm512_castsi512_ps(moved));
}

// emit, sixteen at a time: the same sums, exact in any order.
[[gnu::target("avx512f")]] float emit_avx512(float* out, const float* residual, float* steps, std::size_t from,
                                             std::size_t to, float level) {
  std::size_t n = from;
  __m512 carry = _mm512_set1_ps(level);
  const __m512 low = _mm512_set1_ps(-1.0f), high = _mm512_set1_ps(1.0f);
  const __m512i top = _mm512_set1_epi32(15);
  for (; n + 16 <= to; n += 16) {
    const __m512 sum = plus_below<8>(plus_below<4>(plus_below<2>(plus_below<1>(_mm512_loadu_ps(steps + n)))));
    const __m512 levels = _mm512_add_ps(carry, sum);
    carry = _mm512_permutexvar_ps(top, levels);
    const __m512 sample = _mm512_add_ps(levels, _mm512_loadu_ps(residual + n));
    _mm512_storeu_ps(out + (n - from), _mm512_min_ps(high, _mm512_max_ps(low, sample)));
    _mm512_storeu_ps(steps + n, _mm512_setzero_ps());
  }
  return emit_each(out, residual, steps, n, from, to, _mm512_cvtss_f32(carry));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

Synth::Emit Synth::chosen_emit() {
#if defined(TAMBIX_SYNTH_AVX512)
  static const Emit chosen = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") ? emit_avx512 : emit;
  }();
  return chosen;
#else
  return emit;
#endif
}

// The render itself, inlined into each of SynthRenderer's builds below.
[[gnu::always_inline]] inline void Synth::render_here(float* out, std::size_t frames) {
  // The state in locals, which nothing the loop writes through a pointer can touch.
  double start = tone_.start, half = tone_.half, first = tone_.first, done = tone_.done, next = tone_.next;
  double next_edge = tone_.next_edge, last_event = tone_.last_event;
  float level = tone_.level;
  const Pending* const pending = pending_.get();
  const std::size_t mask = pending_mask_;
  std::size_t head = pending_head_;
  auto current = static_cast<std::int64_t>(next_sample_);  // the sample at which events are handled
  std::size_t pos = block_pos_;
  float* const residual = residual_.data();
  float* const steps = steps_.data();

  while (frames > 0) {
    const std::size_t from = pos, to = from + std::min(frames, BLOCK - from);
    const std::int64_t begin = current;
    // Events are handled in time order, each at the first sample at or after it (one placed before
    // the sample being handled at it), edges before a request at the same time: the original rule,
    // one sample at a time, as a loop over the requests and the edges before each.
    const std::int64_t end = begin + static_cast<std::int64_t>(to - from);
    const auto last = static_cast<double>(end - 1);  // the last position whose edge is handled here
    // Block positions of samples.
    const std::int64_t base = begin - static_cast<std::int64_t>(from);
    for (;;) {
      const Pending& p = pending[head];  // NEVER when none waits, which never falls due
      // Handled at its own sample, unless something before it was handled later.
      std::int64_t due = p.due;
      double request_at = p.effect_at;
      if (due < current || p.at < last_event) [[unlikely]] {
        const double request = std::min(std::max(p.at, last_event), static_cast<double>(end));
        due = std::max(current, sample_at_or_after(request));
        request_at = effect_at(request, due);
      }
      const double edges_to = std::min(request_at, last);
      while (next_edge <= edges_to) {
        current = std::max(current, sample_at_or_after(next_edge));
        last_event = next_edge;
        // The wave swaps between +LEVEL and -LEVEL.
        step(residual, steps, static_cast<double>(current), static_cast<std::size_t>(current - base), next_edge,
             -2 * level);
        level = -level;
        done += 1;
        next = first + done * half;
        next_edge = start + next;
      }
      if (due >= end) break;
      current = due;
      const auto now = static_cast<double>(due);
      const auto at = static_cast<std::size_t>(due - base);
      head = (head + 1) & mask;
      last_event = request_at;
      if (p.divisor == 0) {
        if (level != 0) step(residual, steps, now, at, request_at, -level);
        level = 0;
        next_edge = INF;
        continue;
      }
      if (level == 0) {
        // From silence the wave starts high, its first edge half a period on.
        step(residual, steps, now, at, request_at, LEVEL);
        level = LEVEL;
        first = p.half;
      } else {
        // The phase carries on: what is left of the half cycle runs at the new period. A request
        // past the next edge (which then comes at once) or before the last one is held to the
        // half cycle that the last edge began, so that it matches the level.
        first = std::min(std::max(next - (request_at - start), 0.0), half) * p.ratio;
      }
      half = p.half;
      start = request_at;
      done = 0;
      next = first;
      next_edge = start + first;
    }
    // Each sample is its level and its residual, which no later edge changes.
    block_level_ = emit_(out, residual, steps, from, to, block_level_);
    current = end;
    out += to - from;
    frames -= to - from;
    pos = to;
    if (pos == BLOCK) {
      std::copy(residual + BLOCK, residual + BLOCK + EDGE_FRAMES, residual);
      std::fill(residual + EDGE_FRAMES, residual + BLOCK + EDGE_FRAMES, 0.0f);
      pos = 0;
    }
  }

  tone_ = {start, half, first, done, next, next_edge, last_event, level};
  pending_count_ -= (head - pending_head_) & mask;
  pending_head_ = head;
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
