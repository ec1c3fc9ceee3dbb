// The drum voices as request sequences on the virtual clock, and the speaker and random services.
#include <gtest/gtest.h>

#include <vector>

#include "platform/machine/machine.h"
#include "sound/midi_keys.h"
#include "sound/voices.h"
#include "support/test_machine.h"

namespace {

using platform::REQUEST_LENGTH_NS;
using platform::ToneRequest;
constexpr std::int64_t MS = 1'000'000;
// The division drops the fraction, so divisor(22) is 1193181 / 22 = 54235. A higher frequency
// gives a smaller divisor, which swaps the two ends of a range checked in divisors.
constexpr std::uint32_t divisor(int f) { return platform::TONE_CLOCK_HZ / static_cast<std::uint32_t>(f); }

struct VoiceCase {
  std::int16_t n;
  std::int64_t duration_ns;
  std::uint64_t requests;  // ignored ones and the closing stop included
  // 0 turns off both pitch checks in the test below: voice 1 makes no sound, and voices 4, 7 and 8
  // draw their pitches at random.
  std::uint32_t first_divisor;
  std::uint32_t last_sounding_divisor;  // 0 when the divisor is random
};

// The noise and sweep runs: every request followed by another takes REQUEST_LENGTH_NS; the Drip's
// last tone is followed by its wait, so 1799 of its 1800 tones take a request length.
const VoiceCase VOICES[] = {
    {1, 50 * MS, 1, 0, 0},
    {2, 1799 * REQUEST_LENGTH_NS + 11 * MS, 1801, divisor(800), divisor(7996)},
    {3, 43 * MS, 3, divisor(5000), divisor(5000)},
    {4, 600 * REQUEST_LENGTH_NS + 20 * MS, 602, 0, 0},
    {5, 46 * MS, 3, divisor(3000), divisor(3000)},
    {6, 51 * MS, 6, divisor(6000), divisor(984)},
    {7, 480 * REQUEST_LENGTH_NS + 27 * MS, 482, 0, 0},
    {8, 850 * REQUEST_LENGTH_NS + 9 * MS, 852, 0, 0},
    {9, 51 * MS, 6, divisor(200), divisor(140)},
    {10, 42 * MS, 18, divisor(100), divisor(22)},
};

TEST(Voices, EachHasItsLengthRequestsAndEndsSilent) {
  for (const auto& v : VOICES) {
    SCOPED_TRACE(v.n);
    // A fresh machine for each voice starts the clock at 0 with an empty recording, so the
    // position after playing is that voice's own length.
    test::TestMachine m;
    sound::play_voice(v.n);
    auto& speaker = platform::machine().speaker;
    EXPECT_EQ(m.clock.position_ns(), v.duration_ns);
    EXPECT_EQ(speaker.request_count(), v.requests);
    EXPECT_FALSE(speaker.sounding());
    ASSERT_FALSE(m.sink.requests.empty());
    // The first request carries the voice's note on, the closing stop its note off; Rest none.
    const std::uint8_t key = sound::midi_key(v.n);
    // The fields are time, divisor, note off and note on. The stop comes after the voice's last
    // wait, so its time equals the whole duration.
    EXPECT_EQ(m.sink.requests.back(), (ToneRequest{v.duration_ns, 0, key, 0}));
    EXPECT_EQ(m.sink.requests.front().note_on, key);
    // A sounding voice has two carriers, its first request and its closing stop; a note on any
    // request between them would raise the count to 3.
    std::size_t carrying = 0;
    for (const auto& r : m.sink.requests) carrying += r.carries_midi();
    EXPECT_EQ(carrying, v.n == 1 ? 0u : m.sink.requests.size() == 1 ? 1u : 2u);
    // Requests below the pitch floor are not recorded, so for voice 10 this finds 22 Hz and not
    // the 4 Hz of its last tone request.
    std::uint32_t last_sounding = 0;
    for (const auto& r : m.sink.requests)
      if (r.divisor != 0) last_sounding = r.divisor;
    if (v.first_divisor != 0) {
      EXPECT_EQ(m.sink.requests.front().divisor, v.first_divisor);
      EXPECT_EQ(last_sounding, v.last_sounding_divisor);
    }
  }
}

TEST(Voices, HeldSweepsAndShortTonesExactly) {
  struct Case {
    std::int16_t n;
    std::vector<ToneRequest> requests;
  };
  std::vector<ToneRequest> kick;
  // Runs through 100, 94, ... 22 Hz, fourteen tones 2 ms apart, the last at k = 13 and 26 ms. The
  // next value, 16 Hz, ends the loop.
  for (int k = 0, f = 100; f > 18; ++k, f -= 6) kick.push_back({2 * k * MS, divisor(f)});
  kick.push_back({42 * MS, 0});  // 22 Hz at 26 ms sounds on through 16, 10 and 4 Hz
  const Case cases[] = {
      {3, {{0, divisor(5000)}, {1 * MS, 0}, {43 * MS, 0}}},
      {5, {{0, divisor(3000)}, {20 * MS, 0}, {46 * MS, 0}}},
      {6,
       {{0, divisor(6000)}, {9 * MS, divisor(4746)}, {18 * MS, divisor(3492)}, {27 * MS, divisor(2238)},
        {36 * MS, divisor(984)}, {51 * MS, 0}}},
      {9,
       {{0, divisor(200)}, {9 * MS, divisor(185)}, {18 * MS, divisor(170)}, {27 * MS, divisor(155)},
        {36 * MS, divisor(140)}, {51 * MS, 0}}},
      {10, kick},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    test::TestMachine m;
    sound::play_voice(c.n);
    std::vector<ToneRequest> expected = c.requests;
    // The lists above leave both MIDI fields at 0; the first request gets the note on and the last
    // the note off, with the same key.
    expected.front().note_on = expected.back().note_off = sound::midi_key(c.n);
    EXPECT_EQ(m.sink.requests, expected);
  }
  // The kick list is itself computed, so fixed numbers check it: fourteen tones and a stop, with
  // 22 Hz in place 13.
  EXPECT_EQ(kick.size(), 15u);
  EXPECT_EQ(kick[13], (ToneRequest{26 * MS, 54235}));
}

TEST(Voices, DripRisesInFourHertzStepsBackToBack) {
  test::TestMachine m;
  sound::play_voice(2);
  ASSERT_EQ(m.sink.requests.size(), 1801u);  // 1800 tones and the closing stop after the wait
  for (int i = 0; i < 1800; ++i) {
    const std::uint8_t note_on = i == 0 ? sound::midi_key(2) : 0;
    // The last tone is 800 + 4 * 1799 = 7996 Hz. Near the top neighbouring tones share a divisor
    // (7992 and 7996 Hz both give 149), yet each must still be recorded as a request of its own.
    ASSERT_EQ(m.sink.requests[i], (ToneRequest{i * REQUEST_LENGTH_NS, divisor(800 + 4 * i), 0, note_on})) << i;
  }
}

TEST(Voices, NoiseRunsDrawTheirRanges) {
  struct Range {
    int from, to;  // requests [from, to) of the run
    int low_hz, high_hz;
  };
  struct Case {
    std::int16_t n;
    std::vector<Range> ranges;
  };
  const Case cases[] = {
      {4, {{0, 600, 10000, 29999}}},
      {7, {{0, 80, 100, 199}, {80, 480, 8000, 17999}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    test::TestMachine m;
    sound::play_voice(c.n);
    for (const auto& r : c.ranges)
      for (int i = r.from; i < r.to; ++i) {
        // The index is also the request's number in the run, because these ranges lie above the
        // pitch floor and no draw is ignored. A recording that is too short makes at() throw.
        const auto& q = m.sink.requests.at(i);
        EXPECT_EQ(q.at_ns, i * REQUEST_LENGTH_NS);
        // The highest pitch sets the lower bound: 10000 to 29999 Hz becomes divisors 119 down to
        // 39.
        EXPECT_GE(q.divisor, divisor(r.high_hz));
        EXPECT_LE(q.divisor, divisor(r.low_hz));
      }
  }
}

TEST(Voices, SnareRunHoldsItsPitchThroughIgnoredDraws) {
  test::TestMachine m;
  sound::play_voice(8);
  // Every request still takes its length, so the run ends at 850 lengths however many were ignored.
  const auto& requests = m.sink.requests;
  // The checks below index from the end, so a shorter recording has to stop the test here.
  ASSERT_GE(requests.size(), 3u);
  // At most 850 tones and two stops are recorded, one at the end of the run and one after the
  // final wait; each ignored draw lowers the number.
  EXPECT_LE(requests.size(), 852u);
  EXPECT_EQ(requests[requests.size() - 2], (ToneRequest{850 * REQUEST_LENGTH_NS, 0}));
  // Leaves out the two stops, whose divisor 0 would fail the lower bound. Times are not checked,
  // since after an ignored draw the index no longer gives the request's number.
  for (std::size_t i = 0; i + 2 < requests.size(); ++i) {
    EXPECT_GE(requests[i].divisor, divisor(19999));
    EXPECT_LE(requests[i].divisor, divisor(19));
  }
}

// An unknown number still makes one request, a stop at time 0 without a MIDI note. The list
// includes both ends of the 16-bit range.
TEST(Voices, OtherNumbersSoundNothingAndDoNotWait) {
  for (std::int16_t n : {0, 11, -1, -10, -32768, 32767}) {
    SCOPED_TRACE(n);
    test::TestMachine m;
    sound::play_voice(n);
    EXPECT_EQ(m.clock.position_ns(), 0);
    EXPECT_EQ(m.sink.requests, (std::vector<ToneRequest>{{0, 0}}));
    EXPECT_FALSE(platform::machine().speaker.sounding());
  }
}

TEST(Speaker, EighteenHertzFloor) {
  test::TestMachine m;
  auto& speaker = platform::machine().speaker;
  // With nothing sounding yet, a request at the floor leaves the speaker silent and sends nothing
  // to the sink.
  sound::start_tone(18);
  EXPECT_FALSE(speaker.sounding());
  EXPECT_TRUE(m.sink.requests.empty());
  sound::start_tone(19);
  EXPECT_EQ(speaker.divisor(), 1193181u / 19u);
  // A request at or below the floor does not silence the speaker either: the 19 Hz tone, divisor
  // 62799, sounds on.
  for (std::uint16_t f : {18, 4, 0}) {
    sound::start_tone(f);
    EXPECT_EQ(speaker.divisor(), 62799u);
  }
  EXPECT_EQ(m.sink.requests.size(), 1u);
  sound::start_tone(65535);
  EXPECT_EQ(speaker.divisor(), 18u);
  sound::stop_tone();
  EXPECT_FALSE(speaker.sounding());
  // Seven requests back to back, ignored ones included: six request lengths.
  EXPECT_EQ(m.clock.position_ns(), 6 * REQUEST_LENGTH_NS);
}

// The Shaker's divisors in a fresh run, after instrument `first` (0: none) at the given time of day.
std::vector<std::uint32_t> shaker_after(std::int16_t first, std::uint64_t time_of_day_us) {
  test::TestMachine m;
  m.time_of_day_us = time_of_day_us;
  if (first != 0) sound::play_voice(first);
  // Drops what the first instrument sent. The clock keeps running, so the Shaker's times depend on
  // that instrument, and just the divisors are returned for comparison.
  m.sink.requests.clear();
  sound::play_voice(4);
  std::vector<std::uint32_t> divisors;
  for (const auto& r : m.sink.requests) divisors.push_back(r.divisor);
  return divisors;
}

TEST(Voices, ShakerRepeatsUntilAHighHatOrSnareReseeds) {
  EXPECT_EQ(shaker_after(0, 1), shaker_after(0, 2));
  // Voice 3 must neither reseed nor draw a random number, as either would change the Shaker's
  // sequence.
  EXPECT_EQ(shaker_after(3, 1), shaker_after(0, 2));
  for (std::int16_t reseeding : {7, 8}) {
    SCOPED_TRACE(reseeding);
    EXPECT_NE(shaker_after(reseeding, 1'700'000'000'000'000), shaker_after(0, 1));
    // Half a second between the two times of day must give another sequence, while the same time
    // must repeat it exactly.
    EXPECT_NE(shaker_after(reseeding, 1'700'000'000'000'000), shaker_after(reseeding, 1'700'000'000'500'000));
    EXPECT_EQ(shaker_after(reseeding, 1'700'000'000'000'000), shaker_after(reseeding, 1'700'000'000'000'000));
  }
}

TEST(Random, BelowIsUniformAndInRange) {
  platform::Random random;
  EXPECT_EQ(random.below(0), 0);
  EXPECT_EQ(random.below(1), 0);
  std::vector<int> counts(7);
  for (int i = 0; i < 70000; ++i) ++counts.at(random.below(7));
  // 70000 draws over 7 values average 10000 each with a standard deviation of about 93, so 400
  // allows more than four deviations.
  for (int c : counts) EXPECT_NEAR(c, 10000, 400);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(random.below(65535), 65535);
}

}  // namespace
