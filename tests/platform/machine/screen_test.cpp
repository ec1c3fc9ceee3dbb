// The screen model's write rules.
#include <gtest/gtest.h>

#include "platform/machine/screen.h"

using platform::Screen;

// The a fills column 79 and the b column 80, which wraps at once below row 25: one scroll lifts
// the text to row 24.
TEST(Screen, WritesWrapAtColumn80AndScrollBelowRow25) {
  Screen s;
  s.move_cursor(79, 25);
  s.write_text("ab");
  EXPECT_EQ(s.scroll_count(), 1);
  EXPECT_EQ(s.text_row(24).substr(78), "ab");
  EXPECT_EQ(s.cursor_column(), 1);
  EXPECT_EQ(s.cursor_row(), 25);
}

// Columns run from 1 to 80 and rows from 1 to 25; each pair steps just past one limit.
TEST(Screen, MoveOutsideTheScreenLeavesTheCursor) {
  Screen s;
  s.move_cursor(10, 5);
  for (auto [c, r] : {std::pair{0, 5}, {81, 5}, {10, 0}, {10, 26}}) {
    s.move_cursor(c, r);
    EXPECT_EQ(s.cursor_column(), 10);
    EXPECT_EQ(s.cursor_row(), 5);
  }
}

TEST(Screen, LineBreakGoesToColumnOneOfTheNextRow) {
  Screen s;
  s.move_cursor(5, 3);
  s.write_text("x\r\ny");
  EXPECT_EQ(s.cell(5, 3).ch, 'x');
  EXPECT_EQ(s.cell(1, 4).ch, 'y');
}

// 31 is 16 + 15, so colour 15 with blinking; the background, 9 mod 8 = 1, outlasts both text
// colours.
TEST(Screen, TextColourAbove15Blinks) {
  Screen s;
  s.set_background_colour(9);  // mod 8
  s.set_text_colour(31);
  EXPECT_EQ(s.colours(), (platform::Attribute{15, 1, true}));
  s.set_text_colour(7);
  EXPECT_EQ(s.colours(), (platform::Attribute{7, 1, false}));
}

// Writing two characters moves the cursor off column 1, so the last check shows that clearing
// brings it back.
TEST(Screen, ClearUsesTheCurrentBackground) {
  Screen s;
  s.set_background_colour(7);
  s.set_text_colour(0);
  s.write_text("zz");
  s.clear();
  EXPECT_EQ(s.attribute_row(1), std::string(80, 'I'));
  EXPECT_EQ(s.text_row(1), std::string(80, ' '));
  EXPECT_EQ(s.cursor_column(), 1);
}
