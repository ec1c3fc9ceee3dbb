// The presenter's mapping of cells to what the terminal shows: glyphs, ASCII stand-ins, colours.
#include "platform/terminal/presenter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using platform::Attribute;
using platform::CellStyle;
using platform::ColourKind;
using platform::cell_glyph;
using platform::cell_style;
using platform::Presenter;
using platform::TerminalStrings;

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

TEST(Presenter, PcPaletteInAnsiOrder) {
  // Terminal palettes: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white; bright +8.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(platform::ansi_colour(c), expected[c]) << "PC colour " << c;
}

TEST(Presenter, ColourKindOfTheTerminal) {
  struct Case {
    int colours;
    bool rgb;
    const char* colorterm;
    bool inside_screen;
    ColourKind kind;
  };
  const Case cases[] = {
      {256, false, "", false, ColourKind::PALETTE_256},  {256, true, "", false, ColourKind::DIRECT},
      {256, false, "truecolor", false, ColourKind::DIRECT}, {8, false, "24bit", false, ColourKind::DIRECT},
      {256, false, "yes", false, ColourKind::PALETTE_256}, {88, false, "", false, ColourKind::PALETTE_16},
      {16, false, "", false, ColourKind::PALETTE_16},     {8, false, "", false, ColourKind::EIGHT},
      {-1, true, "truecolor", false, ColourKind::NONE},   {2, false, "", false, ColourKind::NONE},
      // Inside GNU screen only its own entry's RGB flag asks for direct colour, never COLORTERM.
      {256, false, "truecolor", true, ColourKind::PALETTE_256}, {8, false, "24bit", true, ColourKind::EIGHT},
      {256, true, "truecolor", true, ColourKind::DIRECT},       {256, true, "", true, ColourKind::DIRECT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::colour_kind(c.colours, c.rgb, c.colorterm, c.inside_screen), c.kind)
        << c.colours << " colours, rgb " << c.rgb << ", COLORTERM " << c.colorterm << ", inside screen "
        << c.inside_screen;
    // NO_COLOR, when it is not empty, takes the colours away from every terminal.
    EXPECT_EQ(platform::colour_kind(c.colours, c.rgb, c.colorterm, c.inside_screen, "1"), ColourKind::NONE);
    EXPECT_EQ(platform::colour_kind(c.colours, c.rgb, c.colorterm, c.inside_screen, ""), c.kind);
  }
}

TEST(Presenter, EachPcColourOnEachKindOfTerminal) {
  // Per PC colour: the colour sent (RGB for direct, else a palette index) and whether bold is on.
  struct Choice {
    int colour;
    bool bold;
  };
  struct Row {
    int pc;
    Choice direct, palette_256, palette_16, eight;
  };
  const Row rows[] = {
      {0, {0x000000, false}, {16, false}, {0, false}, {0, false}},
      {1, {0x0000AA, false}, {19, false}, {4, false}, {4, false}},
      {2, {0x00AA00, false}, {34, false}, {2, false}, {2, false}},
      {3, {0x00AAAA, false}, {37, false}, {6, false}, {6, false}},
      {4, {0xAA0000, false}, {124, false}, {1, false}, {1, false}},
      {5, {0xAA00AA, false}, {127, false}, {5, false}, {5, false}},
      {6, {0xAA5500, false}, {130, false}, {3, false}, {3, false}},
      {7, {0xAAAAAA, false}, {248, false}, {7, false}, {7, false}},
      {8, {0x555555, false}, {240, false}, {8, true}, {0, true}},
      {9, {0x5555FF, false}, {63, false}, {12, true}, {4, true}},
      {10, {0x55FF55, false}, {83, false}, {10, true}, {2, true}},
      {11, {0x55FFFF, false}, {87, false}, {14, true}, {6, true}},
      {12, {0xFF5555, false}, {203, false}, {9, true}, {1, true}},
      {13, {0xFF55FF, false}, {207, false}, {13, true}, {5, true}},
      {14, {0xFFFF55, false}, {227, false}, {11, true}, {3, true}},
      {15, {0xFFFFFF, false}, {231, false}, {15, true}, {7, true}},
  };
  for (const Row& r : rows) {
    const Attribute a{static_cast<std::uint8_t>(r.pc), 0, false};
    const std::pair<ColourKind, Choice> kinds[] = {{ColourKind::DIRECT, r.direct},
                                                   {ColourKind::PALETTE_256, r.palette_256},
                                                   {ColourKind::PALETTE_16, r.palette_16},
                                                   {ColourKind::EIGHT, r.eight}};
    for (const auto& [kind, choice] : kinds) {
      const CellStyle style = cell_style(a, kind);
      EXPECT_EQ(style.foreground, choice.colour) << "PC colour " << r.pc << ", kind " << int(kind);
      EXPECT_EQ(style.bold, choice.bold) << "PC colour " << r.pc << ", kind " << int(kind);
      // Only 8 colours send a bright foreground as its slot and the bright colour.
      EXPECT_EQ(style.bright, kind == ColourKind::EIGHT && r.pc >= 8) << "PC colour " << r.pc << ", kind " << int(kind);
      EXPECT_FALSE(style.reverse);
      // Backgrounds are the first eight, chosen as foregrounds are (never bold).
      if (r.pc < 8) {
        EXPECT_EQ(cell_style(Attribute{7, static_cast<std::uint8_t>(r.pc), false}, kind).background, choice.colour)
            << "PC background " << r.pc << ", kind " << int(kind);
      }
    }
    // Without colours: bright as bold, nothing else.
    EXPECT_EQ(cell_style(a, ColourKind::NONE), (CellStyle{-1, -1, r.pc >= 8, false, false})) << r.pc;
  }
  // Without colours the inverse preset is reverse video.
  EXPECT_EQ(cell_style(Attribute{0, 7, false}, ColourKind::NONE), (CellStyle{-1, -1, false, false, true}));
  // Light grey and bright white, the normal text and the highlight, differ on every kind of terminal.
  for (ColourKind kind : {ColourKind::DIRECT, ColourKind::PALETTE_256, ColourKind::PALETTE_16, ColourKind::EIGHT,
                          ColourKind::NONE})
    EXPECT_NE(cell_style(Attribute{7, 0, false}, kind), cell_style(Attribute{15, 0, false}, kind)) << int(kind);
  EXPECT_TRUE(cell_style(Attribute{15, 0, true}, ColourKind::PALETTE_256).blink);
}

// Terminfo-like strings whose output reads plainly: cup as ANSI, everything else in brackets.
TerminalStrings plain_strings() {
  TerminalStrings s;
  s.cursor_address = "\x1b[%i%p1%d;%p2%dH";
  s.clear_screen = "<clear>";
  s.plain = "<0>";
  s.bold = "<b>";
  s.blink = "<k>";
  s.reverse = "<r>";
  s.foreground = "<f%p1%d>";
  s.background = "<g%p1%d>";
  s.bright_foreground = "<F%p1%d>";
  return s;
}

TEST(Presenter, SendsTheWholeScreenOnceThenOnlyWhatChanged) {
  platform::Screen screen;
  Presenter p(plain_strings(), ColourKind::PALETTE_256, true, 80, 25);
  std::string out;
  p.present(screen, out);
  // Normal colours, the clear, then all 2000 cells from the top left in one run per row.
  EXPECT_TRUE(out.starts_with("<0><f248><g16><clear>\x1b[1;1H ")) << out;
  EXPECT_NE(out.find("\x1b[25;1H"), std::string::npos);
  EXPECT_TRUE(out.ends_with(std::string(80, ' ') + "\x1b[1;1H"));

  out.clear();
  p.present(screen, out);
  EXPECT_EQ(out, "");  // nothing changed

  screen.set_colours(Attribute{15, 0, false});
  screen.move_cursor(10, 3);
  screen.write_text("Hi");
  screen.move_cursor(1, 1);
  p.present(screen, out);
  EXPECT_EQ(out, "\x1b[3;10H<0><f231><g16>Hi\x1b[1;1H");

  // Code page 437 glyphs as UTF-8, or ASCII stand-ins where the locale is not UTF-8.
  screen.move_cursor(1, 2);
  screen.write_char(0xC9);
  screen.move_cursor(1, 1);
  out.clear();
  p.present(screen, out);
  EXPECT_EQ(out, "\x1b[2;1H<0><f231><g16>\u2554\x1b[1;1H");
  Presenter ascii(plain_strings(), ColourKind::PALETTE_256, false, 80, 25);
  out.clear();
  ascii.present(screen, out);
  EXPECT_NE(out.find("\x1b[2;1H<0><f231><g16>+"), std::string::npos);

  // After invalidate (a return from suspension), everything again.
  p.invalidate();
  out.clear();
  p.present(screen, out);
  EXPECT_TRUE(out.starts_with("<0><f248><g16><clear>"));
}

TEST(Presenter, DirectColourIsSentAsRgb) {
  platform::Screen screen;
  screen.set_colours(Attribute{15, 7, true});
  screen.write_text("A");
  screen.move_cursor(1, 1);
  Presenter p(plain_strings(), ColourKind::DIRECT, true, 80, 25);
  std::string out;
  p.present(screen, out);
  EXPECT_NE(out.find("<0><k>\x1b[38;2;255;255;255m\x1b[48;2;170;170;170mA"), std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("<0>\x1b[38;2;170;170;170m\x1b[48;2;0;0;0m<clear>")) << out;
}

TEST(Presenter, EightColoursSendBrightForegroundsAsBoldAndAsTheBrightColour) {
  platform::Screen screen;
  screen.set_colours(Attribute{15, 0, false});
  screen.write_text("H");
  screen.set_colours(Attribute{9, 0, false});
  screen.write_text("b");
  screen.set_colours(Attribute{7, 0, false});
  screen.write_text("n");
  screen.move_cursor(1, 1);
  std::string out;
  Presenter(plain_strings(), ColourKind::EIGHT, true, 80, 25).present(screen, out);
  EXPECT_NE(out.find("<0><b><f7><F7><g0>H<0><b><f4><F4><g0>b<0><f7><g0>n"), std::string::npos) << out;
  // A terminal whose setaf is not the ANSI one gets bold alone.
  TerminalStrings strings = plain_strings();
  strings.bright_foreground.clear();
  out.clear();
  Presenter(strings, ColourKind::EIGHT, true, 80, 25).present(screen, out);
  EXPECT_NE(out.find("<0><b><f7><g0>H<0><b><f4><g0>b<0><f7><g0>n"), std::string::npos) << out;
}

TEST(Presenter, WithoutColoursOnlyPlainBoldReverseAndBlinkAreSent) {
  platform::Screen screen;
  screen.write_text("n");
  screen.set_colours(Attribute{15, 0, false});
  screen.write_text("H");
  screen.set_colours(Attribute{0, 7, false});
  screen.write_text("i");
  screen.set_colours(Attribute{15, 0, true});
  screen.write_text("B");
  screen.move_cursor(1, 1);
  std::string out;
  Presenter(plain_strings(), ColourKind::NONE, true, 80, 25).present(screen, out);
  EXPECT_TRUE(out.starts_with("<0><clear>\x1b[1;1Hn<0><b>H<0><r>i<0><b><k>B<0> ")) << out;
  for (const char* colour : {"<f", "<g", "<F", "\x1b[38", "\x1b[48"})
    EXPECT_EQ(out.find(colour), std::string::npos) << colour << " in " << out;
}

TEST(Presenter, LeavesAClearedScreenInPlainAttributes) {
  platform::Screen screen;
  screen.write_text("Root Menu");
  Presenter p(plain_strings(), ColourKind::PALETTE_256, true, 80, 25);
  std::string out;
  p.present(screen, out);
  // Cleared by the program: the terminal's own colours, never the program's black.
  screen.clear();
  out.clear();
  p.leave(screen, out);
  EXPECT_EQ(out, "<0><clear>\x1b[1;1H");
  // Anything else stays as the program drew it.
  screen.write_text("x");
  out.clear();
  p.leave(screen, out);
  EXPECT_TRUE(out.starts_with("<0><f248><g16><clear>")) << out;
  screen.clear();
  screen.set_colours(Attribute{0, 7, false});
  screen.clear();
  out.clear();
  p.leave(screen, out);
  EXPECT_NE(out, "<0><clear>\x1b[1;1H");
}

TEST(Presenter, TheBottomRightCellIsLeftAloneWhereWritingItScrolls) {
  platform::Screen screen;
  TerminalStrings strings = plain_strings();
  strings.last_cell_scrolls = true;
  std::string out;
  Presenter(strings, ColourKind::EIGHT, true, 80, 25).present(screen, out);
  EXPECT_TRUE(out.ends_with("\x1b[25;1H" + std::string(79, ' ') + "\x1b[1;1H")) << out;
  // On a larger terminal that cell is not the terminal's last one.
  out.clear();
  Presenter(strings, ColourKind::EIGHT, true, 81, 25).present(screen, out);
  EXPECT_TRUE(out.ends_with("\x1b[25;1H" + std::string(80, ' ') + "\x1b[1;1H")) << out;
}

TEST(Presenter, NoticeWhileTooSmallThenTheScreenWhole) {
  platform::Screen screen;
  Presenter p(plain_strings(), ColourKind::EIGHT, true, 80, 24);
  std::string out;
  p.present(screen, out);
  EXPECT_NE(out.find("Tambix needs a terminal of at least 80 x 25; this one is 80 x 24."), std::string::npos);
  out.clear();
  p.present(screen, out);
  EXPECT_EQ(out, "");  // shown once
  p.set_size(80, 25);
  p.present(screen, out);
  EXPECT_TRUE(out.starts_with("<0><f7><g0><clear>"));
  EXPECT_TRUE(out.ends_with(std::string(80, ' ') + "\x1b[1;1H"));
}

TEST(Presenter, SizeNoticeNamesBothSizes) {
  EXPECT_EQ(platform::size_notice(80, 24), "Tambix needs a terminal of at least 80 x 25; this one is 80 x 24.");
}

}  // namespace
