// Every MIDI port of the process ends its notes at once before the process stops or dies (Ctrl+Z,
// a crash), and sends nothing while held: a synthesiser would sound on by itself.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Any thread or a signal handler: holds (or lets go) every MIDI port. A hold waits, up to
// MIDI_HOLD_WAIT_NS, until each open port has had a cycle to send its note offs.
inline constexpr std::int64_t MIDI_HOLD_WAIT_NS = 200'000'000;
void hold_midi(bool held);

// One MIDI port's side of the hold, for as long as the port is open; its server's thread asks it
// once a cycle.
class MidiHoldWatch {
 public:
  MidiHoldWatch();
  ~MidiHoldWatch();
  MidiHoldWatch(const MidiHoldWatch&) = delete;
  MidiHoldWatch& operator=(const MidiHoldWatch&) = delete;

  // The port's cycle: true once for each hold, when this cycle is to end every note (the hold
  // is then told it went out); held() says whether to send anything at all.
  bool end_notes_now();
  static bool held();

 private:
  std::uint64_t seen_;
};

}  // namespace platform
