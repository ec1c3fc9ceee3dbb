// The pattern directory: cells, yes/no answers, the screen's panels and its key loop.
#include <gtest/gtest.h>

#include "patterns/directory.h"
#include "platform/machine.h"
#include "support/test_machine.h"

namespace {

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

}  // namespace
