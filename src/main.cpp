// Tambix: installs the real machine and runs the root menu, which opens the two directories.
#include <optional>

#include "cli/options.h"
#include "library/records.h"
#include "patterns/directory.h"
#include "platform/terminal/terminal.h"
#include "shell/root_menu.h"
#include "songs/directory.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = cli::handle_command_line(argc, argv)) return *status;
  platform::run_in_terminal([] {
    shell::run_root_menu(library::pattern_table, library::song_table,
                         {patterns::pattern_directory, songs::song_directory});
  });
}
