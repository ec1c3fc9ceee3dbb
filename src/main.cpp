// Tambix: installs the real machine and runs the root menu, which opens the two directories.
#include <cstdio>
#include <string_view>

#include "library/data_file.h"
#include "library/records.h"
#include "patterns/directory.h"
#include "platform/files/files.h"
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
    "Environment: TAMBIX_AUDIO_DEVICE names the ALSA device (default: default).\n"
    "See tambix(1) for the keys, the data file and the exit statuses.\n";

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
  // One Tambix per library: the one that saved last would throw away the other's saves.
  if (const auto holder = platform::hold_library(library::DATA_FILE_NAME)) {
    std::fprintf(stderr, "tambix: %s is in use by another Tambix (process %ld)\n", library::DATA_FILE_NAME, *holder);
    return 1;
  }
  platform::run_in_terminal([] {
    shell::run_root_menu(library::pattern_table, library::song_table,
                         {patterns::pattern_directory, songs::song_directory});
  });
}
