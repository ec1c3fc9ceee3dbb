// The process around a command-line tool that writes one file: its options, the signals that stop it,
// whether its standard error is a terminal, and the room that the file may take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// From now on SIGINT, SIGTERM and SIGHUP only note themselves, for the tool to clean up and then end
// by the same signal; a write past the file size limit fails (SIGXFSZ ignored) instead of killing it.
void catch_interruptions();
// The signal that arrived first, or 0.
int interruption();
// Ends the process by the signal, as its default action does.
[[noreturn]] void end_by_signal(int signal);

bool standard_error_is_terminal();

// A long option of a command-line tool: its name, whether it takes a value, and the id that stands
// for it; an id that is a letter is also the short option (-o FILE).
struct ToolOption {
  const char* name;
  bool takes_value;
  int id;
};

// One item of the command line, in order: an option as written (--rate, -o) with its id and value,
// or, with id 0, what is wrong there.
struct ToolArgument {
  int id = 0;
  std::string name;
  std::string value;
};

// The options as GNU programs read them (getopt_long): in any order among the operands, unique
// abbreviations of the long names, --name=VALUE, -oVALUE, and -- to end the options. Reading stops
// after the first error. The operands, in order, go to `operands`.
std::vector<ToolArgument> read_command_line(int argc, char** argv, const std::vector<ToolOption>& options,
                                            std::vector<std::string>& operands);

// Bytes that one new file at path (its directory, that is) may still take: the free space of the
// file system, and the file size limit of the process; nothing when neither can be told.
std::optional<std::uint64_t> room_for_file(const std::string& path);

}  // namespace platform
