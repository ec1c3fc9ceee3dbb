// The General MIDI percussion key of each drum voice: what live MIDI out and the MIDI file send.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine/midi_note.h"

namespace sound {

inline constexpr int MIDI_VELOCITY = platform::MIDI_VELOCITY;

// Keys of voices 1 to 10; Rest sounds no note (0).
inline constexpr std::array<std::uint8_t, 11> GM_DRUM_KEYS = {
    0,
    0,   // Rest
    78,  // Drip: Mute Cuica, a short rising pitch
    37,  // Click: Side Stick
    70,  // Shaker: Maracas
    75,  // Claves
    67,  // Agogo: High Agogo
    42,  // High Hat: Closed Hi-Hat
    38,  // Snare: Acoustic Snare
    45,  // Low Tom
    36,  // Kick: Bass Drum 1
};

// The key of instrument n, 0 for Rest or any number that names no voice.
constexpr std::uint8_t midi_key(int n) {
  return n >= 1 && n < static_cast<int>(GM_DRUM_KEYS.size()) ? GM_DRUM_KEYS[static_cast<std::size_t>(n)] : 0;
}

}  // namespace sound
