// Placeholder until the title screen lands.
#include "shell/root_menu.h"

#include "library/data_file.h"
#include "shell/console.h"

namespace shell {

void show_root_menu() { clear_screen(); }

void root_menu_loop() {
  clear_screen();
  library::load_library(library::pattern_table, library::song_table);
  show_root_menu();
  while (read_key_name() != "Esc") {
  }
  clear_screen();
}

}  // namespace shell
