// The global tables.
#include "library/records.h"

namespace library {

// Defines the library's shared tables, and fills them with the empty records and the instrument
// labels.
PatternTable pattern_table;
SongTable song_table;
InstrumentNames instrument_names;

void clear_tables(PatternTable& patterns, SongTable& songs) {
  for (auto& p : patterns) p = EMPTY_PATTERN;
  for (auto& s : songs) s = EMPTY_SONG;
}

void set_instrument_names() {
  // The names count from 1 and the labels from 0, so instrument 10 takes element 9.
  for (int i = 1; i <= INSTRUMENT_COUNT; ++i) instrument_names[i] = INSTRUMENT_LABELS[i - 1];
}

}  // namespace library
