// Song playback: the modules in order from one flat step list, with live tempo keys.
#pragma once

#include <cstdint>

#include "library/records.h"
#include "playback/play_lists.h"
#include "playback/stop_key.h"

namespace songs {

// Plays song from module 1 until a stop key arrives, and returns it; the end of a song that does
// not repeat stops it as F2 would. previous_command is the editor's command before. Tempo keys
// change song.tempo in place.
playback::StopKey song_playback(library::SongRecord& song, const library::PatternTable& patterns,
                                int previous_command);

}  // namespace songs
