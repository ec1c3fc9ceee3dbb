// Key-loop tests of the song editor: value keys, field order, modules, repeat, save and leave.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "song_support.h"
#include "songs/editor.h"
#include "support/test_machine.h"

namespace {

using library::pattern_table;
using library::song_table;
using song_test::make_song;
using song_test::name_patterns;
using song_test::padded;
using song_test::run_editor;

// The one inverse field on the ring (rows 2 to 11), as a field number 1..16; 0 if none.
int selected_field(test::TestMachine& tm) {
  // Index m - 1 gives the row of module m: down the left side for 1 to 4, then up the right side
  // for 5 to 8.
  const int rows[8] = {2, 5, 8, 11, 11, 8, 5, 2};
  for (int m = 1; m <= 8; ++m) {
    const std::string a = tm.attrs(rows[m - 1]);
    const int name_column = m <= 4 ? 3 : 48;
    const int cycles_column = m <= 4 ? 29 : 74;
    // A field counts as selected when its full width is inverse, 22 cells for a name or 4 for
    // cycles. The search goes module by module, name first, and returns the first match, so a
    // second inverse field would go unnoticed.
    if (a.substr(name_column - 1, 22) == std::string(22, 'I')) return m;
    if (a.substr(cycles_column - 1, 4) == std::string(4, 'I')) return m + 8;
  }
  return 0;
}

// Flattens the modules to (pattern number, cycles) pairs, with module 1 first, so that a whole
// song compares in one line. A free module gives {0, 0}. Pattern names are left out and need their
// own check.
std::vector<std::pair<int, int>> modules_of(const library::SongRecord& song) {
  std::vector<std::pair<int, int>> out;
  for (const auto& m : song.modules) out.emplace_back(m.pattern_number, m.cycles);
  return out;
}

// These lines are 20 and 23 screen cells long. The rule characters take several bytes each, so
// size() would give a larger number than the cell count passed to text.
const std::string INS_LINE = "Ins───────Add module";
const std::string DEL_LINE = "Del───────Delete module";

TEST(SongEditor, PatternNumbersWrapOverTheNamedPatternsOnly) {
  struct Case {
    int patterns, start;
    std::string_view key;
    int expected;
  };
  // Stepping past either end wraps to the other: with 3 named patterns, Up from 3 gives 1 and Down
  // from 1 gives 3. With a single pattern both keys stay on 1.
  const Case cases[] = {
      {3, 3, "Up", 1},     {3, 1, "Down", 3},  {3, 2, "Right", 3}, {3, 2, "Left", 1},
      {48, 48, "Up", 1},   {48, 1, "Down", 48}, {48, 20, "Up", 21}, {3, 2, "End", 3},
      {3, 3, "Home", 1},   {1, 1, "Up", 1},     {1, 1, "Down", 1},
  };
  for (const Case& c : cases) {
    test::TestMachine tm;
    name_patterns(c.patterns);
    make_song(1, "Song", {{c.start, 4}});
    run_editor(tm, {c.key});
    const library::ModuleRecord& m = song_table[1].modules[1];
    EXPECT_EQ(m.pattern_number, c.expected) << c.patterns << " " << c.start << " " << c.key;
    // The number and the copied name have to change together, on the record and in both places on
    // screen.
    EXPECT_EQ(m.pattern_name, library::pattern_table[c.expected].name);
    EXPECT_EQ(m.cycles, 4);
    // The name field is a blank, the 20-cell name and another blank: 22 cells.
    EXPECT_EQ(tm.text(3, 2, 22), std::string(" ").append(library::pattern_table[c.expected].name.view()).append(" "));
    EXPECT_EQ(tm.text(55, 14, 20), library::pattern_table[c.expected].name.str());
    EXPECT_EQ(selected_field(tm), 1);
  }
}

TEST(SongEditor, CyclesStayWithin1To99) {
  struct Case {
    int start;
    std::string_view key;
    int expected;
    std::string field;
  };
  // Cycles stop at their limits where pattern numbers wrap: Up at 99 stays 99 and Down at 1 stays
  // 1. Right from 9 and Left from 10 cross between one and two digits, which tests the alignment.
  const Case cases[] = {
      {99, "Up", 99, " 99 "}, {1, "Down", 1, "  1 "}, {5, "End", 99, " 99 "},
      {50, "Home", 1, "  1 "}, {9, "Right", 10, " 10 "}, {10, "Left", 9, "  9 "},
  };
  for (const Case& c : cases) {
    test::TestMachine tm;
    name_patterns(2);
    make_song(1, "Song", {{2, c.start}});
    // The editor opens on field 1, so one RETURN is needed to reach field 9, the cycles of module
    // 1.
    run_editor(tm, {"RETURN", c.key});
    EXPECT_EQ(song_table[1].modules[1].cycles, c.expected) << c.start << " " << c.key;
    EXPECT_EQ(song_table[1].modules[1].pattern_number, 2);
    EXPECT_EQ(tm.text(29, 2, 4), c.field);
    // The information line shows the number from the left with blanks behind it. Going from 10 to
    // 9, the blank has to erase the old second digit.
    EXPECT_EQ(tm.text(55, 15, 4), std::to_string(c.expected) + (c.expected < 10 ? "   " : "  "));
    EXPECT_EQ(selected_field(tm), 9);
  }
}

TEST(SongEditor, ValueKeysOnAFreeModuleChangeNothing) {
  test::TestMachine tm;
  name_patterns(3);
  make_song(1, "Song", {{1, 1}});
  // This is a copy, not a reference, so it keeps the state from before the editor runs.
  const library::SongRecord before = song_table[1];
  // Fields 1, 9, 2 (free), then 10 (free).
  run_editor(tm, {"RETURN", "RETURN", "Up", "End", "Home", "RETURN", "Up", "End"});
  EXPECT_EQ(song_table[1], before);
  EXPECT_EQ(tm.text(3, 5, 22), std::string(22, ' '));
  EXPECT_EQ(tm.text(29, 5, 4), "    ");
  // Field 10 is the cycles field of module 2: value keys on a free module leave the selection
  // where it was.
  EXPECT_EQ(selected_field(tm), 10);
}

TEST(SongEditor, ReturnVisitsNameThenCyclesModuleByModule) {
  std::vector<int> visited;
  // The selection can be read once the keys have run out, so each number of presses gets a run of
  // its own. After 16 presses the selection is back on field 1.
  for (int presses = 0; presses <= 16; ++presses) {
    test::TestMachine t;
    name_patterns(1);
    // Two modules are in use and six are free; RETURN stops on the free ones too.
    make_song(1, "Song", {{1, 1}, {1, 2}});
    for (int i = 0; i < presses; ++i) t.press("RETURN");
    run_editor(t, {});
    visited.push_back(selected_field(t));
  }
  EXPECT_EQ(visited, (std::vector<int>{1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 8, 16, 1}));
}

TEST(SongEditor, InsertInTheMiddleOnAFreeModuleAndWithEightModules) {
  // The selected column is a field number as returned by selected_field. After an insert it is the
  // name field of the new module, even when Insert was pressed on a cycles field.
  struct Case {
    const char* label;
    int modules_in_use;
    int returns;  // RETURN presses before Insert, from field 1
    std::vector<std::pair<int, int>> expected;
    int selected;
    bool ins_line;
  };
  // Song modules are pattern 2, 3, 2, 3, ... with cycles 11, 12, 13, ...
  const Case cases[] = {
      {"middle name field", 5, 4, {{2, 11}, {3, 12}, {1, 1}, {2, 13}, {3, 14}, {2, 15}, {0, 0}, {0, 0}}, 3, true},
      {"middle cycles field", 5, 5, {{2, 11}, {3, 12}, {1, 1}, {2, 13}, {3, 14}, {2, 15}, {0, 0}, {0, 0}}, 3, true},
      {"free module", 2, 8, {{2, 11}, {3, 12}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 3, true},
      {"eighth module", 7, 0, {{1, 1}, {2, 11}, {3, 12}, {2, 13}, {3, 14}, {2, 15}, {3, 16}, {2, 17}}, 1, false},
      {"all eight in use", 8, 4,
       {{2, 11}, {3, 12}, {2, 13}, {3, 14}, {2, 15}, {3, 16}, {2, 17}, {3, 18}}, 3, true},
  };
  for (const Case& c : cases) {
    test::TestMachine tm;
    name_patterns(3);
    // The song starts without modules and is filled in place through the reference.
    library::SongRecord& song = make_song(1, "Song", {});
    for (int m = 1; m <= c.modules_in_use; ++m) {
      // Pattern 1 is kept out of the song because an inserted module is pattern 1 for 1 cycle, and
      // so stands out. The cycles 10 + m differ for each module, which shows where it has moved
      // to.
      song.modules[m].pattern_number = static_cast<std::int16_t>(m % 2 ? 2 : 3);
      song.modules[m].pattern_name = library::pattern_table[song.modules[m].pattern_number].name;
      song.modules[m].cycles = static_cast<std::int16_t>(10 + m);
    }
    // From field 1, 4 presses lead to field 3 and 5 to field 11, both module 3. 8 presses lead to
    // field 5, a free module when two are in use; the new module then goes to 3, directly behind
    // the last one used.
    for (int i = 0; i < c.returns; ++i) tm.press("RETURN");
    run_editor(tm, {"Insert"});
    EXPECT_EQ(modules_of(song_table[1]), c.expected) << c.label;
    EXPECT_EQ(selected_field(tm), c.selected) << c.label;
    // Comparing with the flag checks both outcomes. The line goes when an insert fills the eighth
    // module; in the last case Insert changes nothing and the line stays.
    EXPECT_EQ(tm.text(10, 14, 20) == INS_LINE, c.ins_line) << c.label;
    EXPECT_EQ(tm.text(10, 15, 23), DEL_LINE) << c.label;
    if (!c.ins_line) {
      EXPECT_EQ(tm.text(10, 14, 22), std::string(22, ' '));
    }
    // The new module's fields on screen.
    if (c.modules_in_use < 8) {
      EXPECT_EQ(tm.text(55, 14, 20), "Beat 1              ") << c.label;
      EXPECT_EQ(tm.text(55, 15, 3), "1  ") << c.label;
    }
  }
}

TEST(SongEditor, DeleteModules) {
  test::TestMachine tm;
  name_patterns(3);
  make_song(1, "Song", {{1, 5}, {2, 6}, {3, 7}});
  run_editor(tm, {"RETURN", "RETURN", "Delete"});  // field 2: module 2
  // Module 3 moves up into the gap, and the place it leaves becomes free.
  EXPECT_EQ(modules_of(song_table[1]),
            (std::vector<std::pair<int, int>>{{1, 5}, {3, 7}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}));
  // modules_of does not carry names, so the cleared name of the vacated module is checked here.
  EXPECT_TRUE(song_table[1].modules[3].pattern_name.empty());
  // The selection stays on field 2, which now shows the module that moved up.
  EXPECT_EQ(selected_field(tm), 2);
  EXPECT_EQ(tm.text(3, 5, 22), " Beat 3               ");
  EXPECT_EQ(tm.text(3, 8, 22), std::string(22, ' '));
  EXPECT_EQ(tm.text(29, 8, 4), "    ");
  EXPECT_EQ(tm.text(10, 14, 20), INS_LINE);
  EXPECT_EQ(tm.text(10, 15, 23), DEL_LINE);
  EXPECT_EQ(tm.attrs(14).substr(9, 4), "HHHN");
}

TEST(SongEditor, DeletingTheOnlyModuleRemovesTheDelLineAndDisablesPlay) {
  test::TestMachine tm;
  name_patterns(1);
  make_song(1, "Song", {{1, 3}});
  // The second Delete finds no module left, and F1 must not send anything to the sound sink.
  run_editor(tm, {"Delete", "Delete", "F1"});
  EXPECT_FALSE(song_table[1].modules[1].in_use());
  // 25 blanks cover the full width of the 23-cell line.
  EXPECT_EQ(tm.text(10, 15, 25), std::string(25, ' '));
  EXPECT_EQ(tm.text(10, 14, 20), INS_LINE);
  EXPECT_TRUE(tm.sink.requests.empty());
  EXPECT_EQ(tm.text(2, 15, 6), "      ");
  EXPECT_EQ(tm.attrs(21).substr(7, 31), std::string(31, 'I'));
  // Insert brings module 1 back as pattern 1 for 1 cycle.
  test::TestMachine t2;
  name_patterns(2);
  make_song(1, "Song", {{2, 3}});
  // RETURN moves to the cycles field first, so the last check also shows Insert returning to the
  // name field. The song began as pattern 2 for 3 cycles, so 1 and 1 can come only from the
  // insert.
  run_editor(t2, {"Delete", "RETURN", "Insert"});
  EXPECT_EQ(song_table[1].modules[1].pattern_number, 1);
  EXPECT_EQ(song_table[1].modules[1].cycles, 1);
  EXPECT_EQ(selected_field(t2), 1);
}

TEST(SongEditor, F3TogglesTheRepeatSwitchAndTwiceRestoresIt) {
  test::TestMachine opened;
  name_patterns(1);
  make_song(1, "Song", {{1, 1}});
  run_editor(opened, {});
  // Kept as the reference for the run that presses F3 twice.
  const std::string screen = opened.dump();

  test::TestMachine tm;
  name_patterns(1);
  // The song is made afresh for each run, since the run before may have left its repeat switch
  // changed.
  make_song(1, "Song", {{1, 1}});
  run_editor(tm, {"F3"});
  EXPECT_EQ(song_table[1].repeat_switch, "On");
  EXPECT_EQ(tm.text(34, 2, 13), "├─── On ────┤");
  EXPECT_EQ(tm.attrs(2).substr(33, 13), "NNNNIIIINNNNN");
  EXPECT_EQ(tm.attrs(21).substr(7, 31), std::string(31, 'I'));
  EXPECT_EQ(tm.text(44, 23, 33), " Press RETURN to change fields   ");

  test::TestMachine twice;
  name_patterns(1);
  make_song(1, "Song", {{1, 1}});
  run_editor(twice, {"F3", "F3"});
  EXPECT_EQ(song_table[1].repeat_switch, "Off");
  EXPECT_EQ(twice.dump(), screen);
  // The colours are compared row by row as well as the text.
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(twice.attrs(r), opened.attrs(r)) << r;
}

TEST(SongEditor, RenamedPatternShownOnOpening) {
  test::TestMachine tm;
  name_patterns(3);
  library::SongRecord& song = make_song(1, "Song", {{1, 1}, {3, 2}});
  // The table entry is renamed after make_song has filled the module, so the module's copy is out
  // of date. The next line confirms that before the editor opens.
  library::pattern_table[3].name = padded("Renamed");
  EXPECT_NE(song.modules[2].pattern_name, library::pattern_table[3].name);
  run_editor(tm, {});
  // Opening refreshes the copy from the pattern table; the module's number is what ties it to the
  // pattern.
  EXPECT_EQ(song_table[1].modules[2].pattern_name, padded("Renamed"));
  EXPECT_EQ(tm.text(3, 5, 22), " Renamed              ");
}

TEST(SongEditor, SavingANewSongAsksForItsName) {
  test::TestMachine asked;
  name_patterns(2);
  // The song slot is left unfilled here, so the editor opens it as a new song.
  run_editor(asked, {"Up", "F4"});
  EXPECT_EQ(asked.text(44, 23, 32), " Save song to disk?     Yes   No");
  // Columns 67 to 71 hold " Yes ", which is selected from the start. That is why a plain RETURN
  // accepts in the second half.
  EXPECT_EQ(asked.attrs(23).substr(66, 5), "IIIII");
  // While the question is open the inverse menu line is row 23 (F4), no longer row 21 (F2).
  EXPECT_EQ(asked.attrs(23).substr(7, 31), std::string(31, 'I'));

  test::TestMachine tm;
  name_patterns(2);
  tm.press({"Up", "F4", "RETURN"});
  // The carriage return ends the name entry; without it the keys would run out inside the field.
  tm.type("Groove\r");
  run_editor(tm, {});
  EXPECT_EQ(song_table[1].name, padded("Groove"));
  EXPECT_EQ(song_table[1].modules[1].pattern_number, 2);
  EXPECT_EQ(tm.text(55, 20, 20), "Groove              ");
  EXPECT_EQ(tm.text(44, 23, 33), " Press RETURN to change fields   ");
  EXPECT_EQ(tm.attrs(21).substr(7, 31), std::string(31, 'I'));
  EXPECT_TRUE(song_test::data_file_matches_tables());

  // Leaving keeps what was saved: module 1 on pattern 2.
  tm.press({"Up", "Esc"});
  // The flag starts as the opposite of the expected value, so the check fails if the editor leaves
  // it untouched.
  bool empty = true, full = true;
  songs::song_editor(pattern_table, song_table, 1, empty, full);
  // With two patterns, Up had wrapped the module from 2 to 1; Esc brings back the saved 2.
  EXPECT_EQ(song_table[1].modules[1].pattern_number, 2);
  EXPECT_FALSE(empty);
  // Esc leads to the song directory, which lists the new name in its first cell.
  EXPECT_EQ(tm.text(6, 3, 22), " Groove               ");
}

TEST(SongEditor, NameFieldOfANewSongSave) {
  test::TestMachine tm;
  name_patterns(1);
  tm.press({"F4", "y"});
  // There is no carriage return, so the keys run out while the name is still being typed.
  tm.type("Ab");
  // The call ends by throwing, so neither flag is read afterwards.
  bool empty, full;
  EXPECT_THROW(songs::song_editor(pattern_table, song_table, 1, empty, full), test::KeysExhausted);
  EXPECT_EQ(tm.text(44, 23, 22), "      Enter song name:");
  EXPECT_EQ(tm.text(50, 24, 21), "Ab                   ");
  EXPECT_EQ(tm.attrs(24).substr(49, 2), "HH");
  // The typed letters are on screen but reach the record only when the entry is completed.
  EXPECT_TRUE(song_table[1].name.empty());
}

TEST(SongEditor, SavingANamedSongAsksNoName) {
  test::TestMachine tm;
  name_patterns(1);
  make_song(1, "Song", {{1, 1}});
  run_editor(tm, {"End", "F4", "Y"});  // End on a name field with one pattern: pattern 1
  EXPECT_EQ(song_table[1].name, padded("Song"));
  EXPECT_TRUE(std::ifstream(library::DATA_FILE_NAME).good());
  // The normal prompt is back straight after the answer, with no question for a name in between.
  EXPECT_EQ(tm.text(44, 23, 33), " Press RETURN to change fields   ");
  EXPECT_EQ(tm.text(55, 20, 20), "Song                ");
}

TEST(SongEditor, EscDiscardsChangesSinceTheLastSave) {
  test::TestMachine tm;
  name_patterns(3);
  make_song(1, "Song", {{1, 4}, {2, 5}});
  make_song(2, "Other", {{3, 1}});
  const library::SongRecord before = song_table[1];
  // Answering no saves nothing either.
  tm.press({"RETURN", "Up", "Insert", "F3", "F4", "n", "Delete", "Esc"});
  bool empty = true, full = true;
  songs::song_editor(pattern_table, song_table, 1, empty, full);
  EXPECT_EQ(song_table[1], before);
  // Answering "n" must not have created the data file.
  EXPECT_FALSE(std::ifstream(library::DATA_FILE_NAME).good());
  EXPECT_FALSE(empty);
  EXPECT_FALSE(full);
  EXPECT_EQ(tm.row(1).substr(27, 25), "Directory of Tambix Songs");
  // The directory shows song 2 in the second row of cells.
  EXPECT_EQ(tm.text(6, 4, 22), " Other                ");
}

TEST(SongEditor, NewSongLeftUnsavedStaysUnnamed) {
  test::TestMachine tm;
  name_patterns(1);
  // RETURN and End raise the cycles to 99, so there is an edit to throw away besides the module a
  // new song opens with.
  tm.press({"RETURN", "End", "Esc"});
  bool empty = false, full = true;
  songs::song_editor(pattern_table, song_table, 1, empty, full);
  // The whole record has to be empty again, including that first module.
  EXPECT_EQ(song_table[1], library::EMPTY_SONG);
  EXPECT_TRUE(empty);
  EXPECT_FALSE(full);
  EXPECT_EQ(tm.text(43, 23, 34), "        No songs on record        ");
}

}  // namespace
