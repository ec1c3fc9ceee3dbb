// The play lists of both players and the render tool: what is played, laid out before the first step.
#pragma once

#include <cstdint>
#include <vector>

#include "base/one_based.h"
#include "library/records.h"

namespace playback {

// A pattern's: entries 1..32 the steps' instruments, entry (repeat marker + 1) the end mark.
using PlayList = base::OneBased<std::int16_t, library::STEPS_PER_PATTERN + 1>;
inline constexpr std::int16_t PLAY_LIST_END = -1;
PlayList build_play_list(const library::PatternRecord& pattern);

// A song's: 1..10 a step's instrument; module_mark(m) module m begins; SONG_END the end of the
// song; SONG_REPEAT back to entry 1.
inline constexpr int SONG_STEP_LIST_LENGTH = 25400;
using SongStepList = base::OneBased<std::int8_t, SONG_STEP_LIST_LENGTH>;
inline constexpr std::int8_t SONG_END = 0, SONG_REPEAT = -1;
constexpr std::int8_t module_mark(int module) { return static_cast<std::int8_t>(-10 * module); }
constexpr int module_of_mark(int mark) { return -mark / 10; }

// Lays out the whole song before the first step. Whatever the record holds, it writes only within
// the list and reads only pattern slots 1..48: cycles count at most 99, repeat markers are taken
// within 1..32, a module naming a slot outside 1..48 ends the song like a free module, a step
// outside 1..10 is a Rest, and a list without a single step ends instead of restarting.
void build_song_step_list(const library::SongRecord& song, const library::PatternTable& patterns,
                          SongStepList& list);

// The instruments of one pass through a list, in order: a pattern's steps 1 to its marker; a
// song's steps once through, its end or its repeat entry closing the pass.
std::vector<int> one_pass(const PlayList& list);
std::vector<int> one_pass(const SongStepList& list);

}  // namespace playback
