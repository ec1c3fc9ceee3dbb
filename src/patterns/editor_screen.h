// The pattern editor screen: grid, beat ruler, step cursor, repeat marker, tempo bar and panel.
#pragma once

#include "console/console.h"
#include "library/records.h"

namespace patterns {

// Screen column of step s (1..32): 2 * s + 11.
constexpr int step_column(int step) { return 2 * step + 11; }
// Instrument i's row of the grid, 1 Rest on row 3 to 10 Kick on row 12, its label in columns 1 to 10.
constexpr int instrument_row(int instrument) { return instrument + 2; }
constexpr console::Place instrument_label(int instrument) { return {1, instrument_row(instrument)}; }
// The grid's frame: its sides in these columns, the steps between them.
inline constexpr int GRID_LEFT = 11, GRID_RIGHT = 77;
// Beat b's label " b " over its first step, 1..8.
constexpr int beat_column(int beat) { return step_column(4 * beat - 3) - 1; }
inline constexpr int STEP_CURSOR_ROW = 14;
// The repeat marker line runs from "├" in GRID_LEFT to the marker m's "┤" in repeat_column(m),
// the column after step m's (GRID_RIGHT for 32).
inline constexpr int REPEAT_ROW = 16;
constexpr int repeat_column(int marker) { return step_column(marker) + 2; }

// Draws the whole editor screen for the pattern at index of the table; leaves normal colours in force.
void draw_pattern_editor(const library::PatternTable& patterns, int index);

}  // namespace patterns
