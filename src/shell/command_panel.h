// The command panel of both editors: F-key command lines and the help box.
#pragma once

#include <cstdint>

namespace shell {

// Leaves command `previous`, enters command `next`; context 1 is the pattern editor, any other
// value the song editor. Values without a line draw nothing for their side.
void mark_command(std::int16_t previous, std::int16_t next, std::int16_t context);

// Blanks the help lines of the editor screens: rows 23 and 24, columns 44 to 76.
void clear_help_box();

}  // namespace shell
