// The presenter through ncursesw.
#include "platform/terminal/presenter.h"

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <algorithm>
#include <string_view>

#include "platform/machine/cp437.h"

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

cchar_t make_cell(char32_t glyph, const CellStyle& style) {
  attr_t attrs = A_NORMAL;
  if (style.bold) attrs |= A_BOLD;
  if (style.blink) attrs |= A_BLINK;
  if (style.reverse) attrs |= A_REVERSE;
  const wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
  cchar_t cell{};
  setcchar(&cell, text, attrs, static_cast<short>(style.pair), nullptr);
  return cell;
}

// Light grey on black, the normal colours, is pair 0: an 8-colour terminal has 64 pairs
// (0 to 63), so the 64 combinations fit only with pair 0 among them.
int colour_pair(int foreground, int background) { return (foreground ^ 7) * 8 + background; }

ColourMode detect_colour_mode() {
  if (!has_colors() || start_color() == ERR) return ColourMode::MONO;
  if (COLORS >= 16 && COLOR_PAIRS >= 16 * 8) return ColourMode::SIXTEEN;
  if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) return ColourMode::EIGHT;
  return ColourMode::MONO;
}

}  // namespace

int curses_colour(int pc_colour) {
  static constexpr int PC_TO_CURSES[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                          COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  return PC_TO_CURSES[pc_colour & 7] + (pc_colour & 8);
}

CellStyle cell_style(Attribute a, ColourMode mode) {
  CellStyle style;
  style.blink = a.blink;
  const int foreground = a.foreground & 15;
  const int background = a.background & 7;
  switch (mode) {
    case ColourMode::SIXTEEN:
      style.pair = colour_pair(foreground, background);
      break;
    case ColourMode::EIGHT:
      style.pair = colour_pair(foreground & 7, background);
      style.bold = foreground >= 8;
      break;
    case ColourMode::MONO:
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

Presenter::Presenter(bool utf8) : utf8_(utf8), mode_(detect_colour_mode()) {
  getmaxyx(stdscr, rows_, columns_);
  if (mode_ == ColourMode::SIXTEEN || mode_ == ColourMode::EIGHT) {
    assume_default_colors(curses_colour(7), curses_colour(0));
    const int foregrounds = mode_ == ColourMode::SIXTEEN ? 16 : 8;
    for (int fg = 0; fg < foregrounds; ++fg)
      for (int bg = 0; bg < 8; ++bg)
        if (colour_pair(fg, bg) != 0)
          init_pair(static_cast<short>(colour_pair(fg, bg)), static_cast<short>(curses_colour(fg)),
                    static_cast<short>(curses_colour(bg)));
  }
  curs_set(1);
}

void Presenter::set_size(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  invalidate();
}

void Presenter::invalidate() {
  shadow_valid_ = false;
  notice_shown_ = false;
  clearok(curscr, TRUE);
}

void Presenter::draw_notice() {
  werase(stdscr);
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
    mvwaddnstr(stdscr, row++, 0, line.c_str(), static_cast<int>(line.size()));
    at = end;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  wmove(stdscr, 0, 0);
  notice_shown_ = true;
}

void Presenter::present(const Screen& screen) {
  if (too_small()) {
    if (!notice_shown_) {
      shadow_valid_ = false;
      draw_notice();
      wnoutrefresh(stdscr);
      doupdate();
    }
    return;
  }
  const bool cursor_moved = screen.cursor_column() != cursor_column_ || screen.cursor_row() != cursor_row_;
  if (shadow_valid_ && screen.generation() == generation_ && !cursor_moved) return;
  if (!shadow_valid_) {
    werase(stdscr);
    notice_shown_ = false;
  }
  for (int row = 1; row <= SCREEN_ROWS; ++row) {
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
      const Cell& cell = screen.cell(column, row);
      Cell& shown = shadow_[row - 1][column - 1];
      if (shadow_valid_ && cell == shown) continue;
      const cchar_t c = make_cell(cell_glyph(cell.ch, utf8_), cell_style(cell.attribute, mode_));
      // wadd_wchnstr neither wraps nor moves the cursor, so the last cell is as safe as any other.
      mvwadd_wchnstr(stdscr, row - 1, column - 1, &c, 1);
      shown = cell;
    }
  }
  shadow_valid_ = true;
  generation_ = screen.generation();
  cursor_column_ = screen.cursor_column();
  cursor_row_ = screen.cursor_row();
  wmove(stdscr, cursor_row_ - 1, cursor_column_ - 1);
  wnoutrefresh(stdscr);
  doupdate();
}

}  // namespace platform
