// The pattern editor: steps, repeat marker, playback and save of one pattern slot.
#pragma once

#include "library/records.h"

namespace patterns {

// Edits slot of the table; on Esc restores the last saved state of the record, clears the screen
// and draws the directory, refreshing empty and full.
void pattern_editor(library::PatternTable& patterns, int slot, bool& empty, bool& full);

}  // namespace patterns
