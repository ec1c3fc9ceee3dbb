// The step timing of both players and the renderer: a step is its voice, then a wait set by the tempo.
#pragma once

#include <cstdint>

namespace playback {

// Milliseconds of wait after a played step at tempo t: (68 - t) * 224 div 100.
std::uint16_t step_delay_ms(int tempo);

// A step is two halves with no screen output: step_voice sounds the instrument to its end,
// step_wait waits step_delay_ms(tempo). Live pattern playback draws its normal block between
// them and reads the tempo only for the wait; sound_step runs both halves back to back for
// song playback and the offline renderer, so all three share the same timing code.
void step_voice(int instrument);
void step_wait(int tempo);
void sound_step(int instrument, int tempo);

}  // namespace playback
