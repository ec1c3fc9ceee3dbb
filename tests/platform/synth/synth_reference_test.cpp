// The synthesiser against the reference it replaced (reference_synth.h): the same requests must give
// the same samples, within one 16-bit step, for every voice, pattern and song at 8, 48 and 192 kHz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "library/data_file.h"
#include "library/records.h"
#include "platform/synth/blep_table.h"
#include "platform/synth/synth.h"
#include "playback/step_timing.h"
#include "reference_synth.h"
#include "sound/voices.h"
#include "support/test_machine.h"

namespace {

using platform::Synth;
using platform::ToneRequest;
using reference::ReferenceSynth;

constexpr int RATES[] = {8000, 48000, 192000};
constexpr double ONE_STEP = 1.0 / 32767;  // a 16-bit file's least significant bit

// Where the two renders part, or an empty text.
std::string compare(const std::vector<float>& fast, const std::vector<float>& slow) {
  if (fast.size() != slow.size()) return std::to_string(fast.size()) + " samples against " + std::to_string(slow.size());
  for (std::size_t i = 0; i < fast.size(); ++i)
    if (!(std::abs(fast[i] - slow[i]) <= ONE_STEP))
      return "sample " + std::to_string(i) + ": " + std::to_string(fast[i]) + " against " + std::to_string(slow[i]);
  return {};
}

// Renders the requests both ways at `rate` and compares: the reference in one piece, the
// synthesiser as an offline render goes, up to each request before pushing it, in pieces of
// `block` samples at most, then `tail` samples on.
void expect_same(const std::vector<ToneRequest>& requests, int rate, std::size_t block, std::size_t tail = 200) {
  ReferenceSynth slow(rate, 0);
  Synth fast(rate, 0);
  for (const auto& r : requests) slow.push(r);
  const std::size_t total = requests.empty() ? tail : fast.frame_at(requests.back().at_ns) + tail;
  std::vector<float> want(total), got(total);
  slow.render(want.data(), total);
  std::size_t done = 0;
  auto render_to = [&](std::size_t end) {
    for (; done < end; done += std::min(block, end - done)) fast.render(got.data() + done, std::min(block, end - done));
  };
  for (const auto& r : requests) {
    render_to(std::max<std::size_t>(done, fast.frame_at(r.at_ns)));
    fast.push(r);
  }
  render_to(total);
  EXPECT_EQ(compare(got, want), "") << "at " << rate << " Hz in blocks of " << block;
}

// The requests of what `play` sounds, from the timeline's start, the random numbers seeded as given.
std::vector<ToneRequest> requests_of(const std::function<void()>& play, std::uint64_t time_of_day_us) {
  test::TestMachine m;
  m.time_of_day_us = time_of_day_us;
  play();
  return m.sink.requests;
}

// The table built with the program holds the reference's rows, each with the next less it.
TEST(SynthReference, TheStepTableIsTheOneBuiltAtRunTime) {
  const std::vector<float>& built = reference::blep_rows();
  constexpr std::size_t LENGTH = platform::BLEP_LENGTH;
  ASSERT_EQ(built.size(), std::size_t{platform::BLEP_ROW_COUNT} * LENGTH);
  ASSERT_EQ(std::size(platform::BLEP_PAIRS), (built.size() - LENGTH) * 2);
  std::vector<float> pairs;
  for (std::size_t at = 0; at + LENGTH < built.size(); at += LENGTH) {
    pairs.insert(pairs.end(), &built[at], &built[at + LENGTH]);
    for (std::size_t j = 0; j < LENGTH; ++j) pairs.push_back(built[at + LENGTH + j] - built[at + j]);
  }
  EXPECT_EQ(std::memcmp(pairs.data(), platform::BLEP_PAIRS, sizeof platform::BLEP_PAIRS), 0);
}

TEST(SynthReference, EveryVoice) {
  for (std::int16_t v = 1; v <= library::INSTRUMENT_COUNT; ++v) {
    SCOPED_TRACE(v);
    // Two seeds for the voices that reseed, and a voice played twice on, so that edges ring across
    // the joins.
    for (const std::uint64_t seed : {1'700'000'000'000'000ULL, 1'234'567ULL}) {
      const auto requests = requests_of([v] {
        for (int i = 0; i < 3; ++i) sound::play_voice(v);
      }, seed);
      for (const int rate : RATES)
        for (const std::size_t block : {std::size_t{1}, std::size_t{240}, std::size_t{100'000}})
          expect_same(requests, rate, block);
    }
  }
}

TEST(SynthReference, EveryPatternAndSongOfTheDemoLibrary) {
  library::PatternTable patterns;
  library::SongTable songs;
  {
    test::TestMachine m;
    library::read_library_file(TAMBIX_SOURCE_DIR "/examples/TAMBIX.DAT", patterns, songs);
  }
  auto play_steps = [](const library::PatternRecord& p, int tempo) {
    for (int s = 1; s <= p.repeat_marker; ++s) playback::sound_step(p.steps[s], tempo);
  };
  int played = 0;
  for (const library::PatternRecord& p : patterns) {
    if (p.name.empty()) continue;
    SCOPED_TRACE(std::string(p.name.view()));
    const auto requests = requests_of([&] { play_steps(p, p.tempo); }, 1'700'000'000'000'000ULL);
    for (const int rate : RATES) expect_same(requests, rate, 4096);
    ++played;
  }
  for (const library::SongRecord& s : songs) {
    if (s.name.empty()) continue;
    SCOPED_TRACE(std::string(s.name.view()));
    const auto requests = requests_of([&] {
      for (const library::ModuleRecord& module : s.modules)
        if (module.in_use())
          for (int c = 0; c < module.cycles; ++c) play_steps(patterns[module.pattern_number], s.tempo);
    }, 1'700'000'000'000'000ULL);
    for (const int rate : RATES) expect_same(requests, rate, 4096);
    ++played;
  }
  EXPECT_GE(played, 8);
}

// Requests no voice makes: tones far above the sample rate (many edges a sample), stops, gaps of no
// time, of part of a sample and of many blocks, in pieces of every size.
TEST(SynthReference, RandomRequests) {
  std::mt19937 random(31);
  for (const int rate : RATES) {
    SCOPED_TRACE(rate);
    for (int round = 0; round < 20; ++round) {
      std::vector<ToneRequest> requests;
      std::int64_t at = std::uniform_int_distribution<std::int64_t>(0, 50'000)(random);
      for (int i = 0; i < 400; ++i) {
        const int kind = std::uniform_int_distribution<int>(0, 9)(random);
        const std::uint32_t divisor = kind == 0   ? 0
                                      : kind == 1 ? std::uniform_int_distribution<std::uint32_t>(1, 40)(random)
                                                  : std::uniform_int_distribution<std::uint32_t>(41, 65535)(random);
        requests.push_back({at, divisor});
        const int gap = std::uniform_int_distribution<int>(0, 9)(random);
        at += gap == 0   ? 0
              : gap < 5  ? std::uniform_int_distribution<std::int64_t>(1, 200'000)(random)
              : gap < 9  ? std::uniform_int_distribution<std::int64_t>(1, 3'000'000)(random)
                         : std::uniform_int_distribution<std::int64_t>(1, 60'000'000)(random);
      }
      requests.push_back({at, 0});
      expect_same(requests, rate, std::uniform_int_distribution<std::size_t>(1, 3000)(random));
    }
  }
}

// The live output places requests itself, at times behind what is rendered already (a late one takes
// effect at the next sample) or between samples.
TEST(SynthReference, RequestsPlacedOnFrames) {
  std::mt19937 random(7);
  for (int round = 0; round < 30; ++round) {
    ReferenceSynth slow(48000, 0);
    Synth fast(48000, 0);
    std::vector<float> want, got;
    double at = 0;
    for (int i = 0; i < 300; ++i) {
      const std::size_t frames = std::uniform_int_distribution<std::size_t>(0, 300)(random);
      const auto rendered = static_cast<double>(fast.frames_rendered());
      // Behind the next sample, on it, or ahead of it.
      at = std::max(at, rendered + std::uniform_real_distribution<double>(-5, 200)(random));
      const auto divisor = random() % 4 == 0 ? 0u : std::uniform_int_distribution<std::uint32_t>(20, 5000)(random);
      ASSERT_EQ(fast.push_at(at, divisor), slow.push_at(at, divisor));
      want.resize(want.size() + frames);
      got.resize(got.size() + frames);
      slow.render(want.data() + want.size() - frames, frames);
      fast.render(got.data() + got.size() - frames, frames);
    }
    EXPECT_EQ(compare(got, want), "") << "round " << round;
  }
}

}  // namespace
