// File services of the machine: list the current directory, read a whole file, replace a file safely.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Names of the regular files of the current directory (symbolic links that lead to one included),
// every entry gathered before the caller compares anything; nothing when the directory cannot be listed.
std::optional<std::vector<std::string>> list_regular_files();

// Whether anything of this name exists in the current directory (lstat). A look-up that cannot
// answer ends the program with ERROR_DIRECTORY: a caller must never take "unknown" for "missing".
bool name_exists(const std::string& name);

// Whether the name leads to a regular file (a symbolic link is followed). A file system that
// ignores letter case finds a file by a name that its listing spells otherwise.
bool regular_file_at(const std::string& name);

// The whole contents of the file; a failure ends the program with ERROR_FILE_OPEN or ERROR_FILE_READ.
std::string read_whole_file(const std::string& name);

// Puts contents in the place of the file in one atomic step: a complete new file is written beside
// the old one (a symbolic link is followed to its target), flushed to disk and renamed over it, then
// the directory is flushed. The old permission bits are kept. A file that exists but may not be
// written, by its mode or by its owner, is left untouched and the program ends with ERROR_FILE_CREATE,
// even for root. Any failure removes the new file and ends the program with a run-time error report.
void replace_file(const std::string& name, std::string_view contents);

}  // namespace platform
