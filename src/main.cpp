// Tambix: wires the real machine and runs the root menu.
#include "platform/terminal.h"
#include "shell/root_menu.h"

int main() { platform::run_in_terminal(shell::root_menu_loop); }
