// The pattern directory: the 48 pattern slots in three columns, open, new, rename and delete.
#pragma once

#include "library/records.h"

namespace patterns {

// The screen's key loop; returns on Esc. Reads and writes song_table as well.
void pattern_directory(library::PatternTable& patterns);
// Clears the screen, draws the directory from pattern_table and reports empty and full.
void draw_pattern_directory(bool& empty, bool& full);
// Puts the cursor on the first column of slot's cell (slot 1..48).
void place_directory_cell(int slot);
// Waits for the answer to a yes/no question: RETURN, Y, y mean yes; N, n mean no.
bool read_yes_no();

}  // namespace patterns
