// The song editor: modules, cycles, the repeat switch, saving and playback of one song.
#pragma once

#include "library/records.h"

namespace songs {

// Edits song index (1..48) until Esc; then draws the song directory, which sets both flags,
// and puts back the song as last saved. A save writes both tables.
void song_editor(library::PatternTable& patterns, library::SongTable& songs, int index, bool& directory_empty,
                 bool& directory_full);

}  // namespace songs
