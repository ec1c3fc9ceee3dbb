// Placeholder until the data file lands: start-up fills both tables with the empty records.
#include "library/data_file.h"

namespace library {

void load_library(PatternTable& patterns, SongTable& songs) {
  clear_tables(patterns, songs);
  set_instrument_names();
}

void save_library() {}

}  // namespace library
