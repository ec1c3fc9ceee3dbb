// The data file TAMBIX.DAT: the whole library, loaded once at start-up and rewritten on every save.
#pragma once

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
// Reads the bytes of the file file_name into both tables and brings every number into its range.
// A malformed integer ends the program with ERROR_BAD_NUMBER, naming the file and the line.
void parse_library(std::string_view bytes, std::string_view file_name, PatternTable& patterns, SongTable& songs);

}  // namespace library
