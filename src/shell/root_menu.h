// Start-up, the title screen and the root menu.
#pragma once

namespace shell {

// Start-up and the root menu's key loop; returns when the user leaves with Esc (exit status 0).
void root_menu_loop();
// Clears the screen and draws the title screen with the root menu.
void show_root_menu();

}  // namespace shell
