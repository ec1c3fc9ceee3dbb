// The pattern directory: the 48 pattern slots in three columns, open, new, rename and delete.
#pragma once

#include "library/records.h"

namespace patterns {

// The screen's key loop; returns on Esc. A rename or delete follows the links of the songs.
void pattern_directory(library::PatternTable& patterns, library::SongTable& songs);
// Clears the screen, draws the directory and reports whether it is empty and whether it is full.
void draw_pattern_directory(const library::PatternTable& patterns, bool& directory_empty, bool& directory_full);

}  // namespace patterns
