// The presenter's mapping of cells to what the terminal shows: glyphs, ASCII stand-ins, colours.
#include "platform/terminal/presenter.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using platform::Attribute;
using platform::CellStyle;
using platform::ColourMode;
using platform::cell_glyph;
using platform::cell_style;

TEST(Presenter, EveryByteIsAGlyphNeverAControlCharacter) {
  for (int b = 0; b < 256; ++b) {
    const char32_t utf8 = cell_glyph(static_cast<std::uint8_t>(b), true);
    const char32_t ascii = cell_glyph(static_cast<std::uint8_t>(b), false);
    EXPECT_TRUE(utf8 >= 0x20 && !(utf8 >= 0x7F && utf8 < 0xA0)) << "byte " << b;
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F) << "byte " << b;
  }
  EXPECT_EQ(cell_glyph(27, true), U'\u2190');  // Esc in a name is an arrow, not an escape
  EXPECT_EQ(cell_glyph(0xDB, true), U'\u2588');
}

TEST(Presenter, AsciiStandInsKeepTheShapes) {
  struct Case {
    std::uint8_t byte;
    char32_t shown;
  };
  const Case cases[] = {{'A', 'A'},  {' ', ' '},  {0xC4, '-'}, {0xCD, '-'}, {0xB3, '|'}, {0xBA, '|'},
                        {0xDA, '+'}, {0xC9, '+'}, {0xC5, '+'}, {0xDB, '#'}, {0xB0, '#'}, {0xDC, '#'},
                        {0x18, '^'}, {0x19, 'v'}, {0x1A, '>'}, {0x1B, '<'}, {0x10, '>'}, {0x82, 'e'},
                        {0xA5, 'N'}, {0x00, ' '}, {0xFF, ' '}, {0xE0, '?'}};
  for (const Case& c : cases) EXPECT_EQ(cell_glyph(c.byte, false), c.shown) << "byte " << int(c.byte);
}

TEST(Presenter, PcPaletteInCursesOrder) {
  // curses: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white; bright ones +8.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(platform::curses_colour(c), expected[c]) << "PC colour " << c;
}

TEST(Presenter, ColoursOnSixteenAndEightColourTerminals) {
  // 8-colour terminals have 64 pairs (0 to 63), 16-colour ones at least 128: every combination fits.
  std::set<int> sixteen_pairs, eight_pairs;
  for (int fg = 0; fg < 16; ++fg)
    for (int bg = 0; bg < 8; ++bg) {
      const Attribute a{static_cast<std::uint8_t>(fg), static_cast<std::uint8_t>(bg), false};
      const CellStyle sixteen = cell_style(a, ColourMode::SIXTEEN);
      EXPECT_FALSE(sixteen.bold);
      EXPECT_TRUE(sixteen.pair >= 0 && sixteen.pair < 128) << fg << " on " << bg;
      sixteen_pairs.insert(sixteen.pair);
      const CellStyle eight = cell_style(a, ColourMode::EIGHT);
      EXPECT_EQ(eight.bold, fg >= 8);
      EXPECT_TRUE(eight.pair >= 0 && eight.pair < 64) << fg << " on " << bg;
      if (fg < 8) eight_pairs.insert(eight.pair);
      EXPECT_EQ(eight.pair, cell_style(Attribute{static_cast<std::uint8_t>(fg & 7), a.background, false},
                                       ColourMode::SIXTEEN).pair);
    }
  EXPECT_EQ(sixteen_pairs.size(), 128u);
  EXPECT_EQ(eight_pairs.size(), 64u);
  // Pair 0 is what a cleared terminal shows: the normal colours.
  EXPECT_EQ(cell_style(Attribute{7, 0, false}, ColourMode::EIGHT).pair, 0);
  EXPECT_EQ(cell_style(Attribute{7, 0, false}, ColourMode::SIXTEEN).pair, 0);

  const Attribute blinking{15, 0, true};
  EXPECT_TRUE(cell_style(blinking, ColourMode::SIXTEEN).blink);
  EXPECT_TRUE(cell_style(blinking, ColourMode::EIGHT).blink);
  // Without colours: inverse as reverse video, highlight as bold, normal plain.
  EXPECT_EQ(cell_style(Attribute{0, 7, false}, ColourMode::MONO), (CellStyle{0, false, false, true}));
  EXPECT_EQ(cell_style(Attribute{15, 0, false}, ColourMode::MONO), (CellStyle{0, true, false, false}));
  EXPECT_EQ(cell_style(Attribute{7, 0, false}, ColourMode::MONO), (CellStyle{}));
}

TEST(Presenter, SizeNoticeNamesBothSizes) {
  EXPECT_EQ(platform::size_notice(80, 24), "Tambix needs a terminal of at least 80 x 25; this one is 80 x 24.");
}

}  // namespace
