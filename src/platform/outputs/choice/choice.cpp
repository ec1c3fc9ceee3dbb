// The choice of the live output.
#include "platform/outputs/choice/choice.h"

#include <cctype>
#include <cstdlib>
#include <utility>

#include "platform/machine/machine.h"
#include "platform/outputs/alsa/alsa_output.h"
#include "platform/outputs/jack/jack_output.h"
#include "platform/outputs/pipewire/pipewire_output.h"
#include "platform/outputs/pulse/pulse_output.h"
#include "platform/outputs/speaker/speaker_output.h"

namespace platform {
namespace {

// What the automatic order finds before it opens an output: whether its server answers, in words
// either way ("no JACK server", "a JACK server runs"). An output without a server always answers.
struct Probe {
  bool answers;
  std::string words;
};

Probe probe_pipewire() {
  if (PipewireOutput::daemon_answers()) return {true, "the PipeWire daemon answers"};
  return {false, "no PipeWire daemon"};
}

Probe probe_jack() {
  if (JackOutput::server_runs()) return {true, "a JACK server runs"};
  return {false, "no JACK server"};
}

// PipeWire's own PulseAudio server is PipeWire's graph again, which the first candidate took or
// found unable to play.
Probe probe_pulse() {
  std::string server;
  if (!PulseOutput::server_answers(&server)) return {false, "no PulseAudio server"};
  if (server.find("PipeWire") != std::string::npos) return {false, "the PulseAudio server is PipeWire's"};
  return {true, "a PulseAudio server answers"};
}

Probe probe_nothing() { return {true, ""}; }

template <typename Output>
Opened<LiveOutput> open() {
  return Output::open();
}

// Every output, one contract each: TAMBIX_AUDIO's name for it, what the automatic order asks
// first (nullptr: taken only when asked for), and how it opens. The automatic order is this list's.
// `server`: the output plays through a sound server, which may go away and come back.
struct Candidate {
  OutputChoice choice;
  std::string_view name;
  std::string_view title;
  Probe (*probe)();
  Opened<LiveOutput> (*open)();
  bool server;
};

constexpr Candidate CANDIDATES[] = {
    {OutputChoice::pipewire, "pipewire", "PipeWire", probe_pipewire, open<PipewireOutput>, true},
    {OutputChoice::jack, "jack", "JACK", probe_jack, open<JackOutput>, true},
    {OutputChoice::pulse, "pulse", "PulseAudio", probe_pulse, open<PulseOutput>, true},
    {OutputChoice::alsa, "alsa", "ALSA", probe_nothing, open<AlsaOutput>, false},
    {OutputChoice::speaker, "speaker", "the PC speaker", nullptr, open<SpeakerOutput>, false},
};
constexpr std::string_view NONE = "none";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view environment_choice() {
  const char* value = std::getenv("TAMBIX_AUDIO");
  return value ? value : "";
}

// The first candidate of the order that opens; why each before it was passed over. A server that
// answers but cannot play (no sink, say) gives way to the next.
struct Found {
  Opened<LiveOutput> opened;
  std::string why;  // which was taken and why, or why none
};
Found find_automatic(bool servers_only) {
  std::string passed;
  auto pass = [&passed](const std::string& words) { passed += (passed.empty() ? "" : ", ") + words; };
  for (const Candidate& c : CANDIDATES) {
    if (!c.probe || (servers_only && !c.server)) continue;
    const Probe probe = c.probe();
    if (!probe.answers) {
      pass(probe.words);
      continue;
    }
    Opened<LiveOutput> opened = c.open();
    if (opened) {
      const std::string taken = passed.empty() || probe.words.empty() ? passed + probe.words : passed + "; " + probe.words;
      return {std::move(opened), std::string(c.name) + ": " + taken};
    }
    pass(probe.words.empty() ? opened.why : probe.words + ", but " + opened.why);
  }
  return {{nullptr, passed}, "no sound: " + passed};
}

// The output opened, wrapped so that it outlasts its server.
ChosenOutput reconnecting(Opened<LiveOutput> opened, ReconnectingOutput::Opener reopen, std::string why,
                          void (*changed)()) {
  if (!opened) return {nullptr, std::move(why)};
  return {std::make_unique<ReconnectingOutput>(std::move(opened.output), std::move(reopen), changed), std::move(why)};
}

ChosenOutput open_automatic(void (*changed)()) {
  Found found = find_automatic(false);
  return reconnecting(std::move(found.opened), [] { return std::move(find_automatic(true).opened); },
                      std::move(found.why), changed);
}

ChosenOutput open_asked(const Candidate& c, void (*changed)()) {
  const std::string asked = "TAMBIX_AUDIO=" + std::string(c.name);
  Opened<LiveOutput> opened = c.open();
  std::string why = opened ? std::string(c.name) + ": " + asked : "no sound: " + asked + ", but " + opened.why;
  return reconnecting(std::move(opened), c.open, std::move(why), changed);
}

}  // namespace

std::optional<OutputChoice> parse_output_choice(std::string_view value) {
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  if (value.empty()) return OutputChoice::automatic;
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const Candidate& c : CANDIDATES)
    if (lower == c.name) return c.choice;
  if (lower == NONE) return OutputChoice::none;
  return std::nullopt;
}

std::string output_choice_problem() {
  const std::string_view value = environment_choice();
  if (parse_output_choice(value)) return {};
  std::string accepted;
  for (const Candidate& c : CANDIDATES) accepted += std::string(c.name) + ", ";
  accepted += NONE;
  // The value as typed, control characters escaped: it goes to the terminal.
  return "TAMBIX_AUDIO='" + printable(value) + "' is none of " + accepted;
}

ChosenOutput open_output(void (*changed)()) {
  const std::optional<OutputChoice> choice = parse_output_choice(environment_choice());
  if (!choice) return {nullptr, "no sound: " + output_choice_problem()};
  if (*choice == OutputChoice::automatic) return open_automatic(changed);
  for (const Candidate& c : CANDIDATES)
    if (c.choice == *choice) return open_asked(c, changed);
  ChosenOutput chosen;
  chosen.why = "none: TAMBIX_AUDIO=none";
  chosen.asked_for_none = true;
  return chosen;
}

std::string output_title(std::string_view name) {
  for (const Candidate& c : CANDIDATES)
    if (c.name == name) return std::string(c.title);
  return std::string(name);
}

void hold_output(bool held) { SpeakerOutput::hold(held); }

}  // namespace platform
