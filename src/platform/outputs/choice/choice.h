// The live output, chosen once at start-up from the environment and the servers that answer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/live_output.h"
#include "platform/outputs/reconnect/reconnecting_output.h"

namespace platform {

struct ChosenOutput {
  std::unique_ptr<ReconnectingOutput> output;  // nullptr: the program runs silently
  std::string why;                             // which output was taken and why, or why there is none
  bool asked_for_none = false;                 // TAMBIX_AUDIO=none
  // MIDI out through another server than the sound's (or without sound): its own output, MIDI
  // only, fed the same requests. nullptr: MIDI goes with the sound output, or nowhere.
  std::unique_ptr<ReconnectingOutput> midi;
  // Why the MIDI server asked for gave no MIDI port (one line), or empty.
  std::string no_midi;
};

// What TAMBIX_AUDIO asks for.
enum class OutputChoice { automatic, pipewire, jack, pulse, alsa, speaker, none };
// TAMBIX_AUDIO's value, in any letter case, blanks around it ignored; empty or blank: automatic.
// Nothing when it names no output.
std::optional<OutputChoice> parse_output_choice(std::string_view value);
// The line that stops the program at start when TAMBIX_AUDIO names no output (it names the value
// and the accepted ones), or empty.
std::string output_choice_problem();

// What TAMBIX_MIDI asks for: automatic (unset or blank) is MIDI out on the sound output's own
// server when that is JACK or PipeWire.
enum class MidiChoice { automatic, none, jack, pipewire };
// Read as TAMBIX_AUDIO's value is; nothing when it names no MIDI output.
std::optional<MidiChoice> parse_midi_choice(std::string_view value);
// The line that stops the program at start when TAMBIX_MIDI names no MIDI output, or empty.
std::string midi_choice_problem();
// TAMBIX_MIDI_CONNECT, blanks around it dropped: the port name or pattern the MIDI port is
// connected to, at start and after each reconnection; empty: left unconnected.
std::string midi_connect_choice();

// The program's requests to two outputs at once, each with its own engine (the sound output and a
// MIDI output of another server).
class TeeSink final : public ToneSink {
 public:
  TeeSink(std::unique_ptr<ToneSink> first, std::unique_ptr<ToneSink> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void submit(const ToneRequest& request) override {
    first_->submit(request);
    second_->submit(request);
  }
  void settle(std::int64_t until_ns) override {
    first_->settle(until_ns);
    second_->settle(until_ns);
  }

 private:
  std::unique_ptr<ToneSink> first_, second_;
};

// TAMBIX_AUDIO = pipewire, jack, pulse, alsa, speaker or none. Unset (or empty): PipeWire when its
// daemon answers, then JACK when a server already runs, then PulseAudio when a server answers that
// is not PipeWire's, then ALSA's default device (TAMBIX_AUDIO_DEVICE names another). The speaker is
// taken only when asked for.
// When the output goes away, the same one is opened again as soon as it can be; unset, the first
// server of the order that answers (never ALSA's device: a sound card taken meanwhile would keep
// the server from it as it comes back). `changed` is told whenever what the screens may say of the
// sound changes, as ReconnectingOutput says. TAMBIX_MIDI and TAMBIX_MIDI_CONNECT choose the MIDI
// port, beside the sound's or in an output of its own.
ChosenOutput open_output(void (*changed)() = nullptr);

// How the user knows an output, as its figures name it ("pipewire": "PipeWire").
std::string output_title(std::string_view name);

// Silences the output at once and keeps it silent while held: from any thread or a signal handler,
// before the process stops or dies. The speaker needs it, as it sounds on by itself where a sound
// card's stream runs dry, and so do MIDI ports: each ends its notes (for up to MIDI_HOLD_WAIT_NS).
void hold_output(bool held);

}  // namespace platform
