// Tambix: assembles the real machine (the terminal, its keyboard, the chosen sound output) and runs
// the root menu, which opens the two directories.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "library/records.h"
#include "patterns/directory.h"
#include "platform/audio/outputs/outputs.h"
#include "platform/machine/machine.h"
#include "platform/terminal/terminal.h"
#include "shell/root_menu.h"
#include "shell/version.h"
#include "songs/directory.h"

namespace {

constexpr int USAGE_STATUS = 2;

constexpr const char* HELP =
    "usage: tambix [--help | --version]\n"
    "\n"
    "Tambix is a drum machine for the text terminal (80 x 25). Without an argument\n"
    "it starts on its title screen and keeps its patterns and songs in TAMBIX.DAT\n"
    "in the current directory. Every screen shows its keys at the bottom.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Environment: TAMBIX_AUDIO chooses the sound output (pipewire, jack, alsa,\n"
    "speaker or none; unset: PipeWire, else JACK, else ALSA); TAMBIX_AUDIO_DEVICE\n"
    "names the ALSA device (default: default); TAMBIX_SPEAKER_DEVICE the speaker's.\n"
    "See tambix(1) for the keys, the data file and the exit statuses.\n";

// The output run_in_terminal holds, while it does, and why there is none.
platform::LiveOutput* live_output = nullptr;
std::string no_sound;

std::unique_ptr<platform::ToneSink> open_sound() {
  platform::ChosenOutput chosen = platform::open_output();
  live_output = chosen.output.get();
  if (!chosen.output && !chosen.asked_for_none) no_sound = chosen.why;
  return std::move(chosen.output);
}

std::string sound_note() {
  const std::string note = live_output ? live_output->note() : no_sound;
  return note.empty() ? note : std::string(platform::PROGRAM_NAME) + ": " + note;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before the terminal and the data file are touched: nothing is read or written.
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && arg == "--help") {
      std::fputs(HELP, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 2 && arg == "--version") {
      std::printf("tambix %.*s\n", static_cast<int>(shell::FULL_VERSION.size()), shell::FULL_VERSION.data());
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::fputs("usage: tambix [--help | --version]\n", stderr);
    return USAGE_STATUS;
  }
  platform::run_in_terminal(
      [] {
        shell::run_root_menu(library::pattern_table, library::song_table,
                             {patterns::pattern_directory, songs::song_directory});
      },
      {open_sound, sound_note, platform::hold_output});
}
