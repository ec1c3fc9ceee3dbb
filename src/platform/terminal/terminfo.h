// The terminal's terminfo description: its strings, numbers and flags, and filling in parameters.
#pragma once

#include <string>

namespace platform::terminfo {

// Loads the description of $TERM for the terminal on fd; false when there is none.
bool load(int fd);
// Frees it.
void unload();
// A string capability ("cup", "sgr0", ...); empty when the terminal has none.
std::string string(const char* name);
// A numeric capability ("colors"); -1 when the terminal has none.
int number(const char* name);
// A boolean capability ("am", "RGB"), extended ones included.
bool flag(const char* name);
// A parameterised string with its numbers filled in; empty for an empty string.
std::string format(const std::string& capability, int first, int second = 0);

}  // namespace platform::terminfo
