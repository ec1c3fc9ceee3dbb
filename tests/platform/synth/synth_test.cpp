// Rendered samples: voice lengths to the sample, pitches heard, silence, level and band limiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/synth/offline.h"
#include "platform/synth/synth.h"
#include "sound/voices.h"
#include "support/test_machine.h"

namespace {

using platform::Synth;
using platform::ToneRequest;
constexpr std::int64_t MS = 1'000'000;

std::vector<float> render_voices(std::initializer_list<std::int16_t> voices, int rate = 48000) {
  platform::OfflineMachine m(rate);
  m.machine().time_of_day = [] { return std::uint64_t{1'700'000'000'000'000}; };
  std::vector<float> samples;
  for (auto n : voices) sound::play_voice(n);
  m.render_until_now(samples);
  return samples;
}

// A synth fed with the given requests, rendered for `frames` samples at 48 kHz.
std::vector<float> render_requests(const std::vector<ToneRequest>& requests, std::size_t frames) {
  Synth synth(48000, 0);
  for (const auto& r : requests) synth.push(r);
  std::vector<float> out(frames);
  synth.render(out.data(), frames);
  return out;
}

std::uint32_t divisor(int f) { return platform::TONE_CLOCK_HZ / static_cast<std::uint32_t>(f); }

// Pitch from the zero crossings (both ways) in samples [from, to): the least-squares slope of the
// crossing times, interpolated between samples, against their count gives half a period.
double pitch_hz(const std::vector<float>& s, std::size_t from, std::size_t to) {
  std::vector<double> at;
  for (std::size_t i = from + 1; i < to; ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) at.push_back(static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]));
  const auto n = static_cast<double>(at.size());
  if (at.size() < 3) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t k = 0; k < at.size(); ++k) {
    const auto x = static_cast<double>(k);
    sx += x, sy += at[k], sxx += x * x, sxy += x * at[k];
  }
  const double half_period = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return 48000.0 / (2 * half_period);
}

// Power of frequency f in s (Hann window), by Goertzel.
double power_at(const std::vector<float>& s, double f, int rate = 48000) {
  const double w = 2 * std::numbers::pi * f / rate;
  double s1 = 0, s2 = 0;
  const auto n = static_cast<double>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / n);
    const double s0 = s[i] * hann + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

TEST(Render, VoicesLastTheirDurationToTheSample) {
  struct Case {
    std::int16_t n;
    std::size_t frames_48k;
  };
  // Drip 64.97 ms, Shaker 38, High Hat 41.4, Snare 34.5: request counts x 30 us plus the final waits;
  // every sample that begins within the voice is rendered.
  const Case cases[] = {{1, 2400}, {2, 3119}, {3, 2064}, {4, 1824}, {5, 2208},
                        {6, 2448}, {7, 1988}, {8, 1656}, {9, 2448}, {10, 2016}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(render_voices({c.n}).size(), c.frames_48k);
  }
  EXPECT_EQ(render_voices({1}, 44100).size(), 2205u);
  EXPECT_EQ(render_voices({2}, 44100).size(), 2866u);  // 2865.18: a sample begun is a sample rendered
  EXPECT_EQ(render_voices({0}).size(), 0u);
  // Back to back, the Rest's closing stop is followed by the Kick's first tone: one request length.
  EXPECT_EQ(render_voices({3, 1, 10}).size(), 6482u);  // 135.03 ms
}

TEST(Render, SameSamplesWhateverTheBlockSize) {
  test::TestMachine m;
  for (std::int16_t n = 1; n <= 10; ++n) sound::play_voice(n);
  for (std::int16_t n : {8, 4, 7, 4}) sound::play_voice(n);
  const std::size_t total = static_cast<std::size_t>(m.clock.position_ns() * 48 / MS) + 100;
  const auto whole = render_requests(m.sink.requests, total);
  for (std::size_t block : {1, 7, 64}) {
    SCOPED_TRACE(block);
    Synth synth(48000, 0);
    for (const auto& r : m.sink.requests) synth.push(r);
    std::vector<float> pieces(total);
    for (std::size_t at = 0; at < total; at += block) synth.render(pieces.data() + at, std::min(block, total - at));
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(synth.position_ns(), static_cast<std::int64_t>(total) * 1'000'000'000 / 48000);
  }
  // Live: before each 5 ms block only the requests stamped before its end have arrived.
  Synth live(48000, 0);
  std::vector<float> streamed(total);
  std::size_t next = 0;
  for (std::size_t at = 0; at < total; at += 240) {
    const std::size_t frames = std::min<std::size_t>(240, total - at);
    const std::int64_t end_ns = static_cast<std::int64_t>(at + frames) * 1'000'000'000 / 48000;
    for (; next < m.sink.requests.size() && m.sink.requests[next].at_ns < end_ns; ++next)
      live.push(m.sink.requests[next]);
    live.render(streamed.data() + at, frames);
  }
  EXPECT_EQ(streamed, whole);
}

TEST(Render, ClavesAndClickSoundTheDivisorsPitch) {
  const auto claves = render_voices({5});
  EXPECT_NEAR(pitch_hz(claves, 48, 960), 1193181.0 / 397, 0.5);  // 3005.5 Hz, not 3000
  // The Click sounds for 1 ms only: five cycles, the first one still settling.
  const auto click = render_voices({3});
  EXPECT_NEAR(pitch_hz(click, 12, 48), 1193181.0 / 238, 5);
}

TEST(Render, SilentAfterStop) {
  const auto claves = render_voices({5});
  const std::size_t ring_out = 64;  // samples of band-limited step after the stop
  EXPECT_GT(std::abs(claves[959]) + std::abs(claves[950]), 0.1f);
  for (std::size_t i = 960 + ring_out; i < claves.size(); ++i) ASSERT_EQ(claves[i], 0.0f) << i;
  const auto click = render_voices({3});
  for (std::size_t i = 48 + ring_out; i < click.size(); ++i) ASSERT_EQ(click[i], 0.0f) << i;
  const auto rest = render_voices({1});
  EXPECT_EQ(std::count(rest.begin(), rest.end(), 0.0f), 2400);
}

TEST(Render, LevelAndNoDcOffset) {
  auto peak = [](const std::vector<float>& samples) {
    float p = 0;
    for (float s : samples) p = std::max(p, std::abs(s));
    return p;
  };
  for (std::int16_t n : {5, 9, 10}) EXPECT_NEAR(peak(render_voices({n})), 0.5f, 0.05f) << n;
  for (std::int16_t n = 1; n <= 10; ++n) EXPECT_LT(peak(render_voices({n})), 0.8f) << n;

  for (int f : {55, 440, 3000}) {
    SCOPED_TRACE(f);
    const auto tone = render_requests({{0, divisor(f)}}, 48000);
    double sum = 0;
    for (float s : tone) sum += s;
    EXPECT_LT(std::abs(sum / 48000), 2e-3);
  }
}

TEST(Render, ContinuousPhaseWhenThePeriodChanges) {
  // 1000 Hz for a quarter cycle, then 500 Hz: the high half goes on for another quarter of the new period.
  const auto plain = render_requests({{0, divisor(1000)}}, 200);
  const auto changed = render_requests({{0, divisor(1000)}, {250'000, divisor(500)}}, 200);
  auto first_fall = [](const std::vector<float>& s) {
    for (std::size_t i = 1; i < s.size(); ++i)
      if (s[i - 1] > 0 && s[i] <= 0) return static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
    return 0.0;
  };
  const double period_500 = 48000.0 * divisor(500) / platform::TONE_CLOCK_HZ;
  const double period_1000 = 48000.0 * divisor(1000) / platform::TONE_CLOCK_HZ;
  EXPECT_NEAR(first_fall(changed) - first_fall(plain), period_500 / 4 - period_1000 / 4, 0.05);
}

TEST(Render, HighTonesDoNotAlias) {
  // 7018.7 Hz: a naive square folds its 5th harmonic back to 12.9 kHz at -14 dB.
  const double f0 = 1193181.0 / divisor(7000);
  const auto tone = render_requests({{0, divisor(7000)}}, 24000);
  const double fundamental = power_at(tone, f0);
  double worst = 0;
  for (double f = 100; f < 20000; f += 20) {
    bool harmonic = false;
    for (int h = 1; h * f0 < 24000; h += 2) harmonic |= std::abs(f - h * f0) < 60;
    if (!harmonic) worst = std::max(worst, power_at(tone, f));
  }
  EXPECT_LT(10 * std::log10(worst / fundamental), -70);

  // 30 kHz lies above the Nyquist frequency with all its harmonics: next to nothing is heard.
  const auto ultrasonic = render_requests({{0, divisor(30000)}}, 24000);
  double energy = 0;
  for (std::size_t i = 100; i < ultrasonic.size(); ++i) energy += ultrasonic[i] * ultrasonic[i];
  EXPECT_LT(std::sqrt(energy / 23900), 1e-3);
}

// Magnitude of the spectrum of s at frequency f, per second of signal, so that renders at
// different rates compare.
double magnitude_at(const std::vector<float>& s, double f, int rate) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double phase = 2 * std::numbers::pi * f * static_cast<double>(i) / rate;
    re += s[i] * std::cos(phase);
    im -= s[i] * std::sin(phase);
  }
  return std::hypot(re, im) / rate;
}

TEST(Render, NoiseAndSweepsMatchAnOversampledRender) {
  // Rendered at 16 x 48 kHz nothing audible can fold back; below 16 kHz the 48 kHz render must
  // hold the same spectrum, so the random runs do not alias into whistles.
  for (std::int16_t n : {2, 4, 7, 8}) {
    SCOPED_TRACE(n);
    test::TestMachine m;
    sound::play_voice(n);
    const double seconds = static_cast<double>(m.clock.position_ns()) / 1e9 + 0.005;  // with the ringing
    auto at_rate = [&](int rate) {
      Synth synth(rate, 0);
      for (const auto& r : m.sink.requests) synth.push(r);
      std::vector<float> out(static_cast<std::size_t>(seconds * rate));
      synth.render(out.data(), out.size());
      return out;
    };
    const auto plain = at_rate(48000), oversampled = at_rate(16 * 48000);
    double error = 0, signal = 0;
    for (double f = 100; f < 16000; f += 50) {
      const double want = magnitude_at(oversampled, f, 16 * 48000);
      const double got = magnitude_at(plain, f, 48000);
      error += (got - want) * (got - want);
      signal += want * want;
    }
    EXPECT_LT(10 * std::log10(error / signal), -50);
  }
}

}  // namespace
