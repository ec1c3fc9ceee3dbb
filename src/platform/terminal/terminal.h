// The production machine: the real terminal (ncursesw), keyboard, clock, audio device and files.
#pragma once

namespace platform {

// Sets up the terminal and the sound, installs the machine, runs program and ends the process:
// exit status 0 when program returns, 1 when standard input or output is not a terminal.
// The terminal is restored on every way out.
[[noreturn]] void run_in_terminal(void (*program)());

}  // namespace platform
