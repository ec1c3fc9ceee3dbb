// The user's data folder, where a desktop launch keeps its library.
#pragma once

#include <string>

namespace platform {

// Makes Tambix's folder in the user's data folder the current directory: $XDG_DATA_HOME/tambix, or
// $HOME/.local/share/tambix where XDG_DATA_HOME is unset, empty or relative (the XDG base directory
// rules). Folders missing on the way are created with mode 700. Returns what failed, or "".
std::string enter_data_home();

}  // namespace platform
