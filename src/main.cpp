// Tambix: assembles the real machine (the terminal, its keyboard, the chosen sound output) and runs
// the root menu, which opens the two directories.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/options.h"
#include "library/data_file.h"
#include "library/records.h"
#include "patterns/directory.h"
#include "platform/files/files.h"
#include "platform/files/out_of_memory.h"
#include "platform/machine/machine.h"
#include "platform/outputs/choice/choice.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_signals.h"
#include "shell/root_menu.h"
#include "songs/directory.h"

namespace {

// The output run_in_terminal holds, while it does, and why there is none.
platform::ReconnectingOutput* live_output = nullptr;
std::string no_sound;
// A MIDI output of a server of its own, and why the one asked for is missing.
platform::ReconnectingOutput* midi_output = nullptr;
std::string no_midi;

std::unique_ptr<platform::ToneSink> open_sound() {
  platform::ChosenOutput chosen = platform::open_output(platform::sound_changed);
  live_output = chosen.output.get();
  midi_output = chosen.midi.get();
  no_midi = chosen.no_midi;
  if (!chosen.output && !chosen.asked_for_none) no_sound = chosen.why;
  if (!chosen.midi) return std::move(chosen.output);
  if (!chosen.output) return std::move(chosen.midi);
  return std::make_unique<platform::TeeSink>(std::move(chosen.output), std::move(chosen.midi));
}

// What the title screen says of the sound: nothing while it plays as it did from the start.
platform::SoundLine sound_line() {
  if (!live_output) {
    if (no_sound.empty()) return {};
    return {true, "No sound: no output opened"};
  }
  const platform::ReconnectingOutput::State state = live_output->state();
  if (state.missing) return {true, "No sound: " + platform::output_title(state.lost) + " went away"};
  if (state.reconnections > 0 || !state.lost.empty())
    return {false, "Sound back through " + platform::output_title(state.output)};
  return {};
}

// What goes to stderr at the end: why there was no sound, and what the saves kept aside.
std::string sound_note() {
  std::string lines;
  auto add = [&lines](const std::string& note) {
    // Device names and paths from the environment are shown printable.
    if (note.empty()) return;
    if (!lines.empty()) lines += '\n';
    lines += platform::PROGRAM_NAME;
    lines += ": ";
    lines += platform::printable(note);
  };
  add(live_output ? live_output->note() : no_sound);
  // A MIDI output of its own says which it is.
  const std::string midi_note = midi_output ? midi_output->note() : "";
  add(midi_note.empty() ? no_midi : "MIDI out: " + midi_note);
  if (const std::string saves = library::save_notes(); !saves.empty()) lines += (lines.empty() ? "" : "\n") + saves;
  return lines;
}

// Before the program's own static objects are made, which may already find no memory.
[[gnu::constructor(101)]] void end_on_out_of_memory() {
  platform::end_on_out_of_memory(platform::PROGRAM_NAME, platform::restore_terminal_at_crash);
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = cli::handle_command_line(argc, argv)) return *status;
  // A mistyped output is refused as a wrong option is, before the terminal is taken.
  for (const std::string& problem : {platform::output_choice_problem(), platform::midi_choice_problem()}) {
    if (problem.empty()) continue;
    std::fprintf(stderr, "%s: %s\n", platform::PROGRAM_NAME, problem.c_str());
    return 2;
  }
  // One Tambix per library: the one that saved last would throw away the other's saves.
  if (const auto refusal = platform::hold_library(library::DATA_FILE_NAME)) {
    std::fprintf(stderr, "%s: %s\n", platform::PROGRAM_NAME, refusal->message.c_str());
    return 1;
  }
  // Held: no other Tambix writes this library, so a new file beside it is a killed save's.
  platform::remove_abandoned_temporaries(library::DATA_FILE_NAME);
  platform::run_in_terminal(
      [] {
        shell::run_root_menu(library::pattern_table, library::song_table,
                             {patterns::pattern_directory, songs::song_directory});
      },
      {open_sound, sound_note, platform::hold_output, sound_line});
}
