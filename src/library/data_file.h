// The data file TAMBIX.DAT: the whole library, loaded once at start-up and rewritten on every save.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "library/records.h"
#include "platform/files/files.h"

namespace library {

inline constexpr const char* DATA_FILE_NAME = "TAMBIX.DAT";

// What a save came to: nothing failed, and the file holds both tables; or why not, the file then
// as it was. A data file that someone else had changed is kept beside it (`kept` names where).
struct SaveResult {
  std::optional<platform::FileFailure> failure;
  std::string kept;
  explicit operator bool() const { return !failure; }
};

// The two halves of load_library (library/load): TAMBIX.DAT in the current directory read into
// both tables, remembered as the file the saves replace; false, with nothing read, when there is
// none. And for that case: both tables filled with the empty records and written as the default
// file (a failure of that save ends the program with its run-time error report).
bool read_data_file(PatternTable& patterns, SongTable& songs);
void write_default_library(PatternTable& patterns, SongTable& songs);
// Writes both tables over TAMBIX.DAT, unless that fails; the program goes on either way. A file
// that is not the one last read or written here is kept beside it, never written over.
[[nodiscard]] SaveResult save_library(const PatternTable& patterns, const SongTable& songs);
// For stderr at the end: one line for each changed data file kept (and each save whose folder
// could not be flushed); empty when there was none.
std::string save_notes();
// As a program that has not read the data file yet: no file is known, so the next save checks none.
void forget_data_file();

// The file's bytes for both tables: 48 pattern blocks of 35 lines, 48 song blocks of 27, CR LF.
std::string format_library(const PatternTable& patterns, const SongTable& songs);
// Where the file's bytes come from: the next block of them at each call, an empty one at the end.
using NextBlock = std::function<std::string_view()>;

// Reads the file file_name, block by block, into both tables and brings every number into its range;
// it stops after the last value. A malformed integer ends the program with ERROR_BAD_NUMBER, naming
// the file and the line.
void parse_library(const NextBlock& next_block, std::string_view file_name, PatternTable& patterns,
                   SongTable& songs);
// The same for the bytes of a whole file in memory.
void parse_library(std::string_view bytes, std::string_view file_name, PatternTable& patterns, SongTable& songs);
// The same for the file at path, read from the disk; a file that cannot be opened or read ends the
// program with ERROR_FILE_OPEN or ERROR_FILE_READ.
void read_library_file(const std::string& path, PatternTable& patterns, SongTable& songs);
// For a program that only reads a library: the file at path found and read as load_library finds
// and reads its own, with the same reports, and where load_library would write the default data
// (nothing at path, or a link to nothing) false.
bool read_library_if_present(const std::string& path, PatternTable& patterns, SongTable& songs);

}  // namespace library
