// The choice of the live output.
#include "platform/outputs/choice/choice.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/outputs/alsa/alsa_output.h"
#include "platform/outputs/jack/jack_output.h"
#include "platform/outputs/pipewire/pipewire_output.h"
#include "platform/outputs/pulse/pulse_output.h"
#include "platform/outputs/speaker/speaker_output.h"

namespace platform {
namespace {

constexpr std::array<std::pair<std::string_view, OutputChoice>, 6> CHOICES{{
    {"pipewire", OutputChoice::pipewire},
    {"jack", OutputChoice::jack},
    {"pulse", OutputChoice::pulse},
    {"alsa", OutputChoice::alsa},
    {"speaker", OutputChoice::speaker},
    {"none", OutputChoice::none},
}};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view environment_choice() {
  const char* value = std::getenv("TAMBIX_AUDIO");
  return value ? value : "";
}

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

template <typename Output>
ChosenOutput open_server(std::string_view name, std::string reason) {
  ChosenOutput chosen;
  std::string failure;
  chosen.output = Output::open(failure);
  chosen.why = chosen.output ? std::string(name) + ": " + reason : "no sound: " + reason + ", but " + failure;
  return chosen;
}

// Unset or empty: the first output of the order that opens. A server that answers but cannot play
// (no sink, say) gives way to the next.
ChosenOutput open_automatic() {
  std::string reason = "no PipeWire daemon";
  if (PipewireOutput::daemon_answers()) {
    std::string failure;
    if (auto output = PipewireOutput::open(failure)) return {std::move(output), "pipewire: the PipeWire daemon answers"};
    reason = "the PipeWire daemon answers, but " + failure;
  }
  if (JackOutput::server_runs()) {
    std::string failure;
    if (auto output = JackOutput::open(failure)) return {std::move(output), "jack: " + reason + "; a JACK server runs"};
    reason += "; a JACK server runs, but " + failure;
  } else {
    reason += ", no JACK server";
  }
  // PipeWire's own PulseAudio server is PipeWire's graph again, which the first step took or
  // found unable to play.
  std::string server;
  if (!PulseOutput::server_answers(&server)) {
    reason += " and no PulseAudio server";
  } else if (server.find("PipeWire") != std::string::npos) {
    reason += " and the PulseAudio server is PipeWire's";
  } else {
    std::string failure;
    if (auto output = PulseOutput::open(failure))
      return {std::move(output), "pulse: " + reason + "; a PulseAudio server answers"};
    reason += "; a PulseAudio server answers, but " + failure;
  }
  return open_alsa(reason);
}

}  // namespace

std::optional<OutputChoice> parse_output_choice(std::string_view value) {
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  if (value.empty()) return OutputChoice::automatic;
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [name, choice] : CHOICES)
    if (lower == name) return choice;
  return std::nullopt;
}

std::string output_choice_problem() {
  const std::string_view value = environment_choice();
  if (parse_output_choice(value)) return {};
  // The value as typed, control characters escaped: it goes to the terminal.
  std::string shown;
  for (const char c : value) {
    if (std::isprint(static_cast<unsigned char>(c))) {
      shown += c;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      shown += escaped;
    }
  }
  std::string accepted;
  for (const auto& [name, choice] : CHOICES) accepted += (accepted.empty() ? "" : ", ") + std::string(name);
  return "TAMBIX_AUDIO='" + shown + "' is none of " + accepted;
}

ChosenOutput open_output() {
  const std::optional<OutputChoice> choice = parse_output_choice(environment_choice());
  if (!choice) return {nullptr, "no sound: " + output_choice_problem()};
  switch (*choice) {
    case OutputChoice::automatic:
      return open_automatic();
    case OutputChoice::pipewire:
      return open_server<PipewireOutput>("pipewire", "TAMBIX_AUDIO=pipewire");
    case OutputChoice::jack:
      return open_server<JackOutput>("jack", "TAMBIX_AUDIO=jack");
    case OutputChoice::pulse:
      return open_server<PulseOutput>("pulse", "TAMBIX_AUDIO=pulse");
    case OutputChoice::alsa:
      return open_alsa("TAMBIX_AUDIO=alsa");
    case OutputChoice::speaker:
      return open_server<SpeakerOutput>("speaker", "TAMBIX_AUDIO=speaker");
    case OutputChoice::none:
      break;
  }
  ChosenOutput chosen;
  chosen.why = "none: TAMBIX_AUDIO=none";
  chosen.asked_for_none = true;
  return chosen;
}

void hold_output(bool held) { SpeakerOutput::hold(held); }

}  // namespace platform
