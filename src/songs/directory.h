// The song directory: the 48 song slots in three columns, open, new, rename and delete.
#pragma once

#include "library/records.h"

namespace songs {

// The screen's key loop; returns on Esc, leaving the screen for the root menu to redraw.
void song_directory(library::PatternTable& patterns, library::SongTable& songs);
// Clears the screen, draws the directory and reports whether it is empty and whether it is full.
void draw_song_directory(const library::SongTable& songs, bool& directory_empty, bool& directory_full);

}  // namespace songs
