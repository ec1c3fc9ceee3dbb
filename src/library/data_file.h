// The data file TAMBIX.DAT: the whole library, loaded once at start-up and rewritten on every save.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "library/records.h"

namespace library {

inline constexpr const char* DATA_FILE_NAME = "TAMBIX.DAT";

// Fills both tables from TAMBIX.DAT in the current directory, or tells the user it is missing,
// fills them with the empty records and writes the default file. Sets instrument_names last.
void load_library(PatternTable& patterns, SongTable& songs);
// Writes both tables over TAMBIX.DAT.
void save_library(const PatternTable& patterns, const SongTable& songs);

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
