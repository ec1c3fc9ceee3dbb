// The command panel of both editors: F-key command lines and the help box.
#pragma once

#include <cstdint>

namespace shell {

// Leaves command `previous`, enters command `next`; context 1 is the pattern editor, any other
// value the song editor. Values without a line draw nothing for their side.
void mark_command(std::int16_t previous, std::int16_t next, std::int16_t context);

}  // namespace shell
