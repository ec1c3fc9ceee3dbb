// The choice of the live output.
#include "platform/audio/outputs/outputs.h"

#include <cstdlib>
#include <string_view>

#include "platform/audio/alsa/alsa_output.h"
#include "platform/audio/jack/jack_output.h"
#include "platform/audio/pipewire/pipewire_output.h"
#include "platform/audio/speaker/speaker_output.h"

namespace platform {
namespace {

// Picks the live output and records in why the reason for the choice or for the silence. A choice
// named in TAMBIX_AUDIO is tried alone; otherwise PipeWire, JACK and ALSA are tried in turn, each
// failure being added to the reason handed to the next.
ChosenOutput open_alsa(std::string reason) {
  ChosenOutput chosen;
  chosen.output = AlsaOutput::open();
  if (chosen.output) {
    chosen.why = "alsa: " + reason;
  } else {
    const std::string message = AlsaOutput::last_alsa_message();
    chosen.why = "no sound: " + reason + ", and the ALSA device " + AlsaOutput::device_name() + " did not open" +
                 (message.empty() ? "" : " (" + message + ")");
  }
  return chosen;
}

// Output needs a static open that takes a string for the failure text; why is built after that
// call because it may quote the text.
template <typename Output>
ChosenOutput open_server(std::string_view name, std::string reason) {
  ChosenOutput chosen;
  std::string failure;
  chosen.output = Output::open(failure);
  chosen.why = chosen.output ? std::string(name) + ": " + reason : "no sound: " + reason + ", but " + failure;
  return chosen;
}

}  // namespace

ChosenOutput open_output() {
  const char* asked = std::getenv("TAMBIX_AUDIO");
  // Unset and empty both become "", which matches no name below and so leads to the probing.
  const std::string_view choice = asked ? asked : "";
  if (choice == "none") {
    ChosenOutput chosen;
    chosen.why = "none: TAMBIX_AUDIO=none";
    // Tells silence by request from a failed open, which also leaves output unset.
    chosen.asked_for_none = true;
    return chosen;
  }
  if (choice == "pipewire") return open_server<PipewireOutput>("pipewire", "TAMBIX_AUDIO=pipewire");
  if (choice == "jack") return open_server<JackOutput>("jack", "TAMBIX_AUDIO=jack");
  if (choice == "alsa") return open_alsa("TAMBIX_AUDIO=alsa");
  if (choice == "speaker") return open_server<SpeakerOutput>("speaker", "TAMBIX_AUDIO=speaker");
  if (!choice.empty()) {
    ChosenOutput chosen;
    chosen.why =
        "no sound: TAMBIX_AUDIO=" + std::string(choice) + " is none of pipewire, jack, alsa, speaker, none";
    return chosen;
  }
  // A server that answers but cannot play (no sink, say) gives way to the next.
  std::string reason = "no PipeWire daemon";
  if (PipewireOutput::daemon_answers()) {
    std::string failure;
    if (auto output = PipewireOutput::open(failure)) return {std::move(output), "pipewire: the PipeWire daemon answers"};
    reason = "the PipeWire daemon answers, but " + failure;
  }
  // Reached with reason already saying why PipeWire was passed over. If no JACK server runs
  // either, why might read "alsa: no PipeWire daemon and no JACK server".
  if (JackOutput::server_runs()) {
    std::string failure;
    if (auto output = JackOutput::open(failure)) return {std::move(output), "jack: " + reason + "; a JACK server runs"};
    return open_alsa(reason + "; a JACK server runs, but " + failure);
  }
  return open_alsa(reason + " and no JACK server");
}

// A static call, so it is made whichever output was chosen.
void hold_output(bool held) { SpeakerOutput::hold(held); }

}  // namespace platform
