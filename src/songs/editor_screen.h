// The song editor screen: the ring of eight modules, information lines, tempo bar and panel.
#pragma once

#include "library/records.h"

namespace songs {

// Clears the screen and draws the whole editor for song index (1..48); only reads the table.
void draw_song_editor(const library::SongTable& songs, int index);
// Redraws module field 1..16 of song in the colours in force (1..8 pattern names, 9..16 cycles),
// then both information lines for its module; ends in normal colours.
void draw_module_field(const library::SongRecord& song, int field);
// The module a field belongs to.
inline int module_of_field(int field) { return field <= 8 ? field : field - 8; }

}  // namespace songs
