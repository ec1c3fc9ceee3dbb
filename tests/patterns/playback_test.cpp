// Pattern playback: the play list and the live loop.
#include <gtest/gtest.h>

#include "patterns/editor_screen.h"
#include "patterns/playback.h"
#include "playback/step_timing.h"
#include "platform/machine/machine.h"
#include "screen_rows.h"
#include "support/test_machine.h"

namespace {

using library::PatternRecord;
using playback::StopKey;
constexpr std::int64_t MS = 1'000'000;

}  // namespace

namespace {

using test::attrs_of;
using test::repeated;
using test::row_of;

constexpr std::uint32_t CLICK = platform::TONE_CLOCK_HZ / 5000;
constexpr std::uint32_t CLAVES = platform::TONE_CLOCK_HZ / 3000;

// Onsets in ms of the requests that set divisor.
std::vector<std::int64_t> onsets(const test::TestMachine& m, std::uint32_t divisor) {
  std::vector<std::int64_t> at;
  for (const auto& r : m.sink.requests)
    if (r.divisor == divisor) at.push_back(r.at_ns / MS);
  return at;
}

library::PatternRecord& pattern_with(int marker, int first, int rest) {
  auto& p = library::pattern_table[1];
  p.repeat_marker = static_cast<std::int16_t>(marker);
  for (int s = 1; s <= 32; ++s) p.steps[s] = static_cast<std::int16_t>(s == 1 ? first : rest);
  patterns::draw_pattern_editor(library::pattern_table, 1);
  return p;
}

TEST(PlayPattern, MarkerOneRepeatsStepOne) {
  test::TestMachine m;
  auto& p = pattern_with(1, 3, 5);
  // Keys are looked at after each 119 ms step (Click 43 + 76): the Esc due at 300 ms ends step 3.
  m.press_at(300, "Esc");
  EXPECT_EQ(patterns::play_pattern(p, 2), StopKey::ESC);
  EXPECT_EQ(onsets(m, CLICK), (std::vector<std::int64_t>{0, 119, 238}));
  EXPECT_TRUE(onsets(m, CLAVES).empty());
  EXPECT_EQ(m.clock.position_ns(), 357 * MS);
}

TEST(PlayPattern, MarkerThirtyTwoPlaysAllStepsThenStepOneAgain) {
  test::TestMachine m;
  auto& p = pattern_with(32, 3, 5);
  // Step 1 119 ms, steps 2 to 32 each 122 ms (Claves 46 + 76): step 1 comes again at 3901 ms.
  m.press_at(3902, "Esc");
  EXPECT_EQ(patterns::play_pattern(p, 2), StopKey::ESC);
  EXPECT_EQ(onsets(m, CLICK), (std::vector<std::int64_t>{0, 3901}));
  const auto claves = onsets(m, CLAVES);
  ASSERT_EQ(claves.size(), 31u);
  for (int k = 0; k < 31; ++k) EXPECT_EQ(claves[k], 119 + 122 * k);
  EXPECT_EQ(m.clock.position_ns(), 4020 * MS);
}

TEST(PlayPattern, StepsBehindTheMarkerNeverSoundOrLight) {
  test::TestMachine m;
  test::FrameRecorder frames(m);
  auto& p = pattern_with(8, 5, 5);
  for (int s = 9; s <= 32; ++s) p.steps[s] = 3;
  m.press_at(5000, "Esc");
  patterns::play_pattern(p, 2);
  EXPECT_TRUE(onsets(m, CLICK).empty());
  for (const auto& f : frames.frames)
    for (int s = 9; s <= 32; ++s) ASSERT_EQ(f.attrs[4][static_cast<std::size_t>(patterns::step_column(s) - 1)], 'N');
}

TEST(PlayPattern, TheSoundingBlockIsBrightThenNormalAgain) {
  test::TestMachine m;
  test::FrameRecorder frames(m);
  auto& p = pattern_with(2, 3, 5);
  m.press_at(1, "Esc");
  patterns::play_pattern(p, 3);
  // Play pattern is the current command; its help asks for F1 to stop.
  EXPECT_EQ(m.attrs(20).substr(7, 31), std::string(31, 'I'));
  EXPECT_EQ(m.attrs(22).substr(7, 4), "HHHH");
  EXPECT_EQ(m.text(44, 24, 32), "        Press F1 to stop        ");
  EXPECT_EQ(m.attrs(24).substr(57, 2), "BB");
  // During the Click (0 to 43 ms) its block on row 5 is bright; during the wait and the next step it is not.
  int bright = 0, normal = 0;
  for (const auto& f : frames.frames) {
    const char a = f.attrs[4][12];
    if (f.at_ns < 43 * MS) {
      EXPECT_EQ(a, 'H') << f.at_ns;
      ++bright;
    } else {
      EXPECT_EQ(a, 'N') << f.at_ns;
      ++normal;
    }
  }
  EXPECT_GT(bright, 0);
  EXPECT_GT(normal, 0);
  EXPECT_EQ(m.text(13, 5, 1), "█");
  EXPECT_EQ(m.attrs(5)[12], 'N');
}

TEST(PlayPattern, TempoKeysAndTheirBar) {
  const struct {
    int tempo;
    std::string_view key;
    int after;
  } cases[] = {
      {34, "Up", 35},    {34, "Right", 35}, {34, "Down", 33},  {34, "Left", 33},  {67, "Up", 67},
      {67, "Right", 67}, {67, "PgDn", 67},  {1, "Down", 1},    {1, "Left", 1},    {1, "PgUp", 1},
      {67, "End", 67},   {1, "Home", 1},    {50, "PgDn", 60},  {57, "PgDn", 67},  {60, "PgDn", 67},
      {15, "PgUp", 5},   {8, "PgUp", 1},    {40, "Home", 1},   {40, "End", 67},   {56, "PgDn", 66},
      {11, "PgUp", 1},
  };
  for (const auto& c : cases) {
    test::TestMachine m;
    auto& p = pattern_with(1, 1, 1);
    p.tempo = static_cast<std::int16_t>(c.tempo);
    patterns::draw_pattern_editor(library::pattern_table, 1);
    m.press(c.key);
    m.press_at(1, "Esc");
    EXPECT_EQ(patterns::play_pattern(p, 2), StopKey::ESC);
    EXPECT_EQ(p.tempo, c.after) << c.tempo << " " << c.key;
    EXPECT_EQ(m.row(18), row_of({{1, " Tempo"}, {11, repeated("▐", c.after)}})) << c.tempo << " " << c.key;
    // Two Rest steps: the first waits at the old tempo, the second at the new one.
    EXPECT_EQ(m.clock.position_ns(), (100 + playback::step_delay_ms(c.tempo) + playback::step_delay_ms(c.after)) * MS)
        << c.tempo << " " << c.key;
    EXPECT_EQ(m.screen().scroll_count(), 0);
  }
}

TEST(PlayPattern, OneKeyPerStepOtherKeysDropped) {
  test::TestMachine m;
  auto& p = pattern_with(1, 1, 1);
  // "H" and "P" share their codes with the scan codes of Up and Down, but only extended keys set the tempo.
  m.press({"x", "5", "H", "P", "Insert", "Esc"});
  EXPECT_EQ(patterns::play_pattern(p, 2), StopKey::ESC);
  EXPECT_EQ(m.clock.position_ns(), 6 * (50 + 76) * MS);
  EXPECT_EQ(m.row(18), row_of({{1, " Tempo"}, {11, repeated("▐", 34)}}));
  EXPECT_EQ(m.keyboard.remaining(), 0u);
}

TEST(PlayPattern, StopCodesAreReturned) {
  const std::pair<std::string_view, StopKey> cases[] = {
      {"Esc", StopKey::ESC}, {"F1", StopKey::F1}, {"F2", StopKey::F2}, {"F3", StopKey::F3}, {"F4", StopKey::F4},
      {";", StopKey::F1},    {"<", StopKey::F2},  {"=", StopKey::F3},  {">", StopKey::F4}};
  for (auto [key, stop] : cases) {
    test::TestMachine m;
    auto& p = pattern_with(1, 1, 1);
    m.press(key);
    EXPECT_EQ(patterns::play_pattern(p, 2), stop) << key;
    EXPECT_EQ(m.clock.position_ns(), (50 + 76) * MS) << key;
    // Every stop ends the notes it sent, once, where it stops.
    ASSERT_FALSE(m.sink.requests.empty());
    EXPECT_EQ(m.sink.requests.back(), (platform::ToneRequest{(50 + 76) * MS, 0, 0, 0, true})) << key;
  }
}

}  // namespace
