// The pattern editor: steps, repeat marker, playback and save of one pattern slot.
#pragma once

#include "library/records.h"

namespace patterns {

// Edits pattern index (1..48) until Esc; then draws the pattern directory, which sets both flags,
// and puts back the pattern as last saved. A save writes both tables.
void pattern_editor(library::PatternTable& patterns, library::SongTable& songs, int index, bool& directory_empty,
                    bool& directory_full);

}  // namespace patterns
