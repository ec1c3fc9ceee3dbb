// The MIDI notes Tambix sends and writes: General MIDI percussion on channel 10, one velocity.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int MIDI_PERCUSSION_CHANNEL = 10;  // 1-based, as sequencers name it
inline constexpr int MIDI_VELOCITY = 100;

// Status bytes on the percussion channel.
inline constexpr std::uint8_t MIDI_NOTE_ON = 0x90 | (MIDI_PERCUSSION_CHANNEL - 1);
inline constexpr std::uint8_t MIDI_NOTE_OFF = 0x80 | (MIDI_PERCUSSION_CHANNEL - 1);
inline constexpr std::uint8_t MIDI_CONTROL = 0xB0 | (MIDI_PERCUSSION_CHANNEL - 1);
inline constexpr std::uint8_t MIDI_ALL_NOTES_OFF = 123;  // a control number, with value 0

}  // namespace platform
