// The pattern editor: steps, repeat marker, playback and save of one pattern slot.
#pragma once

#include "library/records.h"

namespace patterns {

// Edits pattern slot; on Esc restores the last saved state of the record, clears the screen and
// draws the directory, refreshing empty and full. A save writes both tables.
void pattern_editor(library::PatternTable& patterns, library::SongTable& songs, int slot, bool& empty, bool& full);

}  // namespace patterns
