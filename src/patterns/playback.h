// Pattern playback: steps 1 to the repeat marker over and over, with live tempo keys.
#pragma once

#include <cstdint>

#include "library/records.h"
#include "playback/stop_key.h"

namespace patterns {

// Entries 1..32 the steps' instruments, entry (repeat marker + 1) the end mark.
using PlayList = base::OneBased<std::int16_t, library::STEPS_PER_PATTERN + 1>;
inline constexpr std::int16_t PLAY_LIST_END = -1;
PlayList build_play_list(const library::PatternRecord& pattern);

// Plays the edited pattern from step 1 until a stop key arrives, and returns it; previous_command
// is the editor's command before. Tempo keys change pattern.tempo in place.
playback::StopKey play_pattern(library::PatternRecord& pattern, int previous_command);

}  // namespace patterns
