// The ten drum voices and the speaker and random operations they use.
#pragma once

#include <cstdint>

namespace sound {

// Plays instrument n (1..10) once and returns when the sound is over; any other n plays nothing.
// The speaker is silent afterwards.
void play_voice(std::int16_t n);

// Playback stops: All Notes Off after the note offs already sent.
void notes_off();

void start_tone(std::uint16_t frequency_hz);
void stop_tone();
std::uint16_t random_below(std::uint16_t n);
void reseed_random();

}  // namespace sound
