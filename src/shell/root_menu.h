// Start-up, the title screen and the root menu.
#pragma once

#include "library/records.h"

namespace shell {

// A screen the root menu opens, on the tables it loaded.
using MenuScreen = void (*)(library::PatternTable& patterns, library::SongTable& songs);

// The screens the root menu opens on F1 and F2.
struct MenuScreens {
  MenuScreen pattern_directory;
  MenuScreen song_directory;
};

// Start-up: loads both tables; then the root menu's key loop. Returns when the user leaves with
// Esc (exit status 0).
void run_root_menu(library::PatternTable& patterns, library::SongTable& songs, const MenuScreens& screens);
// Clears the screen and draws the title screen with the root menu; F2 is offered once pattern
// slot 1 is named.
void show_root_menu(const library::PatternTable& patterns);

}  // namespace shell
