// The lower panel that the directories and both editors share: the name field and the command lines.
#pragma once

#include "console/console.h"

namespace shell {

// The selected or edited record's name, in highlight colours.
inline constexpr console::Place NAME_FIELD = {55, 20};
// A command line begins with two blanks in COMMAND_LINE_COLUMN, which its inverse bar covers too;
// the key label stands in COMMAND_KEY_COLUMN (as on the root menu).
inline constexpr int COMMAND_LINE_COLUMN = 8;
inline constexpr int COMMAND_KEY_COLUMN = 10;

}  // namespace shell
