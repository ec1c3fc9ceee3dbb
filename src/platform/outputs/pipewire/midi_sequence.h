// A block's MIDI as the graph carries it on a MIDI port: a sequence of MIDI controls, each at its
// frame of the cycle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/engine/midi_block.h"

namespace platform {

// Writes block into the buffer data (size bytes) as one sequence; the messages that do not fit
// are left out, the sequence whole. Returns the sequence's size in bytes (0 when not even an empty
// one fits) and how many messages it holds in written.
std::uint32_t write_midi_sequence(void* data, std::uint32_t size, const MidiBlock& block, std::size_t& written);

}  // namespace platform
