// Console, keyboard and timing operations, the colour presets and the key names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bounded_string.h"

namespace console {

using KeyName = base::BoundedString<10>;

// A cell of the screen: column 1..80, row 1..25.
struct Place {
  int column;
  int row;
};

void clear_screen();
void move_cursor(int column, int row);
void move_cursor(Place place);
// The cursor to (1, 1), where the screens keep it while they wait for a key.
void park_cursor();
// Program text in UTF-8: box drawing, blocks and arrows become their code page 437 bytes.
void write_text(std::string_view utf8);
// Stored text (names, labels): code page 437 bytes written as they are.
void write_bytes(std::string_view cp437);
template <std::size_t N>
void write_text(const base::BoundedString<N>& text) {
  write_bytes(text.view());
}
// Stored text over its whole field of `width` cells (the text's capacity unless told): the text, then
// blanks to the field's end, so that nothing of a longer text drawn there before stays.
template <std::size_t N>
void write_field(const base::BoundedString<N>& text, std::size_t width = N) {
  write_bytes(text.view());
  if (text.length() < width) write_bytes(std::string(width - text.length(), ' '));
}
void write_char(std::uint8_t cp437);
// Moves the cursor to (column, row) and writes program text there in the colours in force.
void write_at(int column, int row, std::string_view utf8);
void write_at(Place place, std::string_view utf8);
// piece n times in a row (a run of "─", "▐" or blanks).
std::string repeat(std::string_view piece, int n);
void set_text_colour(int colour);
void set_background_colour(int colour);

void use_highlight_colours();  // bright white on black
void use_inverse_colours();    // black on light grey
void use_normal_colours();     // light grey on black

// One byte: a character code, or 0 for an extended key whose scan code the next call returns.
std::uint8_t read_key();
// True if a scan code is pending or a key press is waiting. Never blocks.
bool key_waiting();
void wait_ms(std::uint16_t ms);

// While one lives, text pasted into the terminal reaches read_key as typed characters; everywhere
// else a paste is ignored.
class TextEntry {
 public:
  TextEntry();
  ~TextEntry();
  TextEntry(const TextEntry&) = delete;
  TextEntry& operator=(const TextEntry&) = delete;
};

// Waits for one key press, consumes it whole, and names it by the names below, or empty.
KeyName read_key_name();

// Every name read_key_name gives, once: the key loops compare with these, so that a misspelt name
// does not compile.
namespace keys {
inline constexpr std::string_view F1 = "F1", F2 = "F2", F3 = "F3", F4 = "F4";
inline constexpr std::string_view UP = "Up", DOWN = "Down", RIGHT = "Right", LEFT = "Left";
inline constexpr std::string_view DELETE = "Delete", INSERT = "Insert", HOME = "Home", END = "End";
inline constexpr std::string_view PGUP = "PgUp", PGDN = "PgDn";
inline constexpr std::string_view DIGIT_1 = "1", DIGIT_2 = "2", DIGIT_3 = "3", DIGIT_4 = "4", DIGIT_5 = "5";
inline constexpr std::string_view ESC = "Esc", RETURN = "RETURN", BACKSPACE = "Backspace";
}  // namespace keys

// Waits for the answer to a yes/no question: RETURN, Y, y mean yes; N, n mean no; other keys are
// consumed and ignored.
bool read_yes_no();

// Code page 437 bytes of the glyphs the screens place one at a time.
namespace glyph {
inline constexpr std::uint8_t ARROW_UP = 24;         // ↑
inline constexpr std::uint8_t FULL_BLOCK = 0xDB;     // █
inline constexpr std::uint8_t LOWER_HALF = 0xDC;     // ▄
inline constexpr std::uint8_t HORIZONTAL = 0xC4;     // ─
inline constexpr std::uint8_t LEFT_TEE = 0xB4;       // ┤
}  // namespace glyph

}  // namespace console
