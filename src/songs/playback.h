// Song playback: the modules in order from one flat step list, with live tempo keys.
#pragma once

#include <cstdint>

#include "library/records.h"
#include "playback/stop_key.h"

namespace songs {

inline constexpr int SONG_STEP_LIST_LENGTH = 25400;
// 1..10 a step's instrument; module_mark(m) module m begins; SONG_END the end of the song;
// SONG_REPEAT back to entry 1.
using SongStepList = base::OneBased<std::int8_t, SONG_STEP_LIST_LENGTH>;
inline constexpr std::int8_t SONG_END = 0, SONG_REPEAT = -1;
constexpr std::int8_t module_mark(int module) { return static_cast<std::int8_t>(-10 * module); }
constexpr int module_of_mark(int mark) { return -mark / 10; }

// Lays out the whole song before the first step. Free of screen output (the renderer uses it).
// Whatever the record holds, it writes only within the list and reads only pattern slots 1..48:
// cycles count at most 99, repeat markers are taken within 1..32, a module naming a slot
// outside 1..48 ends the song like a free module, a step outside 1..10 is a Rest, and a list
// without a single step ends instead of restarting.
void build_song_step_list(const library::SongRecord& song, const library::PatternTable& patterns,
                          SongStepList& list);

// Plays song from module 1 until a stop key arrives, and returns it; the end of a song that does
// not repeat stops it as F2 would. previous_command is the editor's command before. Tempo keys
// change song.tempo in place.
playback::StopKey song_playback(library::SongRecord& song, const library::PatternTable& patterns,
                                int previous_command);

}  // namespace songs
