// Shared set-up for the song tests: named patterns and songs built from (pattern, cycles) pairs.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "library/records.h"

namespace song_test {

// A name as enter_name stores it: the text padded with blanks to 20 characters.
inline library::Name padded(std::string_view text) {
  std::string s(text);
  s.resize(library::NAME_LENGTH, ' ');
  return library::Name(s);
}

// Names pattern slots 1..count "Beat 1", "Beat 2", ...
inline void name_patterns(int count) {
  for (int p = 1; p <= count; ++p) library::pattern_table[p].name = padded("Beat " + std::to_string(p));
}

// Song slot with the given name and modules, each module a pattern number and its cycles.
inline library::SongRecord& make_song(int slot, std::string_view name,
                                      std::initializer_list<std::pair<int, int>> modules) {
  library::SongRecord& song = library::song_table[slot];
  song = library::EMPTY_SONG;
  song.name = padded(name);
  int m = 1;
  for (auto [pattern, cycles] : modules) {
    song.modules[m].pattern_number = static_cast<std::int16_t>(pattern);
    song.modules[m].pattern_name = library::pattern_table[pattern].name;
    song.modules[m].cycles = static_cast<std::int16_t>(cycles);
    ++m;
  }
  return song;
}

}  // namespace song_test
