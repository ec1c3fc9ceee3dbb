// The process around a command-line tool that writes one file: the signals that stop it, whether its
// standard error is a terminal, and the room that the file may take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// From now on SIGINT, SIGTERM and SIGHUP only note themselves, for the tool to clean up and then end
// by the same signal; a write past the file size limit fails (SIGXFSZ ignored) instead of killing it.
void catch_interruptions();
// The signal that arrived first, or 0.
int interruption();
// Ends the process by the signal, as its default action does.
[[noreturn]] void end_by_signal(int signal);

bool standard_error_is_terminal();

// Bytes that one new file at path (its directory, that is) may still take: the free space of the
// file system, and the file size limit of the process; nothing when neither can be told.
std::optional<std::uint64_t> room_for_file(const std::string& path);

}  // namespace platform
