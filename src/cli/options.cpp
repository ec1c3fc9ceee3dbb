// Tambix's command line: --data-home, -h/--help, -V/--version and --, parsed by getopt_long.
#include "cli/options.h"

#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files/data_home.h"
#include "shell/version.h"

namespace cli {
namespace {

constexpr int USAGE_STATUS = 2;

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
    "(ALSA's), TAMBIX_SPEAKER_DEVICE, TAMBIX_AUDIO_LATENCY_MS (a longer lead), TERM\n"
    "and COLORTERM.\n"
    "Exit status: 0 after Esc on the root menu; 1 when the terminal cannot be driven\n"
    "or the data folder cannot be made; 2 for a bad option or TAMBIX_AUDIO; 2 to 8\n"
    "for an error with the data file (the report says which).\n"
    "See tambix(1) for the keys, the data file and every exit status.\n";

// stdout may be a closed pipe or a full disk: that is a failure, as in GNU programs.
int finish_output() { return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1; }

}  // namespace

std::optional<int> handle_command_line(int argc, char** argv) {
  static const option LONG_OPTIONS[] = {
      {"data-home", no_argument, nullptr, DATA_HOME},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // getopt names the program by argv[0] in its messages; every other message says "tambix".
  std::vector<char*> args(argv, argv + argc);
  if (args.empty()) args.push_back(nullptr);
  char program[] = "tambix";
  args[0] = program;
  args.push_back(nullptr);

  bool data_home = false;
  int option;
  while ((option = getopt_long(argc, args.data(), "hV", LONG_OPTIONS, nullptr)) != -1) {
    switch (option) {
      case DATA_HOME:
        data_home = true;
        break;
      case 'h':
        std::fputs(HELP, stdout);
        return finish_output();
      case 'V':
        std::printf("tambix %.*s\n", static_cast<int>(shell::FULL_VERSION.size()), shell::FULL_VERSION.data());
        return finish_output();
      default:  // getopt has named the option
        std::fputs(USAGE, stderr);
        return USAGE_STATUS;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "tambix: unexpected argument '%s'\n", args[optind]);
    std::fputs(USAGE, stderr);
    return USAGE_STATUS;
  }
  if (data_home) {
    const std::string failure = platform::enter_data_home();
    if (!failure.empty()) {
      std::fprintf(stderr, "tambix: %s\n", failure.c_str());
      return 1;
    }
  }
  return std::nullopt;
}

}  // namespace cli
