// Standard MIDI Files of drum notes: one track of General MIDI percussion on channel 10.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/machine/midi_note.h"

namespace platform {

// 5000 ticks to a quarter note at 120 beats a minute: a tick is 0.1 ms, so an event rounded to the
// nearest tick lies within 0.05 ms of its time.
inline constexpr int MIDI_TICKS_PER_QUARTER = 5000;
inline constexpr int MIDI_MICROSECONDS_PER_QUARTER = 500'000;
inline constexpr std::int64_t MIDI_TICK_NS = 100'000;

// The tick nearest to a timeline position, halves rounded up; each event is placed by its own
// absolute time, so rounding never adds up along a long file.
std::int64_t midi_tick(std::int64_t at_ns);

// A format 0 file written note by note into a seekable file descriptor (which close leaves open).
class MidiFileWriter {
 public:
  // Each returns an empty text, or what went wrong.
  std::string open(int descriptor);
  // A note of key (0-127) from onset_ns for length_ns; notes come in time order and never overlap.
  std::string note(std::int64_t onset_ns, std::int64_t length_ns, int key);
  // Ends the track at end_ns and fills in its length.
  std::string close(std::int64_t end_ns);

  // Bytes that a file of `notes` notes takes at least (the smallest delta time is one byte).
  static std::uint64_t minimum_bytes(std::uint64_t notes);

 private:
  void event(std::int64_t tick, std::initializer_list<std::uint8_t> bytes);
  std::string flush();

  int fd_ = -1;
  std::string buffer_;
  std::int64_t last_tick_ = 0;
  std::uint64_t track_bytes_ = 0;
  std::string error_;
};

}  // namespace platform
