// Hand-edited data files made whole on loading: each file loads, saves and shows as described.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "library/data_file.h"
#include "library/load/load.h"
#include "library/records.h"
#include "patterns/directory.h"
#include "song_support.h"
#include "songs/directory.h"
#include "songs/editor.h"
#include "songs/playback.h"
#include "support/data_lines.h"
#include "support/test_machine.h"

namespace {

using test::module_line;
using test::pattern_line;
using test::song_line;
using test::with_lines;

// Pattern and song blocks share these offsets, except that offset 2 of a pattern is its repeat
// marker, written below as a plain 2. Steps begin at offset 4, so pattern_line(3, 4) is step 1 of
// pattern 3.
constexpr int NAME = 1, REPEAT = 2, TEMPO = 3;  // offsets in a block
constexpr int PATTERN_NAME = 1, PATTERN_NUMBER = 2, CYCLES = 3;  // offsets in a module

// Runs a screen on the loaded tables until its scripted keys run out.
void run_until_keys_end(test::TestMachine& tm, std::initializer_list<std::string_view> keys,
                        const std::function<void()>& screen) {
  // The keys are queued first, and the screen throws as soon as it asks for one more. It is
  // therefore cut off where it waits, leaving the display and the tables as the last key left
  // them, ready for the checks. A screen that returns by itself fails the expectation.
  tm.press(keys);
  EXPECT_THROW(screen(), test::KeysExhausted);
}

// These three wrappers take no arguments so that run_until_keys_end can call any of them. They
// work on the same global tables that load_library filled.
void song_directory() { songs::song_directory(library::pattern_table, library::song_table); }
void pattern_directory() { patterns::pattern_directory(library::pattern_table, library::song_table); }
void song_editor() {
  // The editor requires both flags, but the callers here cut it off before it returns, so their
  // values are dropped.
  bool empty = false, full = false;
  songs::song_editor(library::pattern_table, library::song_table, 1, empty, full);
}

// The end of song 1's step list: SONG_REPEAT or SONG_END.
int song_closing_entry() {
  static playback::SongStepList list;
  playback::build_song_step_list(library::song_table[1], library::pattern_table, list);
  // Entries count from 1. The scan has no bound of its own: it relies on build_song_step_list
  // writing one of the two closing codes after the last step.
  int i = 1;
  while (list[i] != playback::SONG_END && list[i] != playback::SONG_REPEAT) ++i;
  return list[i];
}

// A pattern directory cell (22 cells from the cell's first column) or a song directory cell.
std::string cell(test::TestMachine& tm, int slot) { return tm.text(6 + 23 * ((slot - 1) / 16), 3 + (slot - 1) % 16, 22); }

// One round trip: file is written to disk and loaded, saved is compared with the bytes a save then
// produces, and shows checks the screens and tables afterwards on the same machine.
struct Case {
  const char* what;
  std::string file;
  std::string saved;  // what a save right after loading writes
  std::function<void(test::TestMachine&)> shows;
};

TEST(HandEditedFiles, LoadSaveAndShowAsDescribed) {
  // Slots are renumbered with the named ones first, each group keeping its order, and module
  // numbers follow. In the second case the named slots 1, 3, 5 become 1, 2, 3 and the free slots
  // 2, 4 become 4, 5. A module on "C" thus goes from 3 to 2, one on "E" from 5 to 3, and the one
  // on free slot 4 goes to 5.
  const std::vector<Case> cases = {
      {"a file without gaps is saved as it was read",
       with_lines({{pattern_line(1, NAME), "Short"}, {pattern_line(2, NAME), "Second pattern here!"},
                   {pattern_line(3, TEMPO), "12"}, {song_line(1, NAME), "Song"}, {song_line(1, REPEAT), "On"},
                   {module_line(1, 1, PATTERN_NAME), "Second pattern here!"}, {module_line(1, 1, PATTERN_NUMBER), "2"},
                   {module_line(1, 1, CYCLES), "3"}, {module_line(1, 2, PATTERN_NUMBER), "7"}}),
       with_lines({{pattern_line(1, NAME), "Short"}, {pattern_line(2, NAME), "Second pattern here!"},
                   {pattern_line(3, TEMPO), "12"}, {song_line(1, NAME), "Song"}, {song_line(1, REPEAT), "On"},
                   {module_line(1, 1, PATTERN_NAME), "Second pattern here!"}, {module_line(1, 1, PATTERN_NUMBER), "2"},
                   {module_line(1, 1, CYCLES), "3"}, {module_line(1, 2, PATTERN_NUMBER), "7"}}),
       [](test::TestMachine& tm) {
         // Down moves the selection from pattern 1 to pattern 2, whose name then stands on row 20.
         // Its 20 characters after the 9 of "Pattern: " fill the 29 columns read, so a name of
         // full length must not be cut.
         run_until_keys_end(tm, {"Down"}, pattern_directory);
         EXPECT_EQ(cell(tm, 1), " Short                ");
         EXPECT_EQ(tm.text(46, 20, 29), "Pattern: Second pattern here!");
       }},
      {"gaps between named patterns close; modules follow their patterns, free ones too",
       with_lines({{pattern_line(1, NAME), "A"}, {pattern_line(2, TEMPO), "20"}, {pattern_line(3, NAME), "C"},
                   {pattern_line(3, 4), "10"}, {pattern_line(5, NAME), "E"}, {song_line(1, NAME), "S"},
                   {module_line(1, 1, PATTERN_NAME), "C"}, {module_line(1, 1, PATTERN_NUMBER), "3"},
                   {module_line(1, 1, CYCLES), "2"}, {module_line(1, 2, PATTERN_NAME), "E"},
                   {module_line(1, 2, PATTERN_NUMBER), "5"}, {module_line(1, 2, CYCLES), "1"},
                   {module_line(1, 3, PATTERN_NUMBER), "5"}, {module_line(2, 1, PATTERN_NUMBER), "4"}}),
       // The unnamed slots 2 and 4 follow the named ones in their order: slot 2's tempo is now slot 4's.
       with_lines({{pattern_line(1, NAME), "A"}, {pattern_line(2, NAME), "C"}, {pattern_line(2, 4), "10"},
                   {pattern_line(3, NAME), "E"}, {pattern_line(4, TEMPO), "20"}, {song_line(1, NAME), "S"},
                   {module_line(1, 1, PATTERN_NAME), "C"}, {module_line(1, 1, PATTERN_NUMBER), "2"},
                   {module_line(1, 1, CYCLES), "2"}, {module_line(1, 2, PATTERN_NAME), "E"},
                   {module_line(1, 2, PATTERN_NUMBER), "3"}, {module_line(1, 2, CYCLES), "1"},
                   {module_line(1, 3, PATTERN_NUMBER), "3"}, {module_line(2, 1, PATTERN_NUMBER), "5"}}),
       [](test::TestMachine& tm) {
         // Every module plays the pattern it played before.
         EXPECT_EQ(library::pattern_table[library::song_table[1].modules[1].pattern_number].steps[1], 10);
         // The directory lists all three; deleting "A" (no song uses it) leaves "C" and "E" listed.
         run_until_keys_end(tm, {"F3", "y"}, pattern_directory);
         // Loading had put "C" in slot 2 and "E" in slot 3. Deleting slot 1 moves both up by one
         // and must leave the third cell blank over all of its 22 columns.
         EXPECT_EQ(cell(tm, 1), " C                    ");
         EXPECT_EQ(cell(tm, 2), " E                    ");
         EXPECT_EQ(cell(tm, 3), std::string(22, ' '));
         // Deleting a pattern renumbers modules as loading does: "C" went from 3 to 2 on loading
         // and now to 1, "E" from 5 to 3 and now to 2. Without this the modules would play their
         // neighbours' patterns.
         EXPECT_EQ(library::song_table[1].modules[1].pattern_number, 1);
         EXPECT_EQ(library::song_table[1].modules[2].pattern_number, 2);
       }},
      {"gaps between named songs close",
       with_lines({{pattern_line(1, NAME), "P"}, {song_line(2, NAME), "Second"}, {song_line(4, NAME), "Fourth"},
                   {song_line(4, TEMPO), "50"}}),
       with_lines({{pattern_line(1, NAME), "P"}, {song_line(1, NAME), "Second"}, {song_line(2, NAME), "Fourth"},
                   {song_line(2, TEMPO), "50"}}),
       [](test::TestMachine& tm) {
         // End selects the last song, which the directory lists.
         run_until_keys_end(tm, {"End"}, song_directory);
         // Songs 2 and 4 have moved to slots 1 and 2, so End must land on slot 2. If the gaps had
         // stayed, the cells and the selection would disagree about where the last song is.
         EXPECT_EQ(cell(tm, 1), " Second               ");
         EXPECT_EQ(cell(tm, 2), " Fourth               ");
         EXPECT_EQ(tm.text(46, 20, 29), "   Song: Fourth              ");
         // Slot 2 is on row 4, because cells start on row 3. The attribute string counts from 0,
         // so offset 5 is the cell's first column, 6.
         EXPECT_EQ(tm.attrs(4).substr(5, 22), std::string(22, 'I'));
       }},
      {"short names are drawn over their whole field and kept as they are",
       with_lines({{pattern_line(1, NAME), "A long pattern name!"}, {pattern_line(2, NAME), "short"},
                   {song_line(1, NAME), "What is to come"}, {song_line(2, NAME), "lead song"},
                   {module_line(1, 1, PATTERN_NAME), "A long pattern name!"}, {module_line(1, 1, PATTERN_NUMBER), "1"},
                   {module_line(1, 1, CYCLES), "1"}}),
       with_lines({{pattern_line(1, NAME), "A long pattern name!"}, {pattern_line(2, NAME), "short"},
                   {song_line(1, NAME), "What is to come"}, {song_line(2, NAME), "lead song"},
                   {module_line(1, 1, PATTERN_NAME), "A long pattern name!"}, {module_line(1, 1, PATTERN_NUMBER), "1"},
                   {module_line(1, 1, CYCLES), "1"}}),
       [](test::TestMachine& tm) {
         run_until_keys_end(tm, {"Down"}, song_directory);
         // Song 1's longer name was on this line before Down. Comparing the whole row shows that
         // the 15 characters of "What is to come" leave nothing behind the 9 of "lead song".
         EXPECT_EQ(tm.row(20), "                                                Song: lead song                 ");
         EXPECT_EQ(cell(tm, 2), " lead song            ");
         // The highlight must cover all 22 columns of the cell, not just the characters of the
         // short name.
         EXPECT_EQ(tm.attrs(4).substr(5, 22), std::string(22, 'I'));
         // The song editor: module 1 goes from the long pattern name to the short one.
         run_until_keys_end(tm, {"Up"}, song_editor);
         // Up takes module 1 from pattern 1 to pattern 2. The 5 letters of "short" must blank out
         // the rest of the 20-character name drawn there before.
         EXPECT_EQ(tm.text(3, 2, 22), " short                ");
         EXPECT_EQ(tm.text(46, 14, 29), "Pattern: short               ");
         EXPECT_EQ(tm.text(49, 20, 26), "Song: What is to come     ");
         // Padding belongs to the drawing only: the name copied into the module has no trailing
         // blanks, so it still equals the pattern's own name.
         EXPECT_EQ(library::song_table[1].modules[1].pattern_name, "short");
       }},
      {"a module whose number is out of range finds the pattern it names, which then may not be deleted",
       with_lines({{pattern_line(1, NAME), "Alpha"}, {pattern_line(3, NAME), "Beat"}, {song_line(1, NAME), "Song"},
                   {module_line(1, 1, PATTERN_NAME), "Beat"}, {module_line(1, 1, PATTERN_NUMBER), "99"},
                   {module_line(1, 1, CYCLES), "2"}, {module_line(1, 2, PATTERN_NAME), "Gone"},
                   {module_line(1, 2, PATTERN_NUMBER), "-4"}, {module_line(1, 2, CYCLES), "1"},
                   {module_line(1, 3, PATTERN_NAME), "Alpha"}, {module_line(1, 3, PATTERN_NUMBER), "0"},
                   {module_line(1, 3, CYCLES), "3"}}),
       // "Beat" moves up to slot 2 and its module with it; a name that matches nothing is clamped.
       with_lines({{pattern_line(1, NAME), "Alpha"}, {pattern_line(2, NAME), "Beat"}, {song_line(1, NAME), "Song"},
                   {module_line(1, 1, PATTERN_NAME), "Beat"}, {module_line(1, 1, PATTERN_NUMBER), "2"},
                   {module_line(1, 1, CYCLES), "2"}, {module_line(1, 2, PATTERN_NAME), "Gone"},
                   {module_line(1, 2, PATTERN_NUMBER), "1"}, {module_line(1, 2, CYCLES), "1"},
                   {module_line(1, 3, PATTERN_NAME), "Alpha"}, {module_line(1, 3, PATTERN_NUMBER), "1"},
                   {module_line(1, 3, CYCLES), "3"}}),
       [](test::TestMachine& tm) {
         // On loading, 99 is out of range, so "Beat" is looked up by name and the module ends on
         // slot 2, where that pattern now is. Down selects this slot, and the confirmed deletion
         // must be refused because module 1 of song 1 uses it. "Gone" with -4 matches no name and
         // is clamped to 1.
         run_until_keys_end(tm, {"Down", "F3", "y"}, pattern_directory);
         // Refused: still there, after the refusal's two seconds.
         EXPECT_EQ(library::pattern_table[2].name, "Beat");
         // The clock is the test machine's own and started at zero, so an exact 2000 ms means that
         // the refusal was the one thing that waited.
         EXPECT_EQ(tm.clock.position_ns(), 2000 * 1'000'000LL);
       }},
      {"a file cut short after its first pattern: a new song opens with repeat Off",
       [] {
         // File lines count from 1 but the vector from 0, so lines[0] is the name of pattern 1.
         // The same shift explains each "- 1" in the expected file.
         auto lines = test::default_lines();
         lines[0] = "Only";
         // A pattern block is 35 lines: name, marker, tempo and 32 steps. Cutting here keeps
         // pattern 1 whole and drops all that follows, songs included.
         lines.resize(35);
         return test::join(lines);
       }(),
       [] {
         // Past the end integers read 0: markers and tempos are raised to 1, repeat switches read Off.
         auto lines = test::default_lines();
         lines[0] = "Only";
         // Pattern 1 is left out because its marker and tempo were still in the file. The loop
         // over songs starts at 1, since no song line survived the cut.
         for (int p = 2; p <= 48; ++p) lines[pattern_line(p, 2) - 1] = lines[pattern_line(p, TEMPO) - 1] = "1";
         for (int s = 1; s <= 48; ++s) lines[song_line(s, TEMPO) - 1] = "1";
         return test::join(lines);
       }(),
       [](test::TestMachine& tm) {
         // With no keys the editor draws song 1 once and stops at its first wait.
         run_until_keys_end(tm, {}, song_editor);
         EXPECT_EQ(tm.text(37, 2, 7), "─ Off ─");
         // The displayed switch and the step list are checked separately, so a screen saying Off
         // while playback repeats would be caught.
         EXPECT_EQ(song_closing_entry(), playback::SONG_END);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new machine for each case gives it a clock at zero and an empty key queue, so that nothing
    // carries over from the case before.
    test::TestMachine tm;
    {
      // The inner block closes the stream, which flushes the text to disk before load_library
      // reads it. Binary mode keeps line ends untranslated, as the later comparison is byte by
      // byte.
      std::ofstream out(library::DATA_FILE_NAME, std::ios::binary);
      out << c.file;
    }
    library::load_library(library::pattern_table, library::song_table);
    // The save comes before the screens run, because some cases change the tables there, for
    // example by deleting a pattern. The bytes compared are thus the result of loading alone.
    EXPECT_TRUE(library::save_library(library::pattern_table, library::song_table));
    EXPECT_EQ(song_test::data_file_bytes(), c.saved);
    c.shows(tm);
  }
}

TEST(HandEditedFiles, RepeatSwitchIsOnWhenItSaysOn) {
  struct Spelling {
    const char* line;
    bool on;
  };
  // Letter case does not matter, nor do blanks and tabs around the word. Text behind it can: " on
  // more" counts as on but "On x" does not, so comparing just the first word would fail here. An
  // empty line is off.
  const Spelling spellings[] = {
      {"On", true},     {"on", true},    {"ON   ", true},  {"  oN", true},  {"\tOn\t", true}, {" on  more", true},
      {"Off", false},   {"Off  ", false}, {"off", false},  {"", false},     {"On x", false},  {"Onn", false},
      {"O n", false},   {"Offline", false},
  };
  for (const Spelling& s : spellings) {
    // The quotes make leading and trailing blanks visible in a failure message.
    SCOPED_TRACE(std::string("\"") + s.line + "\"");
    test::TestMachine tm;
    {
      std::ofstream out(library::DATA_FILE_NAME, std::ios::binary);
      out << with_lines({{pattern_line(1, NAME), "P"}, {song_line(1, NAME), "S"}, {song_line(1, REPEAT), s.line},
                         {module_line(1, 1, PATTERN_NAME), "P"}, {module_line(1, 1, PATTERN_NUMBER), "1"},
                         {module_line(1, 1, CYCLES), "1"}});
    }
    library::load_library(library::pattern_table, library::song_table);
    EXPECT_TRUE(library::save_library(library::pattern_table, library::song_table));
    // Saving writes one of two spellings whatever was read: "  oN" comes back as "On", and both
    // "Onn" and an empty line come back as "Off".
    EXPECT_EQ(song_test::data_file_bytes(),
              with_lines({{pattern_line(1, NAME), "P"}, {song_line(1, NAME), "S"},
                          {song_line(1, REPEAT), s.on ? "On" : "Off"}, {module_line(1, 1, PATTERN_NAME), "P"},
                          {module_line(1, 1, PATTERN_NUMBER), "1"}, {module_line(1, 1, CYCLES), "1"}}));
    // The editor shows what playback does.
    run_until_keys_end(tm, {}, song_editor);
    // "On" is one letter shorter than "Off", so the border line resumes one column earlier and the
    // fifth column read is "─" instead of a blank.
    EXPECT_EQ(tm.text(38, 2, 5), s.on ? " On ─" : " Off ");
    EXPECT_EQ(song_closing_entry(), s.on ? playback::SONG_REPEAT : playback::SONG_END);
  }
}

}  // namespace
