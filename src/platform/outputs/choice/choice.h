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
};

// What TAMBIX_AUDIO asks for.
enum class OutputChoice { automatic, pipewire, jack, pulse, alsa, speaker, none };
// TAMBIX_AUDIO's value, in any letter case, blanks around it ignored; empty or blank: automatic.
// Nothing when it names no output.
std::optional<OutputChoice> parse_output_choice(std::string_view value);
// The line that stops the program at start when TAMBIX_AUDIO names no output (it names the value
// and the accepted ones), or empty.
std::string output_choice_problem();

// TAMBIX_AUDIO = pipewire, jack, pulse, alsa, speaker or none. Unset (or empty): PipeWire when its
// daemon answers, then JACK when a server already runs, then PulseAudio when a server answers that
// is not PipeWire's, then ALSA's default device (TAMBIX_AUDIO_DEVICE names another). The speaker is
// taken only when asked for.
// When the output goes away, the same one is opened again as soon as it can be; unset, the first
// server of the order that answers (never ALSA's device: a sound card taken meanwhile would keep
// the server from it as it comes back). `changed` is told whenever what the screens may say of the
// sound changes, as ReconnectingOutput says.
ChosenOutput open_output(void (*changed)() = nullptr);

// How the user knows an output, as its figures name it ("pipewire": "PipeWire").
std::string output_title(std::string_view name);

// Silences the output at once and keeps it silent while held: from any thread or a signal handler,
// before the process stops or dies. Only the speaker needs it: it sounds on by itself, where a
// sound card's stream runs dry.
void hold_output(bool held);

}  // namespace platform
