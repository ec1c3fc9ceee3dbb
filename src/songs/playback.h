// Song playback: the modules in order from one flat step list, with live tempo keys.
#pragma once

#include <cstdint>

#include "library/records.h"

namespace songs {

inline constexpr int SONG_STEP_LIST_LENGTH = 25400;
// 1..10 a step's instrument; -10 * m module m begins; 0 end of the song; -1 back to entry 1.
using SongStepList = library::OneBased<std::int8_t, SONG_STEP_LIST_LENGTH>;

// Lays out the whole song before the first step.
void build_song_step_list(const library::SongRecord& song, const library::PatternTable& patterns,
                          SongStepList& list);

}  // namespace songs
