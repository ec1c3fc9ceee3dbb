// The song editor screen: the ring of eight modules, information lines, tempo bar and panel.
#pragma once

#include "library/records.h"

namespace songs {

// Clears the screen and draws the whole editor for song index (1..48); only reads the table.
void draw_song_editor(const library::SongTable& songs, int index);
// Fields 1..8 hold the modules' pattern names, 9..16 their cycles.
inline constexpr int FIELD_COUNT = 2 * library::MODULES_PER_SONG;
inline bool is_cycles_field(int field) { return field > library::MODULES_PER_SONG; }
// The module a field belongs to.
inline int module_of_field(int field) { return is_cycles_field(field) ? field - library::MODULES_PER_SONG : field; }

// Redraws a module field in the colours in force, then both information lines for its module;
// ends in normal colours.
void draw_module_field(const library::SongRecord& song, int field);

}  // namespace songs
