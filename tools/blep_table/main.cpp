// tambix-blep-table FILE: designs the synthesiser's band-limited step and writes it as C++ source, the
// table's floats exact in hexadecimal. The build runs it, so programs start with the table as constant data.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <utility>
#include <vector>

#include "platform/synth/blep_table.h"

namespace {

using platform::BLEP_LENGTH;
using platform::BLEP_PHASES;
// Cutoff as a fraction of the sample rate and the Kaiser window's beta: about 90 dB of stop band
// from the Nyquist frequency on, so tones and noise above it do not fold back into whistles.
constexpr double BLEP_CUTOFF = 0.455;
constexpr double KAISER_BETA = 9.0;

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

// The rows of the step's residual (see blep_table.h).
std::vector<float> design() {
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

  std::vector<float> rows(static_cast<std::size_t>(platform::BLEP_ROW_COUNT) * BLEP_LENGTH);
  for (int p = 0; p <= BLEP_PHASES; ++p)
    for (int j = 0; j < BLEP_LENGTH; ++j) {
      const int i = std::min(p + j * BLEP_PHASES, n);
      rows[static_cast<std::size_t>(p) * BLEP_LENGTH + j] = static_cast<float>(step[i] - 1);
    }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tambix-blep-table FILE.cpp\n", stderr);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs("// Written by tambix-blep-table at build time.\n#include \"platform/synth/blep_table.h\"\n\n"
             "namespace platform {\n\nalignas(64) const float BLEP_PAIRS[BLEP_PHASES * 2 * BLEP_LENGTH] = {\n",
             out);
  const std::vector<float> rows = design();
  std::vector<float> pairs;
  for (std::size_t p = 0; p < BLEP_PHASES; ++p) {
    const float* row = &rows[p * BLEP_LENGTH];
    const float* next = row + BLEP_LENGTH;
    pairs.insert(pairs.end(), row, next);
    for (int j = 0; j < BLEP_LENGTH; ++j) pairs.push_back(next[j] - row[j]);
  }
  for (std::size_t i = 0; i < pairs.size(); ++i)
    std::fprintf(out, "%af,%s", static_cast<double>(pairs[i]), i % 8 == 7 ? "\n" : " ");
  std::fputs("};\n\n}  // namespace platform\n", out);
  if (std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
