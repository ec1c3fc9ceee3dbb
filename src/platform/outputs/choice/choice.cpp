// The choice of the live output.
#include "platform/outputs/choice/choice.h"

#include <cctype>
#include <cstdlib>
#include <utility>

#include "platform/machine/machine.h"
#include "platform/outputs/alsa/alsa_output.h"
#include "platform/outputs/jack/jack_output.h"
#include "platform/outputs/midi_hold.h"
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

// The MIDI port's place, chosen once at start: on the output of this choice (automatic: on
// either server's), or on none.
struct MidiPlan {
  MidiChoice choice = MidiChoice::none;
  bool with_sound = false;  // the port rides on the sound output when that is its server's
  std::string connect;
};
MidiPlan& midi_plan() {
  static MidiPlan plan;
  return plan;
}

bool midi_server(OutputChoice output, MidiChoice midi) {
  return (output == OutputChoice::jack && (midi == MidiChoice::jack || midi == MidiChoice::automatic)) ||
         (output == OutputChoice::pipewire && (midi == MidiChoice::pipewire || midi == MidiChoice::automatic));
}

// The ports an output of this choice opens with, as the sound output.
OutputPorts sound_ports(OutputChoice output) {
  const MidiPlan& plan = midi_plan();
  OutputPorts ports;
  ports.midi = plan.with_sound && midi_server(output, plan.choice);
  ports.midi_connect = plan.connect;
  return ports;
}

template <typename Output>
Opened<LiveOutput> open() {
  return Output::open();
}
template <typename Output, OutputChoice choice>
Opened<LiveOutput> open_with_midi() {
  return Output::open(sound_ports(choice));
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
    {OutputChoice::pipewire, "pipewire", "PipeWire", probe_pipewire, open_with_midi<PipewireOutput, OutputChoice::pipewire>, true},
    {OutputChoice::jack, "jack", "JACK", probe_jack, open_with_midi<JackOutput, OutputChoice::jack>, true},
    {OutputChoice::pulse, "pulse", "PulseAudio", probe_pulse, open<PulseOutput>, true},
    {OutputChoice::alsa, "alsa", "ALSA", probe_nothing, open<AlsaOutput>, false},
    {OutputChoice::speaker, "speaker", "the PC speaker", nullptr, open<SpeakerOutput>, false},
};
constexpr std::string_view NONE = "none";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
std::string_view environment_choice() { return environment("TAMBIX_AUDIO"); }

std::string_view trimmed(std::string_view value) {
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return value;
}

std::string lower_case(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

struct MidiName {
  MidiChoice choice;
  std::string_view name;
  std::string_view title;
};
constexpr MidiName MIDI_NAMES[] = {
    {MidiChoice::jack, "jack", "JACK"}, {MidiChoice::pipewire, "pipewire", "PipeWire"}, {MidiChoice::none, "none", ""}};

// The first candidate of the order that opens; why each before it was passed over. A server that
// answers but cannot play (no sink, say) gives way to the next.
struct Found {
  Opened<LiveOutput> opened;
  std::string why;  // which was taken and why, or why none
  OutputChoice taken = OutputChoice::none;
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
      return {std::move(opened), std::string(c.name) + ": " + taken, c.choice};
    }
    pass(probe.words.empty() ? opened.why : probe.words + ", but " + opened.why);
  }
  return {{nullptr, passed}, "no sound: " + passed, OutputChoice::none};
}

// The output opened, wrapped so that it outlasts its server.
ChosenOutput reconnecting(Opened<LiveOutput> opened, ReconnectingOutput::Opener reopen, std::string why,
                          void (*changed)()) {
  ChosenOutput chosen;
  chosen.why = std::move(why);
  if (opened) chosen.output = std::make_unique<ReconnectingOutput>(std::move(opened.output), std::move(reopen), changed);
  return chosen;
}

ChosenOutput open_automatic(void (*changed)(), OutputChoice* taken) {
  Found found = find_automatic(false);
  *taken = found.taken;
  return reconnecting(std::move(found.opened), [] { return std::move(find_automatic(true).opened); },
                      std::move(found.why), changed);
}

ChosenOutput open_asked(const Candidate& c, void (*changed)()) {
  const std::string asked = "TAMBIX_AUDIO=" + std::string(c.name);
  Opened<LiveOutput> opened = c.open();
  std::string why = opened ? std::string(c.name) + ": " + asked : "no sound: " + asked + ", but " + opened.why;
  return reconnecting(std::move(opened), c.open, std::move(why), changed);
}

template <typename Output>
Opened<LiveOutput> open_midi_only() {
  OutputPorts ports;
  ports.audio = false;
  ports.midi = true;
  ports.midi_connect = midi_plan().connect;
  return Output::open(ports);
}

// TAMBIX_MIDI=jack or pipewire where the sound goes elsewhere, or nowhere: an output of its own.
void open_midi_apart(ChosenOutput& chosen, void (*changed)()) {
  const MidiChoice choice = midi_plan().choice;
  // Beside a sound output, the same lead for both.
  if (chosen.output) share_leads();
  const bool jack = choice == MidiChoice::jack;
  Opened<LiveOutput> (*open)() = jack ? open_midi_only<JackOutput> : open_midi_only<PipewireOutput>;
  Opened<LiveOutput> opened = open();
  if (!opened) {
    chosen.no_midi = std::string("no MIDI: TAMBIX_MIDI=") + (jack ? "jack" : "pipewire") + ", but " + opened.why;
    return;
  }
  chosen.midi = std::make_unique<ReconnectingOutput>(std::move(opened.output), open, changed);
}

}  // namespace

std::optional<OutputChoice> parse_output_choice(std::string_view value) {
  value = trimmed(value);
  if (value.empty()) return OutputChoice::automatic;
  const std::string lower = lower_case(value);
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

std::optional<MidiChoice> parse_midi_choice(std::string_view value) {
  value = trimmed(value);
  if (value.empty()) return MidiChoice::automatic;
  const std::string lower = lower_case(value);
  for (const MidiName& m : MIDI_NAMES)
    if (lower == m.name) return m.choice;
  return std::nullopt;
}

std::string midi_choice_problem() {
  const std::string_view value = environment("TAMBIX_MIDI");
  if (parse_midi_choice(value)) return {};
  std::string accepted;
  for (const MidiName& m : MIDI_NAMES) accepted += (accepted.empty() ? "" : ", ") + std::string(m.name);
  return "TAMBIX_MIDI='" + printable(value) + "' is none of " + accepted;
}

std::string midi_connect_choice() { return std::string(trimmed(environment("TAMBIX_MIDI_CONNECT"))); }

ChosenOutput open_output(void (*changed)()) {
  const std::optional<OutputChoice> choice = parse_output_choice(environment_choice());
  if (!choice) {
    ChosenOutput none;
    none.why = "no sound: " + output_choice_problem();
    return none;
  }
  const std::optional<MidiChoice> midi = parse_midi_choice(environment("TAMBIX_MIDI"));
  MidiPlan& plan = midi_plan();
  plan = {midi.value_or(MidiChoice::none), true, midi_connect_choice()};
  ChosenOutput chosen;
  OutputChoice taken = *choice;
  if (*choice == OutputChoice::automatic) {
    chosen = open_automatic(changed, &taken);
  } else {
    for (const Candidate& c : CANDIDATES)
      if (c.choice == *choice) chosen = open_asked(c, changed);
  }
  if (*choice == OutputChoice::none) {
    chosen.why = "none: TAMBIX_AUDIO=none";
    chosen.asked_for_none = true;
  }
  // Asked for by name and not on the sound's server: an output of its own, and the sound
  // output's reopenings no longer open a MIDI port.
  if ((plan.choice == MidiChoice::jack || plan.choice == MidiChoice::pipewire) &&
      (!chosen.output || !midi_server(taken, plan.choice))) {
    plan.with_sound = false;
    open_midi_apart(chosen, changed);
  }
  return chosen;
}

std::string output_title(std::string_view name) {
  for (const Candidate& c : CANDIDATES)
    if (c.name == name) return std::string(c.title);
  return std::string(name);
}

void hold_output(bool held) {
  SpeakerOutput::hold(held);
  hold_midi(held);
}

}  // namespace platform
