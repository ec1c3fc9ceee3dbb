// The 80 x 25 PC text screen as plain data: cells, current colours, cursor and the write rules.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int SCREEN_ROWS = 25;

struct Attribute {
  std::uint8_t foreground = 7;  // 0..15, the PC text palette
  std::uint8_t background = 0;  // 0..7
  bool blink = false;
  bool operator==(const Attribute&) const = default;
};

struct Cell {
  std::uint8_t ch = ' ';  // code page 437
  Attribute attribute;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  Screen();

  // Every cell blank in the current colours; cursor to (1, 1).
  void clear();
  // Positions are (column, row) from (1, 1); outside the screen the cursor stays.
  void move_cursor(int column, int row);
  // Code page 437 bytes; CR goes to column 1, LF to the next row. Column 80 wraps, row 25 scrolls.
  void write_text(std::string_view bytes);
  void write_char(std::uint8_t ch);
  // 0..15 sets the foreground with blink off; 16..31 sets colour mod 16 with blink on.
  void set_text_colour(int colour);
  void set_background_colour(int colour);

  const Cell& cell(int column, int row) const { return cells_[row - 1][column - 1]; }
  int cursor_column() const { return column_; }
  int cursor_row() const { return row_; }
  Attribute colours() const { return current_; }
  void set_colours(Attribute a) { current_ = a; }
  // How many times the screen has scrolled; a drawing should never make it move.
  int scroll_count() const { return scrolls_; }
  // Bumped on every change of a cell; lets a presenter skip unchanged frames.
  std::uint64_t generation() const { return generation_; }

  // A row as UTF-8 text, one glyph per cell (for tests and plain views).
  std::string text_row(int row) const;
  // A row of attributes, one letter per cell: N normal (7 on 0), H highlight (15 on 0),
  // I inverse (0 on 7), B blinking bright white on black, ? anything else.
  std::string attribute_row(int row) const;

 private:
  void line_feed();

  std::array<std::array<Cell, SCREEN_COLUMNS>, SCREEN_ROWS> cells_;
  Attribute current_;
  int column_ = 1;
  int row_ = 1;
  int scrolls_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace platform
