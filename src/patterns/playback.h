// Pattern playback: steps 1 to the repeat marker over and over, with live tempo keys.
#pragma once

#include <cstdint>

#include "library/records.h"

namespace patterns {

// Milliseconds of wait after a played step at tempo t: (68 - t) * 224 div 100.
std::uint16_t step_delay_ms(int tempo);

// Entries 1..32 the steps' instruments, entry (repeat marker + 1) the end mark -1.
using PlayList = base::OneBased<std::int16_t, library::STEPS_PER_PATTERN + 1>;
PlayList build_play_list(const library::PatternRecord& pattern);

// A step is two halves with no screen output: step_voice sounds the instrument to its end,
// step_wait waits step_delay_ms(tempo). Live pattern playback draws its normal block between
// them and reads the tempo only for the wait; sound_step runs both halves back to back for
// song playback and the offline renderer, so all three share the same timing code.
void step_voice(int instrument);
void step_wait(int tempo);
void sound_step(int instrument, int tempo);

// The tempo keys of both playbacks, by scan code: Up/Right +1, Down/Left -1, PgDn +10, PgUp -10,
// End 67, Home 1; the tempo bar on row 18 follows in normal colours. Other codes change nothing.
void apply_tempo_key(std::uint8_t scan, std::int16_t& tempo);
// Esc and the codes of F1 to F4 (also ";", "<", "=", ">") stop playback.
bool is_stop_code(int code);

// Plays the edited pattern until a stop code arrives; returns it: 27, 59, 60, 61 or 62.
// Tempo keys change pattern.tempo in place.
int play_pattern(library::PatternRecord& pattern, int mode);

}  // namespace patterns
