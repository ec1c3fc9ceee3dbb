// The reference synthesiser, as the square-wave synthesiser was: see reference_synth.h.
#include "platform/synth/reference_synth.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace reference {
namespace {

// The band-limited step spans BLEP_LENGTH output samples, tabulated at BLEP_PHASES points per sample.
constexpr int BLEP_LENGTH = ReferenceSynth::EDGE_FRAMES;
constexpr int BLEP_PHASES = 256;
// Cutoff as a fraction of the sample rate and the Kaiser window's beta: about 90 dB of stop band
// from the Nyquist frequency on, so tones and noise above it do not fold back into whistles.
constexpr double BLEP_CUTOFF = 0.455;
constexpr double KAISER_BETA = 9.0;
constexpr double INF = std::numeric_limits<double>::infinity();

using Complex = std::complex<double>;

void fft(std::vector<Complex>& a, bool inverse) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  std::vector<Complex> twiddle(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k)
    twiddle[k] = std::polar(1.0, 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n) *
                                     (inverse ? 1 : -1));
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::size_t stride = n / len;
    for (std::size_t i = 0; i < n; i += len) {
      for (std::size_t k = 0; k < len / 2; ++k) {
        const Complex u = a[i + k], v = a[i + k + len / 2] * twiddle[k * stride];
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  if (inverse)
    for (auto& x : a) x /= static_cast<double>(n);
}

double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// Residual of the minimum-phase band-limited step minus the ideal step, as rows of BLEP_LENGTH taps:
// row p holds the residual at p / BLEP_PHASES + j samples after the edge. Row BLEP_PHASES is row 0
// moved one sample on, so interpolating between rows p and p + 1 never leaves the table.
struct BlepTable {
  std::vector<float> rows;

  BlepTable() {
    const int n = BLEP_LENGTH * BLEP_PHASES;
    std::size_t size = 1;
    while (size < static_cast<std::size_t>(n) * 4) size <<= 1;

    // Kaiser-windowed sinc at the oversampled rate.
    std::vector<Complex> spectrum(size);
    const double centre = n / 2.0;
    for (int i = 0; i < n; ++i) {
      const double t = (i - centre) / BLEP_PHASES;  // in output samples
      const double x = 2 * BLEP_CUTOFF * t;
      const double sinc = x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      const double r = (i - centre) / centre;
      const double window = bessel_i0(KAISER_BETA * std::sqrt(std::max(0.0, 1 - r * r))) / bessel_i0(KAISER_BETA);
      spectrum[i] = sinc * window;
    }

    // Minimum phase through the real cepstrum: fold the anti-causal part onto the causal one.
    fft(spectrum, false);
    double peak = 0;
    for (const auto& c : spectrum) peak = std::max(peak, std::abs(c));
    for (auto& c : spectrum) c = std::log(std::max(std::abs(c), peak * 1e-12));
    fft(spectrum, true);
    for (std::size_t i = 1; i < size / 2; ++i) spectrum[i] *= 2;
    for (std::size_t i = size / 2 + 1; i < size; ++i) spectrum[i] = 0;
    fft(spectrum, false);
    for (auto& c : spectrum) c = std::exp(c);
    fft(spectrum, true);

    std::vector<double> step(n + 1);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      sum += spectrum[i].real();
      step[i] = sum;
    }
    for (int i = 0; i < n; ++i) step[i] /= sum;
    step[n] = 1;

    rows.resize(static_cast<std::size_t>(BLEP_PHASES + 1) * BLEP_LENGTH);
    for (int p = 0; p <= BLEP_PHASES; ++p)
      for (int j = 0; j < BLEP_LENGTH; ++j) {
        const int i = std::min(p + j * BLEP_PHASES, n);
        rows[static_cast<std::size_t>(p) * BLEP_LENGTH + j] = static_cast<float>(step[i] - 1);
      }
  }
};

const BlepTable& blep_table() {
  static const BlepTable table;
  return table;
}

}  // namespace

const std::vector<float>& blep_rows() { return blep_table().rows; }

ReferenceSynth::ReferenceSynth(int sample_rate, std::int64_t origin_ns)
    : sample_rate_(sample_rate), origin_ns_(origin_ns) {
  blep_table();
}

double ReferenceSynth::samples_at(std::int64_t at_ns) const {
  const std::int64_t from_origin = at_ns - origin_ns_;
  if (from_origin <= 0) return 0;
  const std::int64_t whole = from_origin / NS_PER_S * sample_rate_;
  const std::int64_t part = from_origin % NS_PER_S * sample_rate_;
  return static_cast<double>(whole + part / NS_PER_S) + static_cast<double>(part % NS_PER_S) / NS_PER_S;
}

std::uint64_t ReferenceSynth::frame_at(std::int64_t at_ns) const {
  const std::int64_t from_origin = at_ns - origin_ns_;
  if (from_origin <= 0) return 0;
  const std::int64_t whole = from_origin / NS_PER_S * sample_rate_;
  const std::int64_t part = from_origin % NS_PER_S * sample_rate_;
  return static_cast<std::uint64_t>(whole + (part + NS_PER_S - 1) / NS_PER_S);
}

std::int64_t ReferenceSynth::position_ns() const {
  const auto rate = static_cast<std::uint64_t>(sample_rate_);
  return origin_ns_ + static_cast<std::int64_t>(next_sample_ / rate) * NS_PER_S +
         static_cast<std::int64_t>(next_sample_ % rate * NS_PER_S / rate);
}

void ReferenceSynth::push(const ToneRequest& request) {
  if (pending_count_ == pending_.size()) {
    std::vector<Pending> larger(pending_.size() * 2);
    for (std::size_t i = 0; i < pending_count_; ++i) larger[i] = pending_[(pending_head_ + i) % pending_.size()];
    pending_ = std::move(larger);
    pending_head_ = 0;
  }
  pending_[(pending_head_ + pending_count_) % pending_.size()] = {samples_at(request.at_ns), request.divisor};
  ++pending_count_;
}

bool ReferenceSynth::push_at(double at, std::uint32_t divisor) {
  if (pending_count_ >= PENDING_CAPACITY || pending_count_ == pending_.size()) return false;
  pending_[(pending_head_ + pending_count_) % pending_.size()] = {at, divisor};
  ++pending_count_;
  return true;
}

// Adds a step of `height` at sample position `at` (next_sample_ - 1 < at <= next_sample_).
void ReferenceSynth::add_edge(double at, float height) {
  level_ += height;
  double offset = (static_cast<double>(next_sample_) - at) * BLEP_PHASES;
  offset = std::clamp(offset, 0.0, BLEP_PHASES - 1e-6);
  const int row = static_cast<int>(offset);
  const auto frac = static_cast<float>(offset - row);
  const float* a = &blep_table().rows[static_cast<std::size_t>(row) * BLEP_LENGTH];
  const float* b = a + BLEP_LENGTH;
  const std::size_t base = next_sample_ % RING;
  for (int j = 0; j < BLEP_LENGTH; ++j) ring_[(base + j) % RING] += height * (a[j] + frac * (b[j] - a[j]));
}

void ReferenceSynth::schedule_edge() {
  const double boundary = static_cast<double>(half_start_ + edges_done_ + 1) / 2;
  next_edge_ = segment_start_ + (boundary - segment_phase_) * period_;
}

void ReferenceSynth::oscillator_edge() {
  ++edges_done_;
  const bool high = (half_start_ + edges_done_) % 2 == 0;
  last_event_ = next_edge_;
  add_edge(next_edge_, (high ? LEVEL : -LEVEL) - level_);
  schedule_edge();
}

void ReferenceSynth::apply(std::uint32_t divisor, double at) {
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
    const double half = static_cast<double>(half_start_ + edges_done_) / 2;
    double phase = segment_phase_ + (at - segment_start_) / period_;
    phase = std::clamp(phase, half, std::nextafter(half + 0.5, half));
    segment_phase_ = phase - std::floor(half);
    half_start_ = (half_start_ + edges_done_) % 2;
  }
  divisor_ = divisor;
  period_ = period;
  segment_start_ = at;
  edges_done_ = 0;
  schedule_edge();
}

void ReferenceSynth::render(float* out, std::size_t frames) {
  for (std::size_t n = 0; n < frames; ++n) {
    const auto now = static_cast<double>(next_sample_);
    for (;;) {
      // A request placed before the previous sample takes effect at this one.
      const double request_at =
          pending_count_ == 0 ? INF : std::max({pending_[pending_head_].at, last_event_, now - 1 + 1e-6});
      if (divisor_ != 0 && next_edge_ <= request_at && next_edge_ <= now) {
        oscillator_edge();
      } else if (request_at <= now) {
        const std::uint32_t divisor = pending_[pending_head_].divisor;
        pending_head_ = (pending_head_ + 1) % pending_.size();
        --pending_count_;
        apply(divisor, request_at);
      } else {
        break;
      }
    }
    const std::size_t slot = next_sample_ % RING;
    out[n] = std::clamp(level_ + ring_[slot], -1.0f, 1.0f);
    ring_[slot] = 0;
    ++next_sample_;
  }
}

}  // namespace reference
