// The pattern directory: cells, yes/no answers, the screen's panels and its key loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/data_file.h"
#include "patterns/directory.h"
#include "platform/machine.h"
#include "screen_rows.h"
#include "support/test_machine.h"

namespace {

using test::attrs_of;
using test::repeated;
using test::row_of;

const std::string R22 = repeated("─", 22);
const std::string R34 = repeated("─", 34);
const std::string R8 = repeated("─", 8);
const std::string R7 = repeated("─", 7);
const std::string BOX_TOP = "┌" + R34 + "┐";
const std::string BOX_BOTTOM = "└" + R34 + "┘";

std::string name_of(int k) {
  std::string n = "Pattern " + std::to_string(k);
  return n + std::string(20 - n.size(), ' ');
}

void name_patterns(int count) {
  for (int k = 1; k <= count; ++k) library::pattern_table[k].name = name_of(k);
}

// The row a cell of column col (0, 1, 2) and row r shows, given the names shown in each column.
std::string grid_row(const std::string& left, const std::string& middle, const std::string& right) {
  return row_of({{5, "│"}, {7, left}, {28, "│"}, {30, middle}, {51, "│"}, {53, right}, {74, "│"}});
}

TEST(DirectoryCell, ThreeColumnsOfSixteen) {
  test::TestMachine m;
  const struct {
    int slot, column, row;
  } cases[] = {{1, 6, 3}, {16, 6, 18}, {17, 29, 3}, {32, 29, 18}, {33, 52, 3}, {48, 52, 18}};
  for (auto c : cases) {
    patterns::place_directory_cell(c.slot);
    EXPECT_EQ(m.screen().cursor_column(), c.column) << "slot " << c.slot;
    EXPECT_EQ(m.screen().cursor_row(), c.row) << "slot " << c.slot;
  }
}

TEST(ReadYesNo, OnlyReturnYAndNAnswer) {
  const struct {
    std::vector<std::string_view> keys;
    bool yes;
  } cases[] = {
      {{"RETURN"}, true},
      {{"Y"}, true},
      {{"y"}, true},
      {{"N"}, false},
      {{"n"}, false},
      // Esc, a typed R, function and cursor keys (read whole) are no answer.
      {{"Esc", "R", "F1", "Up", "x", "y"}, true},
      {{"Esc", "R", "F4", "n"}, false},
  };
  for (const auto& c : cases) {
    test::TestMachine m;
    for (auto k : c.keys) m.press(k);
    EXPECT_EQ(patterns::read_yes_no(), c.yes) << c.keys.front();
    EXPECT_EQ(m.keyboard.remaining(), 0u);
    EXPECT_EQ(m.screen().cursor_column(), 1);
    EXPECT_EQ(m.screen().cursor_row(), 1);
  }
}

TEST(DirectoryScreen, NormalLibraryWholeScreen) {
  test::TestMachine m;
  name_patterns(18);
  // A named slot after an unnamed one is not shown.
  library::pattern_table[40].name = name_of(40);
  bool empty = true, full = true;
  patterns::draw_pattern_directory(empty, full);
  EXPECT_FALSE(empty);
  EXPECT_FALSE(full);

  std::vector<std::string> want;
  want.push_back(row_of({{5, "                   Directory of Tambix Drum Patterns                  "}}));
  want.push_back(row_of({{5, "┌" + R22 + "┬" + R22 + "┬" + R22 + "┐"}}));
  for (int r = 3; r <= 18; ++r) {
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

  EXPECT_EQ(m.attrs(1), attrs_of({{5, 70, 'I'}}));
  for (int r = 2; r <= 20; ++r) EXPECT_EQ(m.attrs(r), attrs_of({})) << "row " << r;
  EXPECT_EQ(m.attrs(21), attrs_of({{10, 2, 'H'}}));
  EXPECT_EQ(m.attrs(22), attrs_of({{10, 2, 'H'}}));
  EXPECT_EQ(m.attrs(23), attrs_of({{10, 2, 'H'}, {48, 10, 'H'}}));
  EXPECT_EQ(m.attrs(24), attrs_of({{10, 3, 'H'}}));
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
    bool empty = !c.empty, full = !c.full;
    patterns::draw_pattern_directory(empty, full);
    EXPECT_EQ(empty, c.empty);
    EXPECT_EQ(full, c.full);
    for (int r = 20; r <= 24; ++r) EXPECT_EQ(m.row(r), c.rows[r - 20]) << c.named << " named, row " << r;
    EXPECT_EQ(m.attrs(c.empty ? 21 : 23), c.empty ? attrs_of({{10, 2, 'H'}}) : attrs_of({{10, 2, 'H'}, {48, 10, 'H'}}));
    EXPECT_EQ(m.screen().scroll_count(), 0);
  }
}

}  // namespace
