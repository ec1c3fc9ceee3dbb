// Song playback: the step list, the playing loop's timing and screen, tempo keys and stop codes.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "library/data_file.h"
#include "playback/step_timing.h"
#include "platform/machine/machine.h"
#include "song_support.h"
#include "songs/editor.h"
#include "songs/playback.h"
#include "support/test_machine.h"

namespace {

using library::pattern_table;
using library::song_table;
using song_test::make_song;
using song_test::name_patterns;
using song_test::run_editor;
using song_test::tempo_row;

// The step value the tests put in every step of a pattern, so that each step played makes one tone
// that can be found again in the sink.
constexpr int CLAVES = 5;
// Every step takes this long plus the tempo's delay. At tempo 34, which these songs have unless a
// test sets another, the delay is 76 ms and a step lasts 122 ms.
constexpr std::int64_t CLAVES_MS = 46;  // 20 ms tone, 26 ms silence
// Requests are recognised by this divisor, which tells the claves tone from other requests in the
// sink.
constexpr std::uint32_t CLAVES_DIVISOR = platform::TONE_CLOCK_HZ / 3000;

// Fills all steps by repeating the given list from its start, so {CLAVES} sets every one. The list
// must not be empty, as its size is the divisor of the remainder. Table steps count from 1, the
// vector from 0.
void set_pattern(int p, int marker, std::vector<int> steps) {
  library::PatternRecord& pattern = pattern_table[p];
  pattern.repeat_marker = static_cast<std::int16_t>(marker);
  for (int s = 1; s <= library::STEPS_PER_PATTERN; ++s)
    pattern.steps[s] = static_cast<std::int16_t>(steps[(s - 1) % steps.size()]);
}

// Row 15 and its attributes each time the program polls or waits.
struct Row15Recorder : platform::Display {
  std::vector<std::pair<std::string, std::string>> states;
  void present(const platform::Screen& screen) override {
    std::pair<std::string, std::string> now{screen.text_row(15), screen.attribute_row(15)};
    // Only changes are kept, so a row that stays the same over many polls gives one entry. A state
    // that comes back later is entered again, which lets a test see a second pass through the
    // song.
    if (states.empty() || states.back() != now) states.push_back(now);
  }
};

// Times are relative to the first claves tone, so a delay before the song starts does not show
// here; tests that care check the clock. Without any claves tone the result is empty.
std::vector<std::int64_t> claves_onsets_ms(const test::TestMachine& tm) {
  std::vector<std::int64_t> out;
  for (const auto& r : tm.sink.requests)
    if (r.divisor == CLAVES_DIVISOR) out.push_back(r.at_ns);
  std::vector<std::int64_t> ms;
  for (auto ns : out) {
    // Each onset must fall on a whole millisecond, otherwise the division below would hide a
    // drift.
    EXPECT_EQ(ns % 1'000'000, 0);
    ms.push_back((ns - out.front()) / 1'000'000);
  }
  return ms;
}

// The onsets of count equal steps: evenly(3, 122) gives 0, 122, 244.
std::vector<std::int64_t> evenly(int count, std::int64_t step_ms) {
  std::vector<std::int64_t> out;
  for (int k = 0; k < count; ++k) out.push_back(k * step_ms);
  return out;
}

// True only if the highlighted menu line, both key hints, the RETURN prompt and the heading's
// attributes are all back. Offsets into attrs count from 0 and columns in text from 1, so
// substr(7, 31) starts at column 8.
bool editing_structure(const test::TestMachine& tm) {
  return tm.attrs(21).substr(7, 31) == std::string(31, 'I') && tm.text(10, 14, 20) == "Ins───────Add module" &&
         tm.text(10, 15, 23) == "Del───────Delete module" &&
         tm.text(44, 23, 33) == " Press RETURN to change fields   " &&
         tm.attrs(20).substr(7, 4) == "HHHH";
}

// Song 1 of one module: a claves pattern with the given marker and cycles.
library::SongRecord& claves_song(int marker, int cycles) {
  name_patterns(1);
  set_pattern(1, marker, {CLAVES});
  // The reference points into song_table, so a test can set the tempo of the very song that will
  // be played.
  return make_song(1, "Song", {{1, cycles}});
}

TEST(SongPlayback, EndsByItselfBackInEditStructure) {
  test::TestMachine tm;
  claves_song(16, 2);
  Row15Recorder recorder;
  // The recorder is a local object, so the pointer is cleared again before it goes out of scope.
  platform::machine().display = &recorder;
  run_editor(tm, {"F1"});
  platform::machine().display = nullptr;

  EXPECT_EQ(claves_onsets_ms(tm), evenly(32, CLAVES_MS + 76));
  // A marker of 16 and 2 cycles make 32 steps, 3904 ms in all. The exact clock shows that the last
  // step keeps its full length and that nothing waits before or after the song.
  EXPECT_EQ(tm.clock.position_ns(), 32 * (CLAVES_MS + 76) * 1'000'000);
  EXPECT_TRUE(editing_structure(tm)) << tm.dump();
  EXPECT_EQ(tm.text(2, 15, 6), "      ");
  // While playing: "Module", the indicator of module 1 in inverse, the Play song line.
  bool seen = false;
  for (const auto& [text, attrs] : recorder.states)
    seen = seen || (text.substr(0, 12) == " Module   1 " && attrs.substr(9, 3) == "III");
  EXPECT_TRUE(seen);
}

// The modules the indicator showed, in order, one entry per change of the shown module.
std::vector<int> modules_shown(const Row15Recorder& recorder) {
  std::vector<int> shown;
  for (const auto& [text, attrs] : recorder.states) {
    if (text.substr(1, 6) != "Module") continue;
    for (int m = 1; m <= 8; ++m) {
      // The inverse field of module m is three columns wide and starts here: column 10 for module
      // 1, 31 for module 8. The digit is in its middle.
      const int column = 3 * m + 7;
      // The expected 25 columns from column 10 hold one digit and blanks, so a number left over
      // from another module prevents a match.
      std::string region(25, ' ');
      region[column - 9] = static_cast<char>('0' + m);
      if (attrs.substr(column - 1, 3) == "III" && text.substr(9, 25) == region)
        if (shown.empty() || shown.back() != m) shown.push_back(m);
    }
  }
  return shown;
}

TEST(SongPlayback, PlayLineAndIndicatorOfEachModule) {
  test::TestMachine tm;
  name_patterns(1);
  set_pattern(1, 1, {CLAVES});
  // All eight modules play the same one-step pattern, so the indicator alone tells them apart.
  // Equal onsets show that changing module costs no time.
  make_song(1, "Song", {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}});
  Row15Recorder recorder;
  platform::machine().display = &recorder;
  run_editor(tm, {"F1"});
  platform::machine().display = nullptr;
  EXPECT_EQ(claves_onsets_ms(tm), evenly(8, CLAVES_MS + 76));
  EXPECT_EQ(modules_shown(recorder), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(SongPlayback, RepeatOnPlaysOnWithoutPauseUntilAStopKey) {
  test::TestMachine tm;
  name_patterns(1);
  // Each module is two steps and a pass four, so the nine steps are two passes and the first step
  // of a third. That gives the indicator sequence 1, 2, 1, 2, 1.
  set_pattern(1, 2, {CLAVES});
  make_song(1, "Song", {{1, 1}, {1, 1}}).repeat_switch = "On";
  Row15Recorder recorder;
  platform::machine().display = &recorder;
  tm.press("F1");
  tm.press_at(1000, ";");
  run_editor(tm, {});
  platform::machine().display = nullptr;
  // Steps end at 122 ms intervals; the first end at or after 1000 ms is the ninth.
  EXPECT_EQ(claves_onsets_ms(tm), evenly(9, CLAVES_MS + 76));
  // Each pass starts again at module 1, with its indicator.
  EXPECT_EQ(modules_shown(recorder), (std::vector<int>{1, 2, 1, 2, 1}));
  EXPECT_TRUE(editing_structure(tm));
  EXPECT_EQ(song_table[1].repeat_switch, "On");
}

TEST(SongPlayback, OnlyTheSongsTempoCounts) {
  test::TestMachine tm;
  claves_song(4, 1).tempo = 67;
  // A pattern tempo at the other end of the range would give much longer steps than the 48 ms that
  // the song's 67 gives.
  pattern_table[1].tempo = 1;
  run_editor(tm, {"F1"});
  EXPECT_EQ(claves_onsets_ms(tm), evenly(4, CLAVES_MS + 2));
}

TEST(SongPlayback, TempoKeys) {
  struct Case {
    int tempo;
    std::string_view key;
    int expected;
  };
  // Tempo runs from 1 to 67. Arrows change it by 1, PgUp and PgDn by 10, Home and End go to the
  // limits. Results are clamped: 60 with PgDn gives 67, not 70, and 8 with PgUp gives 1. Other
  // keys leave it alone.
  const Case cases[] = {
      {67, "Up", 67},   {67, "Right", 67}, {67, "PgDn", 67}, {67, "End", 67},  {1, "Down", 1},
      {1, "Left", 1},   {1, "PgUp", 1},    {1, "Home", 1},   {34, "Up", 35},   {34, "Right", 35},
      {34, "Down", 33}, {34, "Left", 33},  {50, "PgDn", 60}, {57, "PgDn", 67}, {60, "PgDn", 67},
      {15, "PgUp", 5},  {11, "PgUp", 1},   {8, "PgUp", 1},   {40, "Home", 1},  {40, "End", 67},
      {34, "Insert", 34}, {34, "F5", 34},
  };
  for (const Case& c : cases) {
    test::TestMachine tm;
    // One step per cycle and three cycles give three onsets, just enough for one interval at the
    // old tempo and one at the new.
    claves_song(1, 3).tempo = static_cast<std::int16_t>(c.tempo);
    tm.press("F1");
    tm.press_at(1, c.key);
    run_editor(tm, {});
    const std::string label = std::to_string(c.tempo) + " " + std::string(c.key);
    EXPECT_EQ(song_table[1].tempo, c.expected) << label;
    EXPECT_EQ(tm.row(18), tempo_row(c.expected)) << label;
    // The first wait used the old tempo, the following ones the new.
    const auto old_step = CLAVES_MS + playback::step_delay_ms(c.tempo);
    const auto new_step = CLAVES_MS + playback::step_delay_ms(c.expected);
    EXPECT_EQ(claves_onsets_ms(tm), (std::vector<std::int64_t>{0, old_step, old_step + new_step})) << label;
    EXPECT_TRUE(editing_structure(tm)) << label;
  }
}

TEST(SongPlayback, StopCodesAndWhatFollows) {
  enum Follow { edit, toggled, save_question, left };
  struct Case {
    std::string_view key;
    Follow follow;
  };
  // Each function key has a character that does the same. All of them stop the song, and F3, F4
  // and Esc then also act in the editor as they would without playback.
  const Case cases[] = {
      {"F1", edit}, {";", edit},          {"F2", edit},         {"<", edit},  {"F3", toggled},
      {"=", toggled}, {"F4", save_question}, {">", save_question}, {"Esc", left},
  };
  for (const Case& c : cases) {
    test::TestMachine tm;
    // At 200 steps the song cannot end by itself before the stop key arrives.
    claves_song(4, 50);
    const library::SongRecord saved = song_table[1];
    tm.press("F1");
    tm.press_at(1, "Up");  // a tempo change, kept or lost by what follows
    // The second step starts at 122 ms, so a key at 200 ms arrives during it and is read at its
    // end.
    tm.press_at(200, c.key);
    const std::string label(c.key);
    // Both start as true, so the later check on empty shows that the editor has set it.
    bool empty = true, full = true;
    if (c.follow == left) {
      songs::song_editor(pattern_table, song_table, 1, empty, full);
      // Esc brings back the whole record as it was when the editor opened, so the tempo of 35 set
      // while playing goes back to 34.
      EXPECT_EQ(song_table[1], saved) << label;
      EXPECT_EQ(tm.row(1).substr(27, 25), "Directory of Tambix Songs");
      EXPECT_FALSE(empty);
    } else {
      EXPECT_THROW(songs::song_editor(pattern_table, song_table, 1, empty, full), test::KeysExhausted);
      EXPECT_EQ(song_table[1].tempo, 35) << label;
      EXPECT_EQ(song_table[1].repeat_switch, c.follow == toggled ? "On" : "Off") << label;
      if (c.follow == save_question) {
        EXPECT_EQ(tm.attrs(23).substr(7, 31), std::string(31, 'I')) << label;
        EXPECT_EQ(tm.text(44, 23, 23), " Save song to disk?    ") << label;
        EXPECT_EQ(tm.text(10, 15, 25), std::string(25, ' ')) << label;
      } else {
        EXPECT_TRUE(editing_structure(tm)) << label;
      }
    }
    // Up is read after the first step, the stop key after the second.
    EXPECT_EQ(claves_onsets_ms(tm), (std::vector<std::int64_t>{0, 122})) << label;
    // The stop ends every note sent, once, after the second step.
    std::vector<std::int64_t> ends;
    for (const auto& r : tm.sink.requests)
      if (r.all_notes_off) ends.push_back(r.at_ns);
    EXPECT_EQ(ends.size(), 1u) << label;
    // After Esc the directory has replaced the editor, so the indicator's place is checked only
    // when the editor is still shown.
    if (c.follow != left) {
      EXPECT_EQ(tm.text(2, 15, 8), "        ") << label;
    }
  }
}

TEST(SongPlayback, OtherKeysAreDroppedOnePerStep) {
  test::TestMachine tm;
  claves_song(3, 1);
  tm.press("F1");
  tm.press_at(1, "a");
  // Three keys wait at once and the song has three steps. One is taken after each, so none is left
  // for the editor when the song ends.
  tm.press_at(1, "5");
  tm.press_at(1, "Space");
  run_editor(tm, {});
  EXPECT_EQ(claves_onsets_ms(tm), evenly(3, 122));
  EXPECT_TRUE(editing_structure(tm));
}

TEST(SongPlayback, TempoSavedByF4AndLostByEsc) {
  {
    test::TestMachine tm;
    claves_song(4, 50);
    tm.press("F1");
    tm.press_at(1, "PgDn");
    // Both keys arrive during the first step, but one is read per step: PgDn after the first makes
    // the tempo 44, and F4 stops after the second.
    tm.press_at(2, "F4");
    tm.press({"y", "Esc"});
    bool empty, full;
    songs::song_editor(pattern_table, song_table, 1, empty, full);
    EXPECT_EQ(song_table[1].tempo, 44);
    library::PatternTable patterns;
    library::SongTable loaded;
    // The file is parsed into separate tables, so the 44 found there comes from disk and not from
    // the song still in memory.
    library::parse_library(song_test::data_file_bytes(), library::DATA_FILE_NAME, patterns, loaded);
    EXPECT_EQ(loaded[1].tempo, 44);
  }
  {
    test::TestMachine tm;
    claves_song(4, 50);
    tm.press("F1");
    tm.press_at(1, "PgDn");
    // F1 stops without asking to save, so Esc undoes the tempo change and no data file is written.
    tm.press_at(2, "F1");
    tm.press("Esc");
    bool empty, full;
    songs::song_editor(pattern_table, song_table, 1, empty, full);
    EXPECT_EQ(song_table[1].tempo, 34);
    EXPECT_FALSE(std::ifstream(library::DATA_FILE_NAME).good());
  }
}

}  // namespace
