// Tambix's command line, read the way GNU programs read theirs (getopt_long).
#pragma once

#include <optional>

namespace cli {

// Handles the options before the terminal or the data file is touched: prints the help or the
// version, or names a bad option with the usage line. Returns the exit status when the program
// should end here, nothing when it should start.
std::optional<int> handle_command_line(int argc, char** argv);

}  // namespace cli
