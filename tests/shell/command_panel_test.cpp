// The command panel: command lines in both looks, the help texts and the song editor's module hints.
#include "shell/command_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.h"
#include "support/test_machine.h"

namespace {

using shell::mark_command;

constexpr int PATTERN = 1;
constexpr int SONG = 2;

// A screen covered with dots in an odd colour, so that every cell a call touches shows.
class CommandPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    console::set_background_colour(1);
    console::set_text_colour(2);
    // The bottom right cell is left out: 1,999 cells get a dot and the cursor never has to step
    // past the last one.
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c)
        if (r < 25 || c < 80) {
          console::move_cursor(c, r);
          console::write_char('.');
        }
    // Taken after the fill, so a test that calls SetUp again gets a new baseline together with the
    // new dots.
    before_ = snapshot();
  }

  // Text and attributes are joined, so a cell that changes only its colour counts as changed too.
  // Row r is at index r - 1.
  std::vector<std::string> snapshot() const {
    std::vector<std::string> rows;
    for (int r = 1; r <= 25; ++r) rows.push_back(t.row(r) + "|" + t.attrs(r));
    return rows;
  }

  // Every row other than the given ones is as it was before the call.
  void expect_only_rows_changed(std::vector<int> changed) const {
    const auto after = snapshot();
    for (int r = 1; r <= 25; ++r) {
      // A listed row is skipped, not required to differ; what happened inside it needs its own
      // check.
      if (std::find(changed.begin(), changed.end(), r) != changed.end()) continue;
      EXPECT_EQ(after[r - 1], before_[r - 1]) << "row " << r;
    }
  }

  void expect_normal_colours() {
    EXPECT_EQ(t.screen().colours(), (platform::Attribute{7, 0, false}));
  }

  // Columns count from 1 but the string from 0, so column 8 is index 7.
  std::string attrs(int c, int r, int length) const { return t.attrs(r).substr(c - 1, length); }

  test::TestMachine t;
  std::vector<std::string> before_;
};

struct LineCase {
  int context;
  int command;
  const char* line;
};

// The song context has no entry for command 3, because it draws no line for it.
constexpr LineCase LINES[] = {
    {PATTERN, 1, "  F1────────Play pattern       "}, {PATTERN, 2, "  F2────────Edit structure     "},
    {PATTERN, 3, "  F3────────Set repeat marker  "}, {PATTERN, 4, "  F4────────Save pattern       "},
    {SONG, 1, "  F1────────Play song          "},    {SONG, 2, "  F2────────Edit structure     "},
    {SONG, 4, "  F4────────Save song          "},
};

TEST_F(CommandPanel, EveryLineInItsHighlightedAndPlainLook) {
  for (const LineCase& c : LINES) {
    SCOPED_TRACE(testing::Message() << "context " << c.context << " command " << c.command);
    const int row = 19 + c.command;
    // Previous 0 unmarks nothing, so this call shows the highlighted look alone; the mirrored call
    // below then turns the same line plain.
    mark_command(0, c.command, c.context);
    EXPECT_EQ(t.text(8, row, 31), c.line);
    EXPECT_EQ(attrs(8, row, 31), std::string(31, 'I'));
    mark_command(c.command, 0, c.context);
    EXPECT_EQ(t.text(8, row, 31), c.line);
    // The plain look highlights the two leading blanks along with the key name, 4 cells, and
    // leaves the other 27 normal.
    EXPECT_EQ(attrs(8, row, 31), std::string(4, 'H') + std::string(27, 'N'));
    EXPECT_EQ(t.text(7, row, 1), ".");
    EXPECT_EQ(t.text(39, row, 1), ".");
    expect_normal_colours();
  }
}

struct HelpCase {
  int context;
  int command;
  const char* row23;  // columns 44 to 76
  const char* attrs23;
  const char* row24;
  const char* attrs24;
};

// Offset i in a string is column 44 + i. In the save prompts offsets 23 to 27 are inverse, which
// is columns 67 to 71: the word Yes with a blank on either side.
constexpr HelpCase HELPS[] = {
    {PATTERN, 1, " Use arrow keys to change tempo  ", "NNNNNHHHHHHHHHHNNNNNNNNNNNNNNNNNN",
     "        Press F1 to stop         ", "NNNNNNNNNNNNNNBBNNNNNNNNNNNNNNNNN"},
    {SONG, 1, " Use arrow keys to change tempo  ", "NNNNNHHHHHHHHHHNNNNNNNNNNNNNNNNNN",
     "        Press F1 to stop         ", "NNNNNNNNNNNNNNBBNNNNNNNNNNNNNNNNN"},
    {PATTERN, 2, " Use arrow keys to move pointers ", "NNNNNHHHHHHHHHHNNNNNNNNNNNNNNNNNN",
     "  Press RETURN to program track  ", "NNNNNNNNHHHHHHNNNNNNNNNNNNNNNNNNN"},
    {PATTERN, 3, " Use arrow keys to adjust marker ", "NNNNNHHHHHHHHHHNNNNNNNNNNNNNNNNNN",
     "                                 ", "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
    {PATTERN, 4, " Save pattern to disk?  Yes   No ", "NNNNNNNNNNNNNNNNNNNNNNNIIIIINNNNN",
     "                                 ", "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
    {SONG, 2, " Press RETURN to change fields   ", "NNNNNNNHHHHHHNNNNNNNNNNNNNNNNNNNN",
     "Use arrow keys to change values  ", "NNNNHHHHHHHHHHNNNNNNNNNNNNNNNNNNN"},
    {SONG, 4, " Save song to disk?     Yes   No ", "NNNNNNNNNNNNNNNNNNNNNNNIIIIINNNNN",
     "                                 ", "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"},
};

TEST_F(CommandPanel, HelpTextsWithTheirColours) {
  // The screen is not repainted between cases, so text left over from the case before would show.
  // Pattern command 3, with its blank second row, follows one that fills that row.
  for (const HelpCase& c : HELPS) {
    SCOPED_TRACE(testing::Message() << "context " << c.context << " command " << c.command);
    mark_command(0, c.command, c.context);
    EXPECT_EQ(t.text(44, 23, 33), c.row23);
    EXPECT_EQ(attrs(44, 23, 33), c.attrs23);
    EXPECT_EQ(t.text(44, 24, 33), c.row24);
    EXPECT_EQ(attrs(44, 24, 33), c.attrs24);
    // The box's frame columns stay as drawn.
    EXPECT_EQ(t.text(43, 23, 1) + t.text(77, 23, 1) + t.text(43, 24, 1) + t.text(77, 24, 1), "....");
    expect_normal_colours();
  }
}

TEST_F(CommandPanel, BlinkingF1IsBrightWhiteOnBlack) {
  mark_command(0, 1, PATTERN);
  // F1 stands at offset 14 of the second help row, and 44 + 14 gives column 58.
  EXPECT_EQ(t.screen().cell(58, 24).attribute, (platform::Attribute{15, 0, true}));
  EXPECT_EQ(t.screen().cell(59, 24).attribute, (platform::Attribute{15, 0, true}));
  expect_normal_colours();
}

TEST_F(CommandPanel, NothingToUnmarkChangesOnlyTheEnteredLineAndTheHelpBox) {
  mark_command(0, 2, PATTERN);
  expect_only_rows_changed({21, 23, 24});
  // Columns 1 to 7 and 39 to 43 must keep their 12 dots, as the check by rows says nothing about
  // row 21 itself.
  EXPECT_EQ(t.text(1, 21, 7) + t.text(39, 21, 5), "............");
  EXPECT_EQ(t.text(8, 21, 31), "  F2────────Edit structure     ");
}

// Fixes the order inside the call: unmark first, then mark. The other way round the line would end
// plain and the module hints would be blanked just after being written.
TEST_F(CommandPanel, PreviousEqualToNextEndsHighlighted) {
  mark_command(2, 2, SONG);
  EXPECT_EQ(attrs(8, 21, 31), std::string(31, 'I'));
  EXPECT_EQ(t.text(44, 23, 33), " Press RETURN to change fields   ");
  EXPECT_EQ(t.text(10, 14, 20), "Ins───────Add module");
}

// Command 3 is tried on both sides, first as the one left and then as the one entered. Row 22
// stays dotted each time, while the other side is still drawn.
TEST_F(CommandPanel, SongContextNeverDrawsTheThirdLine) {
  mark_command(3, 1, SONG);
  expect_only_rows_changed({20, 23, 24});
  mark_command(1, 3, SONG);
  expect_only_rows_changed({20, 23, 24});
  EXPECT_EQ(t.text(44, 23, 33), std::string(33, ' '));
  EXPECT_EQ(t.text(44, 24, 33), std::string(33, ' '));
  EXPECT_EQ(attrs(8, 20, 4), "HHHH");  // F1 left in its plain look, nothing highlighted
  expect_normal_colours();
}

TEST_F(CommandPanel, ModuleHintsAppearOnEnteringAndVanishOnLeavingSongEdit) {
  mark_command(0, 2, SONG);
  EXPECT_EQ(t.text(10, 14, 20), "Ins───────Add module");
  EXPECT_EQ(attrs(10, 14, 20), "HHH" + std::string(17, 'N'));
  EXPECT_EQ(t.text(10, 15, 23), "Del───────Delete module");
  EXPECT_EQ(attrs(10, 15, 23), "HHH" + std::string(20, 'N'));

  mark_command(2, 1, SONG);
  // The blanking runs one cell past each hint: 21 cells for the 20 of the first, 24 for the 23 of
  // the second. The dots on both sides show that it goes no further.
  EXPECT_EQ(t.text(9, 14, 23), std::string(".").append(21, ' ').append("."));
  EXPECT_EQ(attrs(10, 14, 21), std::string(21, 'N'));
  EXPECT_EQ(t.text(9, 15, 26), std::string(".").append(24, ' ').append("."));

  // The pattern context has no hints to blank.
  SetUp();
  mark_command(2, 3, PATTERN);
  expect_only_rows_changed({21, 22, 23, 24});
}

// The help box is blanked even when neither number names a command. Besides the 16-bit limits, 5
// is the first number past the last command; its line would land on row 24.
TEST_F(CommandPanel, OutOfRangeNumbersDrawNothingForTheirSide) {
  for (int value : {-32768, -1, 0, 5, 32767}) {
    for (int context : {PATTERN, SONG, 0, -7}) {
      SCOPED_TRACE(testing::Message() << "value " << value << " context " << context);
      SetUp();
      mark_command(static_cast<std::int16_t>(value), static_cast<std::int16_t>(value),
                   static_cast<std::int16_t>(context));
      expect_only_rows_changed({23, 24});
      EXPECT_EQ(t.text(44, 23, 33) + t.text(44, 24, 33), std::string(66, ' '));
      expect_normal_colours();
    }
  }
}

TEST_F(CommandPanel, AnyContextOtherThanOneIsTheSongEditor) {
  mark_command(0, 4, 0);
  EXPECT_EQ(t.text(8, 23, 31), "  F4────────Save song          ");
  mark_command(0, 4, 3);
  // Reads 23 cells only, up to column 66, just short of the inverse Yes.
  EXPECT_EQ(t.text(44, 23, 23), " Save song to disk?    ");
}

TEST_F(CommandPanel, CursorEndsAfterTheLastTextWritten) {
  mark_command(0, 3, PATTERN);
  // The help text is 32 characters from column 44, so the cursor stops at 76; the last blank of
  // the box comes from clearing it.
  EXPECT_EQ(t.screen().cursor_column(), 76);
  EXPECT_EQ(t.screen().cursor_row(), 23);
  mark_command(0, 2, SONG);
  // The second module hint is written last, after the help box: 23 characters from column 10 end
  // at 33.
  EXPECT_EQ(t.screen().cursor_column(), 33);
  EXPECT_EQ(t.screen().cursor_row(), 15);
}

TEST(HelpBox, BlanksOnlyColumns44To76OfRows23And24) {
  test::TestMachine t;
  // With inverse in force, the blanks come out normal only if clear_help_box sets the colours
  // itself.
  console::use_inverse_colours();
  for (int r = 22; r <= 25; ++r) {
    console::move_cursor(1, r);
    console::write_text(std::string(r == 25 ? 79 : 80, 'x'));
  }
  shell::clear_help_box();
  const std::string outside_box = std::string(43, 'x');
  for (int r : {23, 24}) {
    EXPECT_EQ(t.row(r), outside_box + std::string(33, ' ') + "xxxx") << "row " << r;
    EXPECT_EQ(t.attrs(r), std::string(43, 'I') + std::string(33, 'N') + "IIII") << "row " << r;
  }
  EXPECT_EQ(t.row(22), std::string(80, 'x'));
  EXPECT_EQ(t.row(25), std::string(79, 'x') + " ");
  EXPECT_EQ(t.screen().cursor_column(), 77);
  EXPECT_EQ(t.screen().cursor_row(), 24);
  EXPECT_EQ(t.screen().colours(), (platform::Attribute{7, 0, false}));
}

}  // namespace
