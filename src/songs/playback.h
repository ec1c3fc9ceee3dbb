// Song playback: the modules in order from one flat step list, with live tempo keys.
#pragma once

#include <cstdint>

#include "library/records.h"
#include "console/console.h"

namespace songs {

// The cycles of a module in use run from 1 to MAX_CYCLES.
inline constexpr int MAX_CYCLES = 99;

inline constexpr int SONG_STEP_LIST_LENGTH = 25400;
// 1..10 a step's instrument; -10 * m module m begins; 0 end of the song; -1 back to entry 1.
using SongStepList = base::OneBased<std::int8_t, SONG_STEP_LIST_LENGTH>;

// Lays out the whole song before the first step. Free of screen output (the renderer uses it).
// Whatever the record holds, it writes only within the list and reads only pattern slots 1..48:
// cycles count at most 99, repeat markers are taken within 1..32, a module naming a slot
// outside 1..48 ends the song like a free module, a step outside 1..10 is a Rest, and a list
// without a single step ends instead of restarting.
void build_song_step_list(const library::SongRecord& song, const library::PatternTable& patterns,
                          SongStepList& list);

// The song editor's state that playback hands back: the key name it replaces, the current
// command and the exit flag.
struct SongEditorState {
  int current_command = 2;
  console::KeyName key_name;
  bool exit = false;
};

// Plays song from module 1 until a stop code (27, 59-62, or the end of the song as 60), then
// sets up the editor to go on: exit on Esc, otherwise key name "F2", "F3" or "F4" and command 1.
void song_playback(library::SongRecord& song, SongEditorState& state);

}  // namespace songs
