// The presenter: shows the screen model in the terminal through ncursesw, sending only what changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/machine/screen.h"

namespace platform {

// How many colours the terminal has: 16 (bright ones of their own), 8 (bright as bold), or none.
enum class ColourMode { SIXTEEN, EIGHT, MONO };

// How one attribute is shown: a colour pair (0 is light grey on black) and the curses attributes.
struct CellStyle {
  int pair = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool operator==(const CellStyle&) const = default;
};

CellStyle cell_style(Attribute attribute, ColourMode mode);
// The curses colour number of a PC palette colour (the two palettes order red and blue differently).
int curses_colour(int pc_colour);
// The glyph a byte shows: its code page 437 glyph, or a plain ASCII stand-in when the terminal's
// character set is not UTF-8. Never a control character.
char32_t cell_glyph(std::uint8_t byte, bool utf8);
// The notice shown while the terminal is smaller than the screen.
std::string size_notice(int columns, int rows);

class Presenter {
 public:
  // Works on the curses screen that is current (newterm has been called): sets up the colour pairs.
  explicit Presenter(bool utf8);

  // Draws what changed since the last call and flushes; the notice instead while the terminal is too small.
  void present(const Screen& screen);
  // The terminal's size now (after a resize).
  void set_size(int columns, int rows);
  // The next present repaints the whole terminal (after a resize or a return from suspension).
  void invalidate();
  bool too_small() const { return columns_ < SCREEN_COLUMNS || rows_ < SCREEN_ROWS; }

 private:
  void draw_notice();

  bool utf8_;
  ColourMode mode_;
  int columns_;
  int rows_;
  bool notice_shown_ = false;
  bool shadow_valid_ = false;
  std::uint64_t generation_ = 0;
  int cursor_column_ = 0;
  int cursor_row_ = 0;
  std::array<std::array<Cell, SCREEN_COLUMNS>, SCREEN_ROWS> shadow_{};
};

}  // namespace platform
