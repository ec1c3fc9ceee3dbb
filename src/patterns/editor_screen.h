// The pattern editor screen: grid, beat ruler, step cursor, repeat marker, tempo bar and panel.
#pragma once

#include "library/records.h"

namespace patterns {

// Screen column of step s (1..32): 2 * s + 11. Instrument i stands in row i + 2.
constexpr int step_column(int step) { return 2 * step + 11; }
inline constexpr int STEP_CURSOR_ROW = 14;
inline constexpr int REPEAT_ROW = 16;

// Draws the whole editor screen for slot of the table; leaves normal colours in force.
void draw_pattern_editor(const library::PatternTable& patterns, int slot);

}  // namespace patterns
