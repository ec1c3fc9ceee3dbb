// Text helpers shared by the pattern screens: repeated glyphs and text written at a position.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace patterns {

// piece written n times in a row (a run of "─", "▐" or blanks).
inline std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

// Moves the cursor to (column, row) and writes text there in the colours in force.
inline void write_at(int column, int row, std::string_view text) {
  console::move_cursor(column, row);
  console::write_text(text);
}

}  // namespace patterns
