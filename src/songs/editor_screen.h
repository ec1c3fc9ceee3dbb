// The song editor screen: the ring of eight modules, information lines, tempo bar and panel.
#pragma once

#include "console/console.h"
#include "library/records.h"
#include "shell/command_panel.h"

namespace songs {

// The repeat switch, " On " or " Off ", at the top of the ring.
inline constexpr console::Place REPEAT_SWITCH = {38, 2};
// While a song plays, row 15 shows "Module" and the playing module's number in inverse colours at
// module_column(m), over the Del hint of Edit structure.
inline constexpr int MODULE_ROW = shell::DELETE_MODULE_HINT.row;
inline constexpr console::Place MODULE_LABEL = {2, MODULE_ROW};
constexpr int module_column(int module) { return 3 * module + 7; }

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
