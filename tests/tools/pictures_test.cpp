// The SVG drawing of the screen model: cells on the exact grid in their PC colours, and box
// lines that join from cell to cell.
#include "tools/pictures/svg.h"

#include <gtest/gtest.h>

#include "platform/machine/cp437.h"
#include "platform/machine/screen.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ScreenSvg, GlyphsSitOnTheGridInTheirColours) {
  platform::Screen screen;
  screen.set_text_colour(14);
  screen.set_background_colour(1);
  screen.move_cursor(3, 2);
  screen.write_text("A&");
  screen.move_cursor(80, 24);  // the last column (a write there moves the cursor on)
  screen.set_background_colour(0);
  screen.write_char('z');
  const std::string svg = pictures::screen_svg(screen, "t");

  EXPECT_TRUE(contains(svg, "width=\"800\" height=\"450\""));
  EXPECT_TRUE(contains(svg, "<path fill=\"#0000AA\" d=\"M20 18h20v18h-20z\"/>")) << "blue behind both cells";
  EXPECT_TRUE(contains(svg, "<g fill=\"#FFFF55\" text-anchor=\"middle\">\n<text x=\"25\" y=\"32\">A</text>\n"
                            "<text x=\"35\" y=\"32\">&amp;</text>\n<text x=\"795\" y=\"428\">z</text>\n</g>"));
}

TEST(ScreenSvg, DoubleLinesJoinAcrossCells) {
  platform::Screen screen;
  screen.write_text(platform::utf8_to_cp437("╔══╗"));
  const std::string svg = pictures::screen_svg(screen, "t");
  // The outer rail runs unbroken from the left corner's down stroke to the right one's, the inner
  // rail between the two inner strokes; each corner's strokes meet its rails.
  EXPECT_TRUE(contains(svg, "M1 5h38v2h-38z")) << svg;
  EXPECT_TRUE(contains(svg, "M7 11h26v2h-26z")) << svg;
  EXPECT_TRUE(contains(svg, "M1 5h2v13h-2z")) << svg;
  EXPECT_TRUE(contains(svg, "M7 11h2v7h-2z")) << svg;
  EXPECT_FALSE(contains(svg, "<text")) << "box characters are shapes, not font glyphs";
}

TEST(IconSvg, TheCellsCentredInASquareTile) {
  platform::Screen screen;
  screen.write_text(platform::utf8_to_cp437("╔══╗"));
  screen.move_cursor(10, 5);
  screen.write_text("x");
  // Four cells by one, 40 by 18: a square of 60 with a cell's margin, the cells 10 and 21 in.
  const std::string svg = pictures::icon_svg(screen, {1, 1, 4, 1}, "t");
  EXPECT_TRUE(contains(svg, "width=\"60\" height=\"60\" viewBox=\"0 0 60 60\"")) << svg;
  EXPECT_TRUE(contains(svg, "rx=\"7\" fill=\"#000000\"")) << svg;
  EXPECT_TRUE(contains(svg, "M11 26h38v2h-38z")) << "the outer rail, moved with its cells: " << svg;
  EXPECT_FALSE(contains(svg, "<text")) << "a cell outside the rectangle is drawn: " << svg;
}

}  // namespace
