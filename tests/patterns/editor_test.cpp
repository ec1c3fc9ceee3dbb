// The pattern editor's key loop: cursors, steps, repeat marker, save, and leaving with Esc.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library/data_file.h"
#include "patterns/editor.h"
#include "screen_rows.h"
#include "support/test_machine.h"

namespace {

using test::attrs_of;
using test::repeated;
using test::row_of;

// Padded to 20 characters, because the checks compare it with screen cells: 20 from column 55 in
// the editor, and 21 from column 6 in the directory, where a blank comes first.
const std::string NAMED = "Backbeat            ";

// Read in binary so that the comparison with format_library is byte for byte; a missing file gives
// an empty string.
std::string data_file() {
  std::ifstream in(library::DATA_FILE_NAME, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the editor on slot until the scripted keys run out; the screen stays the editor's.
void edit_until_keys_run_out(int slot) {
  // The flags are dropped, since the editor is left by the exception and not by returning. An
  // editor that returned early would fail the EXPECT_THROW.
  bool empty = false, full = false;
  EXPECT_THROW(patterns::pattern_editor(library::pattern_table, library::song_table, slot, empty, full), test::KeysExhausted);
}

// Runs the editor on slot to its Esc; returns the flags it refreshed.
std::pair<bool, bool> edit_and_leave(int slot) {
  // full starts true, so a later false shows that the editor wrote it; likewise empty starts false
  // for the test that expects true.
  bool empty = false, full = true;
  patterns::pattern_editor(library::pattern_table, library::song_table, slot, empty, full);
  return {empty, full};
}

TEST(Editor, OpensInEditStructureOnKickAndStepOne) {
  test::TestMachine m;
  edit_until_keys_run_out(1);
  // Columns 8 to 38 of row 21 are the F2 command line, and row 12 is instrument 10, the bottom
  // one. The step arrow stands at column 2 * step + 11, so step 1 gives 13.
  EXPECT_EQ(m.attrs(21), attrs_of({{8, 31, 'I'}}));
  EXPECT_EQ(m.attrs(12), attrs_of({{1, 10, 'I'}}));
  EXPECT_EQ(m.row(14), row_of({{13, "↑"}}));
  EXPECT_EQ(m.screen().cursor_column(), 1);
  EXPECT_EQ(m.screen().cursor_row(), 1);
}

TEST(Editor, CursorsStopAtTheirEnds) {
  const struct {
    std::vector<std::string_view> keys;
    int instrument, step;
  } cases[] = {
      {{"Down"}, 10, 1},
      {{"Left"}, 10, 1},
      {{"Up", "Up"}, 8, 1},
      {{"Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up", "Up"}, 1, 1},
      {{"Right", "Right", "Left"}, 10, 2},
      // Home and End belong to mode 3.
      {{"End", "Home", "Right"}, 10, 2},
  };
  // Each case gets its own machine, so cursor positions do not carry over from the case before.
  for (const auto& c : cases) {
    test::TestMachine m;
    for (auto k : c.keys) m.press(k);
    edit_until_keys_run_out(1);
    // Instrument i has its label on row i + 2, and exactly one label may be inverse.
    for (int i = 1; i <= 10; ++i)
      EXPECT_EQ(m.attrs(i + 2).substr(0, 10), std::string(10, i == c.instrument ? 'I' : 'N'))
          << c.keys.size() << " keys, instrument " << i;
    EXPECT_EQ(m.row(14), row_of({{2 * c.step + 11, "↑"}})) << c.keys.size() << " keys";
  }
  // From step 1, 32 Rights would reach step 33; the cursor stops at 32, whose column is 2 * 32 +
  // 11 = 75.
  test::TestMachine m;
  for (int k = 0; k < 32; ++k) m.press("Right");
  edit_until_keys_run_out(1);
  EXPECT_EQ(m.row(14), row_of({{75, "↑"}}));
}

TEST(Editor, ReturnPlacesTheInstrumentOnTheStep) {
  test::TestMachine m;
  // Four Rights go from step 1 to 5 and two Ups from instrument 10 to 8.
  m.press({"Right", "Right", "Right", "Right", "Up", "Up", "RETURN"});
  edit_until_keys_run_out(1);
  EXPECT_EQ(library::pattern_table[1].steps[5], 8);
  // Step 5 is column 21 and instrument 8 is row 10, so the block replaces the grid cross there
  // alone. The arrow checked below stays at 21: RETURN does not advance the step.
  for (int r = 3; r <= 12; ++r) EXPECT_EQ(m.text(21, r, 1), r == 10 ? "█" : "┼") << "row " << r;
  EXPECT_EQ(m.row(14), row_of({{21, "↑"}}));
}

TEST(Editor, RepeatMarkerKeysInModeThree) {
  const struct {
    std::vector<std::string_view> keys;
    int marker;
  } cases[] = {
      {{"F3", "Right"}, 32},
      {{"F3", "Left", "Left"}, 30},
      {{"F3", "Home"}, 1},
      {{"F3", "Home", "Left"}, 1},
      {{"F3", "Home", "Right", "Right"}, 3},
      {{"F3", "Home", "End"}, 32},
      // In mode 3 Up, Down and RETURN do nothing; F2 goes back to mode 2.
      {{"F3", "Up", "Down", "RETURN", "Left", "F2", "Left"}, 31},
  };
  for (const auto& c : cases) {
    test::TestMachine m;
    for (auto k : c.keys) m.press(k);
    edit_until_keys_run_out(1);
    const auto& p = library::pattern_table[1];
    EXPECT_EQ(p.repeat_marker, c.marker) << c.keys.size() << " keys";
    // The closing corner stands two columns right of the marker's step: marker 3 gives 7 dashes in
    // columns 12 to 18 and the corner at 19, while step 3 is at 17.
    EXPECT_EQ(m.row(16), row_of({{1, " Repeat"}, {11, "├" + repeated("─", 2 * c.marker + 1) + "┤"}}))
        << c.keys.size() << " keys";
    // RETURN in mode 3 must not place an instrument, so the steps stay empty in every case.
    EXPECT_EQ(p.steps, library::EMPTY_PATTERN.steps);
    EXPECT_EQ(m.attrs(12), attrs_of({{1, 10, 'I'}}));
  }
}

TEST(Editor, CommandLinesOfModesTwoAndThree) {
  test::TestMachine m;
  edit_until_keys_run_out(1);
  // Kept as a string, to compare a second machine's whole screen with it.
  const std::string opened = m.dump();
  {
    test::TestMachine again;
    again.press("F2");  // already in mode 2: nothing happens
    edit_until_keys_run_out(1);
    EXPECT_EQ(again.dump(), opened);
  }
  test::TestMachine three;
  three.press({"F3", "F3"});
  edit_until_keys_run_out(1);
  // A command that is not current shows just its four key cells bright; the current one is inverse
  // over all 31 cells. The second F3 changes nothing.
  EXPECT_EQ(three.attrs(21), attrs_of({{8, 4, 'H'}}));
  EXPECT_EQ(three.attrs(22), attrs_of({{8, 31, 'I'}}));
  EXPECT_EQ(three.text(44, 23, 33), " Use arrow keys to adjust marker ");
}

TEST(Editor, EscDiscardsUnsavedEditsAndDrawsTheDirectory) {
  test::TestMachine m;
  auto& p = library::pattern_table[1];
  p.name = NAMED;
  // Copied after the name is set and before the editor runs; p is a reference into the live table
  // and would follow the edits.
  const library::PatternRecord before = p;
  // RETURN changes step 1 and Home moves the marker from 32 to 1, so Esc has two different fields
  // to put back.
  m.press({"RETURN", "F3", "Home", "Esc"});
  const auto [empty, full] = edit_and_leave(1);
  EXPECT_EQ(p, before);
  EXPECT_FALSE(empty);
  EXPECT_FALSE(full);
  EXPECT_EQ(m.text(24, 1, 33), "Directory of Tambix Drum Patterns");
  EXPECT_EQ(m.text(6, 3, 21), " " + NAMED);
  EXPECT_FALSE(std::filesystem::exists(library::DATA_FILE_NAME));
}

TEST(Editor, SaveKeepsTheSavedStateAndDropsLaterEdits) {
  test::TestMachine m;
  auto& p = library::pattern_table[1];
  p.name = NAMED;
  // A named pattern is saved at once; Esc at the question is no answer.
  m.press({"RETURN", "F4", "Esc", "RETURN"});
  // These edits come after the save: instrument 10 on step 2 and marker 1. Esc must drop both and
  // keep step 1.
  m.press({"Right", "RETURN", "F3", "Home", "Esc"});
  // Still the record as it was before the editor ran; the one saved edit is added by hand on the
  // next line.
  library::PatternRecord saved = p;
  saved.steps[1] = 10;
  edit_and_leave(1);
  EXPECT_EQ(p, saved);
  library::PatternTable expected_patterns = library::pattern_table;
  // The table after Esc must match the file, so the dropped edits are in neither.
  EXPECT_EQ(data_file(), library::format_library(expected_patterns, library::song_table));
}

TEST(Editor, NewPatternAsksForItsNameOnlyWhenSaved) {
  {
    test::TestMachine m;
    // Answering n leaves the pattern unnamed and writes no file, and the editor goes on in mode 2.
    m.press({"RETURN", "F4", "n"});
    edit_until_keys_run_out(1);
    EXPECT_EQ(m.text(55, 20, 11), "New Pattern");
    EXPECT_EQ(m.attrs(21), attrs_of({{8, 31, 'I'}}));
    // The second run is the words "arrow keys" in the help text, which starts at column 44.
    EXPECT_EQ(m.attrs(23), attrs_of({{8, 4, 'H'}, {49, 10, 'H'}}));
    EXPECT_FALSE(std::filesystem::exists(library::DATA_FILE_NAME));
  }
  {
    test::TestMachine m;
    // Declared after m, so it is destroyed first: it holds a reference to the machine.
    test::FrameRecorder frames(m);
    m.press({"RETURN", "F4", "y"});
    m.type("Groove\r");
    m.press("Esc");
    const auto [empty, full] = edit_and_leave(1);
    EXPECT_FALSE(empty);
    // The name field opened at (50, 24) under its prompt.
    bool asked = false;
    // The recorded frames are searched because the directory has replaced the name field by the
    // time the editor returns. Index 22 is row 23.
    for (const auto& f : frames.frames)
      if (f.rows[22].find("      Enter pattern name:") != std::string::npos && f.rows[23].find("│       Groove") != std::string::npos)
        asked = true;
    EXPECT_TRUE(asked);
    EXPECT_EQ(library::pattern_table[1].name, "Groove              ");
    EXPECT_EQ(library::pattern_table[1].steps[1], 10);
    EXPECT_EQ(data_file(), library::format_library(library::pattern_table, library::song_table));
    EXPECT_EQ(m.text(6, 3, 21), " Groove              ");
  }
  {
    test::TestMachine m;
    // The edit is never saved, so the slot goes back to empty and the directory has nothing to
    // list.
    m.press({"RETURN", "Esc"});
    const auto [empty, full] = edit_and_leave(1);
    EXPECT_TRUE(empty);
    EXPECT_EQ(library::pattern_table[1], library::EMPTY_PATTERN);
    EXPECT_EQ(m.text(43, 22, 34), "    No drum patterns on record    ");
  }
}

// The command line shown as the inverse bar: rows 20 to 23 are F1 to F4.
int inverse_command(const test::TestMachine& m) {
  // Gives 0 when no line is inverse and -1 when more than one is, so neither can pass for a
  // command number.
  int found = 0;
  for (int r = 20; r <= 23; ++r)
    if (m.attrs(r).substr(7, 31) == std::string(31, 'I')) found = found == 0 ? r - 19 : -1;
  return found;
}

TEST(Editor, WhatFollowsEachStopKeyOfPlayback) {
  const struct {
    std::vector<std::string_view> before;  // keys before F1
    std::string_view stop;
    int command;         // the inverse command line afterwards
    std::string help;    // row 23 from column 44
    int marker_after_home;  // Home acts in mode 3 only
  } cases[] = {
      {{}, "F1", 2, " Use arrow keys to move pointers", 32},
      {{"F3"}, "F1", 3, " Use arrow keys to adjust marker", 1},
      {{}, "F2", 2, " Use arrow keys to move pointers", 32},
      {{"F3"}, "F2", 2, " Use arrow keys to move pointers", 32},
      {{}, "F3", 3, " Use arrow keys to adjust marker", 1},
      {{"F3"}, "F3", 3, " Use arrow keys to adjust marker", 1},
      {{}, ";", 2, " Use arrow keys to move pointers", 32},
      {{"F3"}, "<", 2, " Use arrow keys to move pointers", 32},
      {{}, "=", 3, " Use arrow keys to adjust marker", 1},
  };
  for (const auto& c : cases) {
    test::TestMachine m;
    for (auto k : c.before) m.press(k);
    // Playback takes one key per step, so it consumes the stop key and leaves Home to the editor.
    // There Home tells the modes apart: the marker goes to 1 in mode 3 and stays at 32 in mode 2.
    m.press({"F1", c.stop, "Home"});
    edit_until_keys_run_out(1);
    EXPECT_EQ(inverse_command(m), c.command) << c.before.size() << " " << c.stop;
    EXPECT_EQ(m.text(44, 23, 32), c.help) << c.before.size() << " " << c.stop;
    EXPECT_EQ(library::pattern_table[1].repeat_marker, c.marker_after_home) << c.before.size() << " " << c.stop;
  }
}

TEST(Editor, TempoChangedInPlaybackIsSavedByF4AndLostByEsc) {
  // The character > has the same code as F4's scan code, and playback treats both as the save key.
  for (std::string_view stop : {"F4", ">"}) {
    test::TestMachine m;
    auto& p = library::pattern_table[1];
    p.name = NAMED;
    // F1, then Up during the first step and the save key during the second; the save question follows.
    m.press({"F1", "Up", stop, "y"});
    edit_until_keys_run_out(1);
    EXPECT_EQ(p.tempo, 35) << stop;
    EXPECT_EQ(data_file(), library::format_library(library::pattern_table, library::song_table)) << stop;
    EXPECT_EQ(inverse_command(m), 2) << stop;
    EXPECT_EQ(m.text(55, 20, 20), NAMED);
  }
  test::TestMachine m;
  auto& p = library::pattern_table[1];
  p.name = NAMED;
  // Two Ups raise the tempo from 34 to 36 in playback. The single Esc both stops playback and
  // leaves the editor, which puts 34 back.
  m.press({"F1", "Up", "Up", "Esc"});
  const auto [empty, full] = edit_and_leave(1);
  EXPECT_EQ(p.tempo, 34);
  EXPECT_FALSE(empty);
  EXPECT_EQ(m.text(24, 1, 33), "Directory of Tambix Drum Patterns");
  EXPECT_FALSE(std::filesystem::exists(library::DATA_FILE_NAME));
}

}  // namespace
