// The presenter: shows the screen model in the terminal through its terminfo strings, sending only
// what changed, in the PC's own colours as near as the terminal can show them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine/screen.h"

namespace platform {

// What the terminal can show of colour: any RGB colour (direct), the xterm 256-colour palette, a
// 16-colour palette, 8 colours, or none.
enum class ColourKind { DIRECT, PALETTE_256, PALETTE_16, EIGHT, NONE };

// colours: what terminfo says the terminal has (below 8, or -1, when it cannot set them); rgb: its
// RGB or Tc flag; colorterm: the COLORTERM variable ("truecolor" and "24bit" mean direct colour);
// inside_screen: running inside GNU screen, which drops RGB codes unless its own entry has RGB, so
// that a COLORTERM inherited from the terminal outside does not count there; no_color: the NO_COLOR
// variable, which asks for no colours at all when it is not empty (no-color.org).
ColourKind colour_kind(int colours, bool rgb, std::string_view colorterm, bool inside_screen,
                       std::string_view no_color = {});

// The PC's 16 colours as the VGA shows them, 0xRRGGBB.
extern const std::array<int, 16> VGA_RGB;
// The colour of the 256-colour palette's cube and grey ramp (16-255) nearest to an RGB colour.
int nearest_256(int rgb);

// How one attribute is sent. foreground, background: a palette index, or 0xRRGGBB when the kind is
// direct; -1 for none.
struct CellStyle {
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool bright = false;  // on 8 colours: a bright foreground, its slot sent as the bright colour too
  bool operator==(const CellStyle&) const = default;
};

CellStyle cell_style(Attribute attribute, ColourKind kind);
// The palette index of a PC colour in the ANSI order of terminal palettes (red and blue swapped).
int ansi_colour(int pc_colour);
// The glyph a byte shows: its code page 437 glyph, or a plain ASCII stand-in when the terminal's
// character set is not UTF-8. Never a control character.
char32_t cell_glyph(std::uint8_t byte, bool utf8);
// The notice shown while the terminal is smaller than the screen.
std::string size_notice(int columns, int rows);

// The terminal's own strings, from its terminfo description (parameterised ones as terminfo writes them).
struct TerminalStrings {
  std::string cursor_address;  // cup
  std::string clear_screen;    // clear (may be empty)
  std::string plain;           // sgr0
  std::string bold, blink, reverse;
  std::string foreground, background;  // setaf, setab
  // The bright foregrounds 90-97, where setaf is the ANSI one (empty elsewhere): on 8 colours
  // emulators that do not brighten bold still show bright white apart from light grey.
  std::string bright_foreground;
  bool last_cell_scrolls = false;      // automatic margins without xenl: the bottom right cell scrolls
};

class Presenter {
 public:
  Presenter(TerminalStrings strings, ColourKind kind, bool utf8, int columns, int rows);

  // Appends to out what shows the screen: the cells that changed since the last call (all of them
  // after a resize or invalidate()), then the cursor where the model has it; while the terminal is
  // too small, the notice instead.
  void present(const Screen& screen, std::string& out);
  // The last frame, as the program ends: a screen it has cleared (blanks on black) is cleared in
  // plain attributes, so that a terminal without an alternate screen keeps its own background;
  // any other screen as present() shows it.
  void leave(const Screen& screen, std::string& out);
  // The terminal's size now; the next present repaints it whole.
  void set_size(int columns, int rows);
  // The next present repaints the whole terminal (after a return from suspension).
  void invalidate();
  bool too_small() const { return columns_ < SCREEN_COLUMNS || rows_ < SCREEN_ROWS; }
  ColourKind colour_kind() const { return kind_; }
  // The bytes that move the cursor to a cell (0-based).
  std::string move_to(int column, int row) const;

 private:
  void draw_notice(std::string& out);
  void set_style(const CellStyle& style, std::string& out);

  TerminalStrings strings_;
  ColourKind kind_;
  bool utf8_;
  int columns_;
  int rows_;
  bool notice_shown_ = false;
  bool shadow_valid_ = false;
  std::uint64_t generation_ = 0;
  int cursor_column_ = 0;  // where the model's cursor was shown, 1-based; 0 before the first present
  int cursor_row_ = 0;
  std::array<std::array<Cell, SCREEN_COLUMNS>, SCREEN_ROWS> shadow_{};
};

}  // namespace platform
