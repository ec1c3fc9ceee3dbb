// Shared set-up for the song tests: named patterns and songs built from (pattern, cycles) pairs.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "library/data_file.h"
#include "library/records.h"
#include "songs/editor.h"
#include "support/test_machine.h"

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

// Opens song 1 in the editor and runs the scripted keys; the loop ends when they run out.
inline void run_editor(test::TestMachine& tm, std::initializer_list<std::string_view> keys) {
  tm.press(keys);
  bool empty = false, full = false;
  EXPECT_THROW(songs::song_editor(library::pattern_table, library::song_table, 1, empty, full), test::KeysExhausted);
}

// Row 18 of the song editor: the label and a bar of tempo cells from column 11.
inline std::string tempo_row(int tempo) {
  std::string s = " Tempo    ";
  for (int i = 0; i < tempo; ++i) s += "▐";
  return s + std::string(70 - tempo, ' ');
}

// The bytes of the data file in the working directory.
inline std::string data_file_bytes() {
  std::ifstream in(library::DATA_FILE_NAME, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when the data file holds exactly the tables in memory.
inline bool data_file_matches_tables() {
  return data_file_bytes() == library::format_library(library::pattern_table, library::song_table);
}

}  // namespace song_test
