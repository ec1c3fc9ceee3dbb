// The data file TAMBIX.DAT: the whole library, loaded once at start-up and rewritten on every save.
#pragma once

#include "library/records.h"

namespace library {

inline constexpr const char* DATA_FILE_NAME = "TAMBIX.DAT";

// Fills both tables from TAMBIX.DAT in the current directory, or tells the user it is missing,
// fills them with the empty records and writes the default file. Sets instrument_names last.
void load_library(PatternTable& patterns, SongTable& songs);
// Writes pattern_table and song_table over TAMBIX.DAT.
void save_library();

}  // namespace library
