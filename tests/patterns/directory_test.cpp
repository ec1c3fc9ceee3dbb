// The pattern directory: the screen's panels and its key loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library/data_file.h"
#include "patterns/directory.h"
#include "platform/machine/machine.h"
#include "screen_rows.h"
#include "support/test_machine.h"

namespace {

using test::attrs_of;
using test::repeated;
using test::row_of;

// A line character takes several bytes in UTF-8, so these strings are built by repeating text, not
// a char. The lengths are in screen cells: 22 for a column of the grid, 34 for the inside of the
// help box. The leaders of 8 and 7 end alike, since 12 + 8 and 13 + 7 both put the caption at
// column 20.
const std::string R22 = repeated("─", 22);
const std::string R34 = repeated("─", 34);
const std::string R8 = repeated("─", 8);
const std::string R7 = repeated("─", 7);
const std::string BOX_TOP = "┌" + R34 + "┐";
const std::string BOX_BOTTOM = "└" + R34 + "┘";

// Returns the saved file's bytes for comparison with format_library; a file that can't be opened
// reads as empty.
std::string data_file() {
  std::ifstream in(library::DATA_FILE_NAME, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Pads to the 20 cells of a name, since trailing blanks count when names are compared. For k = 7,
// "Pattern 7" has 9 characters and gets 11 blanks.
std::string name_of(int k) {
  std::string n = "Pattern " + std::to_string(k);
  return n + std::string(20 - n.size(), ' ');
}

// Writes to the global table and leaves the slots after count alone. Cases with 5 names follow
// cases with 48 and expect the rest unnamed, so construct the TestMachine first and name the
// patterns after it.
void name_patterns(int count) {
  for (int k = 1; k <= count; ++k) library::pattern_table[k].name = name_of(k);
}

// The row a cell of column col (0, 1, 2) and row r shows, given the names shown in each column.
std::string grid_row(const std::string& left, const std::string& middle, const std::string& right) {
  // The borders stand 23 cells apart, at 5, 28, 51 and 74, and a name starts two cells after its
  // border.
  return row_of({{5, "│"}, {7, left}, {28, "│"}, {30, middle}, {51, "│"}, {53, right}, {74, "│"}});
}

TEST(DirectoryScreen, NormalLibraryWholeScreen) {
  test::TestMachine m;
  name_patterns(18);
  // A named slot after an unnamed one is not shown.
  library::pattern_table[40].name = name_of(40);
  // Both flags start as true, so the checks below fail unless the drawing sets them to false.
  bool empty = true, full = true;
  patterns::draw_pattern_directory(library::pattern_table, empty, full);
  EXPECT_FALSE(empty);
  EXPECT_FALSE(full);

  std::vector<std::string> want;
  want.push_back(row_of({{5, "                   Directory of Tambix Drum Patterns                  "}}));
  want.push_back(row_of({{5, "┌" + R22 + "┬" + R22 + "┬" + R22 + "┐"}}));
  for (int r = 3; r <= 18; ++r) {
    // Slot 1 is on screen row 3 and a column holds 16 slots. With 18 names, slots 17 and 18 appear
    // in the middle column on rows 3 and 4.
    const int k = r - 2;
    want.push_back(grid_row(name_of(k), k + 16 <= 18 ? name_of(k + 16) : "", ""));
  }
  want.push_back(row_of({{5, "└" + R22 + "┴" + R22 + "┴" + R22 + "┘"}}));
  want.push_back(row_of({{46, "Pattern:"}}));
  want.push_back(row_of({{10, "F1"}, {12, R8}, {20, "Play/edit pattern"}}));
  want.push_back(row_of({{10, "F2"}, {12, R8}, {20, "Rename"}, {42, BOX_TOP}}));
  want.push_back(row_of({{10, "F3"}, {12, R8}, {20, "Delete"}, {42, "│ Use arrow keys to select pattern │"}}));
  want.push_back(row_of({{10, "Esc"}, {13, R7}, {20, "Previous screen"}, {42, BOX_BOTTOM}}));
  want.push_back(row_of({}));
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(m.row(r), want[r - 1]) << "row " << r;

  // An entry gives start column, length and attribute letter. The title bar covers columns 5 to
  // 74, the width of the grid.
  EXPECT_EQ(m.attrs(1), attrs_of({{5, 70, 'I'}}));
  for (int r = 2; r <= 20; ++r) EXPECT_EQ(m.attrs(r), attrs_of({})) << "row " << r;
  EXPECT_EQ(m.attrs(21), attrs_of({{10, 2, 'H'}}));
  EXPECT_EQ(m.attrs(22), attrs_of({{10, 2, 'H'}}));
  // The ten cells from column 48 are the words "arrow keys" in the help box.
  EXPECT_EQ(m.attrs(23), attrs_of({{10, 2, 'H'}, {48, 10, 'H'}}));
  EXPECT_EQ(m.attrs(24), attrs_of({{10, 3, 'H'}}));
  // The drawing reaches the bottom of the screen, so a line end too many would scroll the picture
  // up.
  EXPECT_EQ(m.screen().scroll_count(), 0);
  EXPECT_EQ(m.screen().colours(), platform::Attribute{});
}

TEST(DirectoryScreen, EmptyAndFullPanels) {
  const struct {
    int named;
    bool empty, full;
    std::vector<std::string> rows;  // rows 20 to 24
  } cases[] = {
      {0,
       true,
       false,
       {row_of({}), row_of({{10, "F1"}, {12, R8}, {20, "Create new pattern"}, {42, BOX_TOP}}),
        row_of({{42, "│    No drum patterns on record    │"}}), row_of({{42, BOX_BOTTOM}}),
        row_of({{10, "Esc"}, {13, R7}, {20, "Previous screen"}})}},
      {48,
       false,
       true,
       {row_of({{46, "Pattern:"}}), row_of({{10, "F1"}, {12, R8}, {20, "Play/edit pattern"}, {42, BOX_TOP}}),
        row_of({{10, "F2"}, {12, R8}, {20, "Rename"}, {42, "│          DIRECTORY FULL          │"}}),
        row_of({{10, "F3"}, {12, R8}, {20, "Delete"}, {42, "│ Use arrow keys to select pattern │"}}),
        row_of({{10, "Esc"}, {13, R7}, {20, "Previous screen"}, {42, BOX_BOTTOM}})}},
  };
  for (const auto& c : cases) {
    test::TestMachine m;
    name_patterns(c.named);
    // The flags start as the opposite of what the case expects, so a flag left unwritten shows up.
    bool empty = !c.empty, full = !c.full;
    patterns::draw_pattern_directory(library::pattern_table, empty, full);
    EXPECT_EQ(empty, c.empty);
    EXPECT_EQ(full, c.full);
    for (int r = 20; r <= 24; ++r) EXPECT_EQ(m.row(r), c.rows[r - 20]) << c.named << " named, row " << r;
    // The empty directory has no help on the arrow keys, so the row with F1 is checked there
    // instead.
    EXPECT_EQ(m.attrs(c.empty ? 21 : 23), c.empty ? attrs_of({{10, 2, 'H'}}) : attrs_of({{10, 2, 'H'}, {48, 10, 'H'}}));
    EXPECT_EQ(m.screen().scroll_count(), 0);
  }
}

// The slot whose 22-cell bar is inverse, 0 if none.
int selected_slot(const test::TestMachine& m) {
  // Becomes -1 for good once a second bar is found, so a bar left behind by a move fails the
  // comparison with any slot.
  int found = 0;
  for (int slot = 1; slot <= 48; ++slot) {
    // Slot 20: 19 / 16 = 1 gives column 29 and 19 % 16 = 3 gives row 6.
    const int column = 6 + 23 * ((slot - 1) / 16), row = 3 + (slot - 1) % 16;
    if (m.attrs(row).substr(static_cast<std::size_t>(column - 1), 22) == std::string(22, 'I'))
      found = found == 0 ? slot : -1;
  }
  return found;
}

TEST(DirectoryLoop, MovementOverTheThreeColumns) {
  // Right and Left move by 16 slots, Up and Down by one, across column ends too: 16 times Down
  // leads from 1 to 17, and Up from 33 to 32. A move past the table is ignored, as the third Right
  // at 33. End goes to the last named slot, 5 of 5, and Down may go on from there to the unnamed
  // slot 6.
  const struct {
    int named;
    std::vector<std::string_view> keys;
    int selected;
  } cases[] = {
      {48, {}, 1},
      {48, {"Up"}, 1},
      {48, {"Left"}, 1},
      {48, {"End", "Down"}, 48},
      {48, {"End", "Right"}, 48},
      {48, {"Right", "Right", "Right"}, 33},
      {48, {"Right", "Down", "Left"}, 2},
      {48, {"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down",
            "Down", "Down", "Down", "Down"}, 17},
      {48, {"Right", "Right", "Up"}, 32},
      {48, {"End", "Home"}, 1},
      {5, {"End"}, 5},
      {5, {"End", "Down"}, 6},
  };
  for (const auto& c : cases) {
    test::TestMachine m;
    name_patterns(c.named);
    for (auto k : c.keys) m.press(k);
    // The keys are queued before the loop starts. When they run out the machine throws, which ends
    // the loop without Esc and leaves the screen as the last key made it.
    EXPECT_THROW(patterns::pattern_directory(library::pattern_table, library::song_table), test::KeysExhausted);
    EXPECT_EQ(selected_slot(m), c.selected) << c.named << " named, " << c.keys.size() << " keys";
    const std::string shown = c.selected <= c.named ? name_of(c.selected) : "New Pattern         ";
    EXPECT_EQ(m.text(46, 20, 29), "Pattern: " + shown) << c.keys.size() << " keys";
    // The string counts from 0, so index 54 is column 55, where the name after "Pattern: " begins.
    EXPECT_EQ(m.attrs(20).substr(54, 20), std::string(20, 'H'));
  }
  // An unnamed slot shows an empty bar.
  test::TestMachine m;
  name_patterns(5);
  m.press({"End", "Down"});
  EXPECT_THROW(patterns::pattern_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(m.text(6, 8, 22), std::string(22, ' '));
  // Slot 5 on row 7 has lost the bar but keeps its text, while slot 6 on row 8 is blank.
  EXPECT_EQ(m.text(6, 7, 22), " " + name_of(5) + " ");
  EXPECT_EQ(m.attrs(7).substr(5, 22), std::string(22, 'N'));
}

TEST(DirectoryLoop, EmptyLibraryTakesOnlyF1AndEsc) {
  test::TestMachine m;
  // With no pattern named none of these keys has an effect; they are used up and the panel stays
  // as it was.
  m.press({"Down", "Right", "End", "Home", "F2", "F3", "RETURN"});
  EXPECT_THROW(patterns::pattern_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(selected_slot(m), 0);
  EXPECT_EQ(m.text(43, 22, 34), "    No drum patterns on record    ");
  EXPECT_EQ(m.screen().cursor_column(), 1);
  EXPECT_EQ(m.screen().cursor_row(), 1);

  // An ignored key leaves no command behind for the Esc that follows it.
  for (std::string_view ignored : {"Down", "Right", "End"}) {
    test::TestMachine e;
    e.press({ignored, "Esc"});
    // Here Esc ends the loop by a normal return. If it weren't taken, the exhausted keys would
    // throw and fail the test.
    patterns::pattern_directory(library::pattern_table, library::song_table);
    EXPECT_EQ(selected_slot(e), 0) << ignored;
    EXPECT_EQ(e.row(20), row_of({})) << ignored;
  }

  test::TestMachine n;
  // F1 opens the editor on a new pattern, RETURN programs a step, F4 saves and y confirms. The
  // name is then typed, ended by a carriage return; the first Esc leaves the editor and the second
  // the directory.
  n.press({"F1", "RETURN", "F4", "y"});
  n.type("First\r");
  n.press({"Esc", "Esc"});
  patterns::pattern_directory(library::pattern_table, library::song_table);
  EXPECT_EQ(library::pattern_table[1].name, "First               ");
  EXPECT_EQ(selected_slot(n), 1);
  EXPECT_EQ(n.text(55, 20, 20), "First               ");
}

TEST(DirectoryLoop, F1OnAnUnnamedSlotCreatesInTheFirstUnnamedSlot) {
  test::TestMachine m;
  name_patterns(5);
  // Slot 20 highlighted; the new pattern goes to slot 6.
  m.press({"Right", "Down", "Down", "Down", "F1", "RETURN", "F4", "RETURN"});
  m.type("Sixth\r");
  m.press({"Esc", "Esc"});
  patterns::pattern_directory(library::pattern_table, library::song_table);
  EXPECT_EQ(library::pattern_table[6].name, "Sixth               ");
  // An empty pattern has 1 here, so 10 shows that the step programmed in the editor was stored
  // along with the name.
  EXPECT_EQ(library::pattern_table[6].steps[1], 10);
  EXPECT_TRUE(library::pattern_table[20].name.empty());
  // The selection follows the new pattern from slot 20 to slot 6.
  EXPECT_EQ(selected_slot(m), 6);

  // Leaving a new pattern unsaved keeps its slot unnamed, selected with an empty bar.
  test::TestMachine n;
  name_patterns(5);
  // The keys highlight slot 7, but the new pattern belongs to slot 6. The one Esc leaves the
  // editor alone, so the directory loop is running again when the keys end.
  n.press({"End", "Down", "Down", "F1", "RETURN", "Esc"});
  EXPECT_THROW(patterns::pattern_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(library::pattern_table[6], library::EMPTY_PATTERN);
  EXPECT_EQ(selected_slot(n), 6);
  EXPECT_EQ(n.text(55, 20, 20), "New Pattern         ");
}

TEST(DirectoryLoop, RenameReachesEveryModuleHoldingTheSlot) {
  test::TestMachine m;
  name_patterns(3);
  auto& songs = library::song_table;
  songs[1].name = "Song                ";
  // The fields are pattern name, pattern number and cycles.
  songs[1].modules[1] = {library::Name(name_of(2)), 2, 4};
  songs[1].modules[2] = {library::Name(name_of(3)), 3, 1};
  // An unnamed song and a module out of use are renamed too: only the number counts.
  songs[30].modules[8] = {library::Name("stale"), 2, 0};
  // Esc and R are no answers to the question and are passed over; RETURN counts as yes.
  m.press({"Down", "F2", "Esc", "R", "RETURN"});
  m.type("Renamed\r");
  m.press("F2");  // on a named slot, then answered no
  m.press("n");
  EXPECT_THROW(patterns::pattern_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  const std::string renamed = "Renamed             ";
  EXPECT_EQ(library::pattern_table[2].name, renamed);
  EXPECT_EQ(songs[1].modules[1].pattern_name, renamed);
  EXPECT_EQ(songs[30].modules[8].pattern_name, renamed);
  EXPECT_EQ(songs[1].modules[2].pattern_name, name_of(3));
  EXPECT_EQ(m.text(6, 4, 22), " " + renamed + " ");
  EXPECT_EQ(m.text(55, 20, 20), renamed);
  // After the answer no, the F2 row and the help box must look as they did before the question.
  EXPECT_EQ(m.row(22), row_of({{10, "F2"}, {12, R8}, {20, "Rename"}, {42, BOX_TOP}}));
  EXPECT_EQ(m.attrs(22), attrs_of({{10, 2, 'H'}}));
  EXPECT_EQ(m.text(42, 23, 36), "│ Use arrow keys to select pattern │");
  // The rename is saved at once, without leaving the directory: the file equals the tables as they
  // now stand.
  EXPECT_EQ(data_file(), library::format_library(library::pattern_table, songs));
}

TEST(DirectoryLoop, DeletionOfAnEmployedPatternIsRefused) {
  test::TestMachine m;
  // The refusal is gone again when the loop ends, so the frames have to be recorded while it runs.
  test::FrameRecorder frames(m);
  name_patterns(3);
  auto& songs = library::song_table;
  songs[5].name = "Song                ";
  // The module bears another name and has 0 cycles. Its number 2 in a named song is enough to
  // block the deletion.
  songs[5].modules[3] = {library::Name("other name"), 2, 0};
  // A copy of the whole table, to show that the refusal changes no record.
  const library::PatternTable before = library::pattern_table;
  m.press({"Down", "F3", "Esc", "y"});
  EXPECT_THROW(patterns::pattern_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(library::pattern_table, before);
  EXPECT_FALSE(std::filesystem::exists(library::DATA_FILE_NAME));
  // The test clock stands at exactly the 2000 ms of the message, so nothing else in this run has
  // waited.
  EXPECT_EQ(m.clock.position_ns(), 2000 * 1'000'000LL);
  // During the 2000 ms wait the refusal shows below and inside the help box.
  bool shown = false;
  // The rows count from 0 here: 24 is screen row 25 and 22 is row 23. Row 25 is blank before the
  // message, so its offset 42 means column 43. Row 23 has line characters of several bytes before
  // the text, so there the position isn't compared. A time of 0 means the frame was shown before
  // the wait passed.
  for (const auto& f : frames.frames)
    if (f.rows[24].find(" Pattern employed by song module  ") == 42 &&
        f.rows[22].find("      Operation cancelled       ") != std::string::npos && f.at_ns == 0)
      shown = true;
  EXPECT_TRUE(shown);
  EXPECT_EQ(m.row(25), row_of({}));
  EXPECT_EQ(m.text(42, 23, 36), "│ Use arrow keys to select pattern │");
  EXPECT_EQ(m.attrs(23), attrs_of({{10, 2, 'H'}, {48, 10, 'H'}}));
  EXPECT_EQ(selected_slot(m), 2);
}

TEST(DirectoryLoop, DeletionCompactsAndRelinksByName) {
  test::TestMachine m;
  name_patterns(10);
  // A tempo unlike the default marks this record, to show that the whole pattern moves and not
  // just its name.
  library::pattern_table[7].tempo = 12;
  auto& songs = library::song_table;
  songs[1].name = "Song                ";
  songs[1].modules[1] = {library::Name(name_of(7)), 7, 2};
  songs[1].modules[2] = {library::Name(name_of(10)), 10, 1};
  // A song without a name never blocks a deletion; its free module keeps its number.
  songs[2].modules[1] = {library::Name(name_of(3)), 3, 0};
  // Down twice selects slot 3, and RETURN confirms its deletion. Slots 4 to 10 move up by one, so
  // the links to 7 and 10 become 6 and 9.
  m.press({"Down", "Down", "F3", "RETURN"});
  EXPECT_THROW(patterns::pattern_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(library::pattern_table[6].name, name_of(7));
  EXPECT_EQ(library::pattern_table[6].tempo, 12);
  EXPECT_EQ(library::pattern_table[9].name, name_of(10));
  EXPECT_EQ(library::pattern_table[10], library::EMPTY_PATTERN);
  EXPECT_EQ(library::pattern_table[48], library::EMPTY_PATTERN);
  EXPECT_EQ(songs[1].modules[1].pattern_number, 6);
  EXPECT_EQ(songs[1].modules[1].pattern_name, name_of(7));
  EXPECT_EQ(songs[1].modules[2].pattern_number, 9);
  EXPECT_EQ(songs[2].modules[1].pattern_number, 3);
  // The selection stays on slot 3, which now shows Pattern 4; row 12, where slot 10 was, is blank.
  EXPECT_EQ(selected_slot(m), 3);
  EXPECT_EQ(m.text(6, 5, 22), " " + name_of(4) + " ");
  EXPECT_EQ(m.text(6, 12, 22), std::string(22, ' '));
  EXPECT_EQ(data_file(), library::format_library(library::pattern_table, songs));
}

TEST(DirectoryLoop, DeletingTheLastSlotsMovesTheSelectionUp) {
  {
    test::TestMachine m;
    name_patterns(48);
    // A capital Y is taken as yes too. Slot 48 is unnamed afterwards, so the selection goes back
    // to 47, the last named slot.
    m.press({"End", "F3", "Y"});
    EXPECT_THROW(patterns::pattern_directory(library::pattern_table, library::song_table), test::KeysExhausted);
    EXPECT_EQ(library::pattern_table[48], library::EMPTY_PATTERN);
    EXPECT_EQ(library::pattern_table[47].name, name_of(47));
    EXPECT_EQ(selected_slot(m), 47);
    // The panel keeps saying full until the directory is drawn whole again.
    EXPECT_EQ(m.text(43, 22, 34), "          DIRECTORY FULL          ");
  }
  {
    test::TestMachine m;
    name_patterns(1);
    m.press({"F3", "RETURN"});
    EXPECT_THROW(patterns::pattern_directory(library::pattern_table, library::song_table), test::KeysExhausted);
    EXPECT_TRUE(library::pattern_table[1].name.empty());
    // With the last pattern gone the directory returns to its empty form: no bar, no "Pattern:"
    // line and the other help panel.
    EXPECT_EQ(selected_slot(m), 0);
    EXPECT_EQ(m.text(43, 22, 34), "    No drum patterns on record    ");
    EXPECT_EQ(m.row(20), row_of({}));
    // Deleting the last pattern is saved as well.
    EXPECT_EQ(data_file(), library::format_library(library::pattern_table, library::song_table));
  }
}

TEST(DirectoryLoop, SameNameRelinksToTheFirstAndUnnamedSlotKeysDoNothing) {
  test::TestMachine m;
  name_patterns(4);
  // Slots 2 and 4 now share a name, and the module below is linked to 4. Deleting slot 1 moves
  // them to 1 and 3; the search by name stops at the first, so the module ends at 1, not at 3.
  library::pattern_table[4].name = name_of(2);
  auto& songs = library::song_table;
  songs[1].name = "Song                ";
  songs[1].modules[1] = {library::Name(name_of(2)), 4, 1};
  // F2 and F3 on the unnamed slot 5 do nothing; then slot 1 is deleted.
  m.press({"End", "Down", "F2", "F3", "Home", "F3", "y"});
  EXPECT_THROW(patterns::pattern_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(songs[1].modules[1].pattern_number, 1);
  // Had F2 or F3 asked a question on slot 5, it would have used up the keys meant for the deletion
  // of slot 1.
  EXPECT_EQ(selected_slot(m), 1);
}

}  // namespace
