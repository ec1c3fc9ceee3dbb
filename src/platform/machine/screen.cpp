// The text screen model and its write rules.
#include "platform/machine/screen.h"

#include "platform/machine/cp437.h"

namespace platform {

Screen::Screen() { clear(); }

// Colours and the scroll count survive a clear; at construction the colours are still the
// defaults, 7 on 0.
void Screen::clear() {
  for (auto& row : cells_)
    for (auto& c : row) c = Cell{' ', current_};
  column_ = 1;
  row_ = 1;
  ++generation_;
}

void Screen::move_cursor(int column, int row) {
  if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS) return;
  column_ = column;
  row_ = row;
}

void Screen::line_feed() {
  if (row_ < SCREEN_ROWS) {
    ++row_;
    return;
  }
  // Ascending order matters: each row is read before it is overwritten. The cursor stays on row
  // 25.
  for (int r = 0; r + 1 < SCREEN_ROWS; ++r) cells_[r] = cells_[r + 1];
  for (auto& c : cells_[SCREEN_ROWS - 1]) c = Cell{' ', current_};
  ++scrolls_;
  ++generation_;
}

void Screen::write_char(std::uint8_t ch) {
  if (ch == '\r') {
    column_ = 1;
    return;
  }
  if (ch == '\n') {
    line_feed();
    return;
  }
  // No bounds check is needed, because every cursor change keeps it within 1..80 and 1..25.
  cells_[row_ - 1][column_ - 1] = Cell{ch, current_};
  ++generation_;
  // The wrap is immediate, so a character written at (80, 25) scrolls at once and ends up on row
  // 24.
  if (++column_ > SCREEN_COLUMNS) {
    column_ = 1;
    line_feed();
  }
}

void Screen::write_text(std::string_view bytes) {
  for (char c : bytes) write_char(static_cast<std::uint8_t>(c));
}

void Screen::set_text_colour(int colour) {
  current_.foreground = static_cast<std::uint8_t>(colour & 0x0F);
  // Any bit above the low four means blink: 20 gives foreground 4 blinking, while 4 turns blink
  // off.
  current_.blink = (colour & ~0x0F) != 0;
}

void Screen::set_background_colour(int colour) { current_.background = static_cast<std::uint8_t>(colour & 0x07); }

std::string Screen::text_row(int row) const {
  std::string out;
  // The row is not checked; callers must pass 1..25.
  for (const auto& c : cells_[row - 1]) append_utf8(out, cp437_to_unicode(c.ch));
  return out;
}

std::string Screen::attribute_row(int row) const {
  std::string out;
  for (const auto& c : cells_[row - 1]) {
    const Attribute a = c.attribute;
    char letter = '?';
    // All three fields must match, so blinking 7 on 0 gives '?'.
    if (a == Attribute{7, 0, false}) letter = 'N';
    else if (a == Attribute{15, 0, false}) letter = 'H';
    else if (a == Attribute{0, 7, false}) letter = 'I';
    else if (a == Attribute{15, 0, true}) letter = 'B';
    out.push_back(letter);
  }
  return out;
}

}  // namespace platform
