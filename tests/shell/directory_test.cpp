// The directory screen both directories share: where the slots' cells are.
#include "shell/directory.h"

#include <gtest/gtest.h>

#include "support/test_machine.h"

namespace {

TEST(DirectoryCell, ThreeColumnsOfSixteen) {
  test::TestMachine m;
  const struct {
    int slot, column, row;
  } cases[] = {{1, 6, 3}, {16, 6, 18}, {17, 29, 3}, {32, 29, 18}, {33, 52, 3}, {48, 52, 18}};
  for (auto c : cases) {
    shell::place_directory_cell(c.slot);
    EXPECT_EQ(m.screen().cursor_column(), c.column) << "slot " << c.slot;
    EXPECT_EQ(m.screen().cursor_row(), c.row) << "slot " << c.slot;
  }
}

}  // namespace
