// Pattern playback: steps 1 to the repeat marker over and over, with live tempo keys.
#pragma once

#include <cstdint>

#include "library/records.h"
#include "playback/play_lists.h"
#include "playback/stop_key.h"

namespace patterns {

// Plays the edited pattern from step 1 until a stop key arrives, and returns it; previous_command
// is the editor's command before. Tempo keys change pattern.tempo in place.
playback::StopKey play_pattern(library::PatternRecord& pattern, int previous_command);

}  // namespace patterns
