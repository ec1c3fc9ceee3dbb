// Pattern playback: steps 1 to the repeat marker over and over, with live tempo keys.
#pragma once

#include <cstdint>

#include "library/records.h"

namespace patterns {

// Milliseconds of wait after a played step at tempo t: (68 - t) * 224 div 100.
std::uint16_t step_delay_ms(int tempo);

// Entries 1..32 the steps' instruments, entry (repeat marker + 1) the end mark -1.
using PlayList = library::OneBased<std::int16_t, library::STEPS_PER_PATTERN + 1>;
PlayList build_play_list(const library::PatternRecord& pattern);

// The sound of one step: play_voice(instrument), then the step wait for tempo.
// Live playback and the offline renderer both use it.
void sound_step(int instrument, int tempo);

// Plays the edited pattern until a stop code arrives; returns it: 27, 59, 60, 61 or 62.
int play_pattern(library::PatternRecord& pattern, int mode);

}  // namespace patterns
