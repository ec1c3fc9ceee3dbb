// Start-up, the title screen and the root menu.
#pragma once

#include "library/records.h"

namespace shell {

// The screens the root menu opens on F1 and F2.
struct MenuScreens {
  void (*pattern_directory)(library::PatternTable&);
  void (*song_directory)(library::SongTable&);
};

// Start-up and the root menu's key loop; returns when the user leaves with Esc (exit status 0).
void run_root_menu(const MenuScreens& screens);
// Clears the screen and draws the title screen with the root menu.
void show_root_menu();

}  // namespace shell
