// The start-up's load of the library: the one step of the data file that speaks to the screen.
#pragma once

#include "library/records.h"

namespace library {

// Fills both tables from TAMBIX.DAT in the current directory, or tells the user it is missing,
// fills them with the empty records and writes the default file (a failure of that save ends the
// program with its run-time error report). Sets instrument_names last.
void load_library(PatternTable& patterns, SongTable& songs);

}  // namespace library
