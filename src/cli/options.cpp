// Tambix's command line: --data-home, -h/--help, -V/--version and --, read as GNU programs read them.
#include "cli/options.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/data_home.h"
#include "platform/files/tool_process.h"
#include "platform/machine/machine.h"
#include "base/version.h"

namespace cli {
namespace {

// Turns the command line into either an exit status, for a run that ends here, or nothing, for one
// that goes on to start. Options are taken in the order read_command_line returns them, and help,
// version or a bad option returns at once, so the first of these decides. Operands are looked at
// after the options, and the data folder is entered last, so a command line that ends in help or
// an error never gets that far.
constexpr int USAGE_STATUS = 2;

// Shares one number space with the short options' characters; 256 lies above every byte value, so
// it cannot equal 'h' or 'V'.
constexpr int DATA_HOME = 256;  // a long option only

constexpr const char* USAGE = "usage: tambix [--data-home] [-h | --help] [-V | --version]\n";

constexpr const char* HELP =
    "usage: tambix [OPTION]...\n"
    "\n"
    "Tambix is a drum machine for the text terminal (80 x 25): drum patterns of 32\n"
    "steps from ten instruments, chained into songs and played with live tempo keys.\n"
    "It keeps its patterns and songs in TAMBIX.DAT in the current directory. Every\n"
    "screen shows its keys at the bottom.\n"
    "\n"
    "      --data-home  keep the library in $XDG_DATA_HOME/tambix (by default\n"
    "                   ~/.local/share/tambix) instead, creating the folder; the\n"
    "                   desktop entry starts Tambix so\n"
    "  -h, --help       show this text and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Environment: TAMBIX_AUDIO (pipewire, jack, pulse, alsa, speaker or none; unset:\n"
    "the first that answers of PipeWire, JACK, PulseAudio, ALSA), TAMBIX_AUDIO_DEVICE\n"
    "(ALSA's), TAMBIX_SPEAKER_DEVICE, TAMBIX_AUDIO_LATENCY_MS (a longer lead),\n"
    "TAMBIX_MIDI (jack, pipewire or none: where each step also goes as a MIDI note;\n"
    "unset: beside the JACK or PipeWire sound output), TAMBIX_MIDI_CONNECT (the MIDI\n"
    "input, by name or pattern, to connect MIDI out to), TERM, COLORTERM, NO_COLOR.\n"
    "Exit status: 0 after Esc on the root menu; 1 when the terminal cannot be driven,\n"
    "the data folder cannot be made, another Tambix holds the library, or memory runs\n"
    "out; 2 for a bad option, TAMBIX_AUDIO or TAMBIX_MIDI; 2 to 8 for an error with\n"
    "the data file (the report says which).\n"
    "See tambix(1) for the keys, the data file and every exit status.\n";

// stdout may be a closed pipe or a full disk: that is a failure, as in GNU programs.
int finish_output() { return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1; }

}  // namespace

std::optional<int> handle_command_line(int argc, char** argv) {
  static const std::vector<platform::ToolOption> OPTIONS = {
      {"data-home", false, DATA_HOME},
      {"help", false, 'h'},
      {"version", false, 'V'},
  };
  std::vector<std::string> operands;
  bool data_home = false;
  for (const platform::ToolArgument& a : platform::read_command_line(argc, argv, OPTIONS, operands)) {
    switch (a.id) {
      case DATA_HOME:
        // Only noted here: `tambix --data-home --help` prints the help and leaves the folder
        // alone.
        data_home = true;
        break;
      case 'h':
        std::fputs(HELP, stdout);
        return finish_output();
      case 'V':
        // The length goes along as the precision, an int, because a view's data need not end in a
        // null byte.
        std::printf("tambix %.*s\n", static_cast<int>(base::FULL_VERSION.size()), base::FULL_VERSION.data());
        return finish_output();
      default:  // what is wrong, in the words of GNU programs
        std::fprintf(stderr, "tambix: %s\n", platform::printable(a.value).c_str());
        std::fputs(USAGE, stderr);
        return USAGE_STATUS;
    }
  }
  // Reached only when no option ended the run: `tambix --help extra` prints the help with status
  // 0, while `tambix extra` ends here with status 2.
  if (!operands.empty()) {
    std::fprintf(stderr, "tambix: unexpected argument '%s'\n", platform::printable(operands.front()).c_str());
    std::fputs(USAGE, stderr);
    return USAGE_STATUS;
  }
  if (data_home) {
    // An empty string means success; otherwise it is the message, and the status is 1 because the
    // command line itself was well formed.
    const std::string failure = platform::enter_data_home();
    if (!failure.empty()) {
      std::fprintf(stderr, "tambix: %s\n", platform::printable(failure).c_str());
      return 1;
    }
  }
  return std::nullopt;
}

}  // namespace cli
