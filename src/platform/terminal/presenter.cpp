// The presenter: the screen model as terminfo strings, the colour of every kind of terminal.
#include "platform/terminal/presenter.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/machine/cp437.h"
#include "platform/terminal/terminfo.h"

namespace platform {
namespace {

// Base letters of the accented letters 128..165 (Ç ü é ... Ñ), for the ASCII stand-ins.
constexpr std::string_view ACCENTED_BASES = "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounN";

char ascii_stand_in(std::uint8_t byte, char32_t glyph) {
  if (byte >= 0x20 && byte < 0x7F) return static_cast<char>(byte);
  if (byte >= 0x80 && byte < 0x80 + ACCENTED_BASES.size()) return ACCENTED_BASES[byte - 0x80];
  switch (glyph) {
    case 0x0020: case 0x00A0: return ' ';
    case 0x2500: case 0x2550: case 0x2194: return '-';
    case 0x2502: case 0x2551: case 0x2195: return '|';
    case 0x2191: case 0x25B2: return '^';
    case 0x2193: case 0x25BC: return 'v';
    case 0x2192: case 0x25BA: return '>';
    case 0x2190: case 0x25C4: return '<';
    case 0x2022: case 0x263C: return '*';
    case 0x25CB: case 0x00B0: return 'o';
    case 0x00B7: case 0x2219: return '.';
    default: break;
  }
  if (glyph >= 0x2500 && glyph <= 0x257F) return '+';  // corners, tees and crossings
  if ((glyph >= 0x2580 && glyph <= 0x259F) || glyph == 0x25A0 || glyph == 0x25AC || glyph == 0x25D8 ||
      glyph == 0x25D9)
    return '#';
  return '?';
}

void append_number(std::string& out, int n) { out += std::to_string(n); }

// ISO 8613-6 direct colour, as terminals that take RGB read it: ESC [ 38 ; 2 ; r ; g ; b m.
void append_direct(std::string& out, int selector, int rgb) {
  out += "\x1b[";
  append_number(out, selector);
  out += ";2;";
  append_number(out, (rgb >> 16) & 0xFF);
  out += ';';
  append_number(out, (rgb >> 8) & 0xFF);
  out += ';';
  append_number(out, rgb & 0xFF);
  out += 'm';
}

constexpr int CUBE_LEVELS[6] = {0, 95, 135, 175, 215, 255};

// The RGB of a 256-colour palette entry from 16 up: the 6 x 6 x 6 cube, then the 24 greys.
int palette_256_rgb(int index) {
  if (index >= 232) {
    const int grey = 8 + 10 * (index - 232);
    return grey << 16 | grey << 8 | grey;
  }
  const int n = index - 16;
  return CUBE_LEVELS[n / 36] << 16 | CUBE_LEVELS[n / 6 % 6] << 8 | CUBE_LEVELS[n % 6];
}

}  // namespace

const std::array<int, 16> VGA_RGB = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                      0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                      0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

ColourKind colour_kind(int colours, bool rgb, std::string_view colorterm, bool inside_screen,
                       std::string_view no_color) {
  if (colours < 8 || !no_color.empty()) return ColourKind::NONE;
  const bool direct_asked = colorterm == "truecolor" || colorterm == "24bit";
  if (rgb || (direct_asked && !inside_screen)) return ColourKind::DIRECT;
  if (colours >= 256) return ColourKind::PALETTE_256;
  if (colours >= 16) return ColourKind::PALETTE_16;
  return ColourKind::EIGHT;
}

int nearest_256(int rgb) {
  const auto distance = [rgb](int other) {
    int sum = 0;
    for (int shift : {16, 8, 0}) {
      const int d = ((rgb >> shift) & 0xFF) - ((other >> shift) & 0xFF);
      sum += d * d;
    }
    return sum;
  };
  int best = 16;
  for (int i = 17; i < 256; ++i)
    if (distance(palette_256_rgb(i)) < distance(palette_256_rgb(best))) best = i;
  return best;
}

int ansi_colour(int pc_colour) {
  static constexpr int PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return PC_TO_ANSI[pc_colour & 7] + (pc_colour & 8);
}

CellStyle cell_style(Attribute a, ColourKind kind) {
  CellStyle style;
  style.blink = a.blink;
  const int foreground = a.foreground & 15;
  const int background = a.background & 7;
  switch (kind) {
    case ColourKind::DIRECT:
      style.foreground = VGA_RGB[foreground];
      style.background = VGA_RGB[background];
      break;
    case ColourKind::PALETTE_256: {
      static const std::array<int, 16> NEAREST = [] {
        std::array<int, 16> nearest{};
        for (int c = 0; c < 16; ++c) nearest[c] = nearest_256(VGA_RGB[c]);
        return nearest;
      }();
      style.foreground = NEAREST[foreground];
      style.background = NEAREST[background];
      break;
    }
    case ColourKind::PALETTE_16:
      // Bold as well: many palettes make slots 7 and 15 nearly alike.
      style.foreground = ansi_colour(foreground);
      style.background = ansi_colour(background);
      style.bold = foreground >= 8;
      break;
    case ColourKind::EIGHT:
      style.foreground = ansi_colour(foreground & 7);
      style.background = ansi_colour(background);
      style.bold = style.bright = foreground >= 8;
      break;
    case ColourKind::NONE:
      // Light backgrounds (the inverse preset) as reverse video, bright foregrounds as bold.
      style.reverse = background != 0;
      style.bold = foreground >= 8;
      break;
  }
  return style;
}

char32_t cell_glyph(std::uint8_t byte, bool utf8) {
  const char32_t glyph = cp437_to_unicode(byte);
  if (utf8) return glyph;
  return static_cast<char32_t>(ascii_stand_in(byte, glyph));
}

std::string size_notice(int columns, int rows) {
  return "Tambix needs a terminal of at least " + std::to_string(SCREEN_COLUMNS) + " x " +
         std::to_string(SCREEN_ROWS) + "; this one is " + std::to_string(columns) + " x " +
         std::to_string(rows) + ".";
}

Presenter::Presenter(TerminalStrings strings, ColourKind kind, bool utf8, int columns, int rows)
    : strings_(std::move(strings)), kind_(kind), utf8_(utf8), columns_(columns), rows_(rows) {}

void Presenter::set_size(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  invalidate();
}

void Presenter::invalidate() {
  shadow_valid_ = false;
  notice_shown_ = false;
}

std::string Presenter::move_to(int column, int row) const { return terminfo::format(strings_.cursor_address, row, column); }

// Attributes are set whole, from plain: what the terminal had before never shows through.
void Presenter::set_style(const CellStyle& style, std::string& out) {
  out += strings_.plain;
  if (style.bold) out += strings_.bold;
  if (style.blink) out += strings_.blink;
  if (style.reverse) out += strings_.reverse;
  if (kind_ == ColourKind::DIRECT) {
    append_direct(out, 38, style.foreground);
    append_direct(out, 48, style.background);
  } else {
    if (style.foreground >= 0) out += terminfo::format(strings_.foreground, style.foreground);
    // After the slot itself, which a terminal that ignores 90-97 keeps.
    if (style.bright) out += terminfo::format(strings_.bright_foreground, style.foreground);
    if (style.background >= 0) out += terminfo::format(strings_.background, style.background);
  }
}

void Presenter::draw_notice(std::string& out) {
  set_style(cell_style(Attribute{}, kind_), out);
  out += strings_.clear_screen;
  std::string text = size_notice(columns_, rows_) + " Make the window larger, or press Ctrl+C to quit.";
  // Word-wrapped to the width there is, never inside a size: its blanks are held as \x01 until drawn.
  for (std::size_t at = text.find(" x "); at != std::string::npos; at = text.find(" x ", at)) {
    text[at] = text[at + 2] = '\x01';
  }
  const int width = columns_ > 0 ? columns_ : 1;
  int row = 0;
  std::size_t at = 0;
  while (at < text.size() && row < rows_) {
    std::size_t end = std::min(text.size(), at + static_cast<std::size_t>(width));
    if (end < text.size()) {
      const std::size_t blank = text.rfind(' ', end);
      if (blank != std::string::npos && blank > at) end = blank;
    }
    std::string line = text.substr(at, end - at);
    std::replace(line.begin(), line.end(), '\x01', ' ');
    out += move_to(0, row++);
    out += line;
    at = end;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  out += move_to(0, 0);
  notice_shown_ = true;
}

void Presenter::leave(const Screen& screen, std::string& out) {
  bool cleared = !too_small() && !strings_.clear_screen.empty();
  for (int row = 1; row <= SCREEN_ROWS && cleared; ++row)
    for (int column = 1; column <= SCREEN_COLUMNS && cleared; ++column) {
      const Cell& cell = screen.cell(column, row);
      cleared = cell.ch == ' ' && cell.attribute.background == 0;
    }
  if (!cleared) {
    present(screen, out);
    return;
  }
  out += strings_.plain;
  out += strings_.clear_screen;
  out += move_to(screen.cursor_column() - 1, screen.cursor_row() - 1);
  shadow_valid_ = false;
}

void Presenter::present(const Screen& screen, std::string& out) {
  if (too_small()) {
    if (!notice_shown_) {
      shadow_valid_ = false;
      draw_notice(out);
    }
    return;
  }
  const bool cursor_moved = screen.cursor_column() != cursor_column_ || screen.cursor_row() != cursor_row_;
  if (shadow_valid_ && screen.generation() == generation_ && !cursor_moved) return;
  const bool whole = !shadow_valid_;
  std::optional<CellStyle> shown_style;  // what the terminal has in force, once this call has set it
  int at_column = -1, at_row = -1;       // where the terminal's cursor is, when known (0-based)
  if (whole) {
    shown_style = cell_style(Attribute{}, kind_);
    set_style(*shown_style, out);
    out += strings_.clear_screen;
    notice_shown_ = false;
  }
  const bool last_cell_is_the_terminals = columns_ == SCREEN_COLUMNS && rows_ == SCREEN_ROWS;
  for (int row = 0; row < SCREEN_ROWS; ++row) {
    for (int column = 0; column < SCREEN_COLUMNS; ++column) {
      const Cell& cell = screen.cell(column + 1, row + 1);
      Cell& shown = shadow_[row][column];
      if (!whole && cell == shown) continue;
      shown = cell;
      // A terminal that scrolls when its bottom right cell is written keeps that cell blank (the
      // model never writes it either).
      if (strings_.last_cell_scrolls && last_cell_is_the_terminals && row == SCREEN_ROWS - 1 &&
          column == SCREEN_COLUMNS - 1)
        continue;
      if (at_row != row || at_column != column) out += move_to(column, row);
      const CellStyle style = cell_style(cell.attribute, kind_);
      if (shown_style != style) {
        set_style(style, out);
        shown_style = style;
      }
      const char32_t glyph = cell_glyph(cell.ch, utf8_);
      if (utf8_) {
        append_utf8(out, glyph);
      } else {
        out += static_cast<char>(glyph);
      }
      at_row = row;
      at_column = column + 1;
      // At the last column the terminal waits to wrap: where its cursor stands is not to be relied on.
      if (at_column >= columns_) at_row = -1;
    }
  }
  shadow_valid_ = true;
  generation_ = screen.generation();
  cursor_column_ = screen.cursor_column();
  cursor_row_ = screen.cursor_row();
  out += move_to(cursor_column_ - 1, cursor_row_ - 1);
}

}  // namespace platform
