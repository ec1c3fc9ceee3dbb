// The links between patterns and songs: renaming, the employment test, removing slots.
#include "library/links.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using library::Name;

// Patterns "P1" to "P<count>"; song 1 "Song" with modules (pattern number, cycles), linked by name.
struct Library {
  // Names slots 1 to count; the slots after them keep their default records.
  explicit Library(int count) {
    for (int p = 1; p <= count; ++p) patterns[p].name = Name(std::string("P").append(std::to_string(p)));
  }
  // Fills the song in the given slot from module 1 on and returns a reference into songs, so a
  // test can go on to change the record, for example clear its name.
  library::SongRecord& song(int slot, std::initializer_list<std::pair<int, int>> modules) {
    library::SongRecord& s = songs[slot];
    s.name = Name(std::string("Song ").append(std::to_string(slot)));
    int m = 1;
    for (auto [number, cycles] : modules) {
      // The link comes from the slot number through the pattern table, so the patterns must have
      // their names before a song is built.
      library::link_module(s.modules[m], patterns, number);
      s.modules[m++].cycles = static_cast<std::int16_t>(cycles);
    }
    return s;
  }
  library::PatternTable patterns;
  library::SongTable songs;
};

TEST(Links, RenameReachesEveryModuleOfTheSlotInUseOrNot) {
  Library lib(3);
  // The third module has 0 cycles and so is out of use, yet it holds slot 2 and must take the new
  // name as well.
  auto& named = lib.song(1, {{2, 1}, {3, 1}, {2, 0}});
  auto& unnamed = lib.song(2, {{2, 4}});
  unnamed.name = Name();
  library::rename_pattern(lib.patterns, lib.songs, 2, Name("Two"));
  EXPECT_EQ(lib.patterns[2].name, "Two");
  EXPECT_EQ(named.modules[1].pattern_name, "Two");
  EXPECT_EQ(named.modules[2].pattern_name, "P3");
  EXPECT_EQ(named.modules[3].pattern_name, "Two");
  EXPECT_EQ(unnamed.modules[1].pattern_name, "Two");
}

TEST(Links, OnlyANamedSongEmploysAPattern) {
  Library lib(3);
  lib.song(1, {{1, 1}, {3, 2}});
  // The name is cleared after the module is linked, so song 2 still holds pattern 2 with one cycle
  // and the missing name alone decides the answer.
  lib.song(2, {{2, 1}}).name = Name();
  EXPECT_TRUE(library::pattern_employed(lib.songs, 1));
  EXPECT_TRUE(library::pattern_employed(lib.songs, 3));
  EXPECT_FALSE(library::pattern_employed(lib.songs, 2));
}

TEST(Links, RemovingAPatternMovesTheLaterSlotsUpAndRelinksByName) {
  Library lib(library::MAX_PATTERNS);
  // Removing slot 2 moves P5 from 5 to 4 and P48 from 48 to 47. P3 moves to 2, but the third
  // module loses its name below and so stays at 3.
  auto& song = lib.song(1, {{5, 1}, {48, 2}, {3, 1}});
  song.modules[3].pattern_name = Name("Lost");  // matches no slot: keeps its number
  // P9 ends up in slot 8; with 0 cycles the module still says 9.
  song.modules[4] = {Name("P9"), 9, 0};         // free: left alone
  library::remove_pattern(lib.patterns, lib.songs, 2);
  EXPECT_EQ(lib.patterns[1].name, "P1");
  EXPECT_EQ(lib.patterns[2].name, "P3");
  EXPECT_EQ(lib.patterns[47].name, "P48");
  EXPECT_EQ(lib.patterns[48], library::EMPTY_PATTERN);
  EXPECT_EQ(song.modules[1].pattern_number, 4);
  EXPECT_EQ(song.modules[2].pattern_number, 47);
  EXPECT_EQ(song.modules[3].pattern_number, 3);
  EXPECT_EQ(song.modules[4].pattern_number, 9);
}

TEST(Links, RemovingASongMovesTheLaterSlotsUp) {
  Library lib(1);
  // Every slot is filled, so that the shift can be seen up to the table's end: song 48 lands in 47
  // and slot 48 becomes empty.
  for (int s = 1; s <= library::MAX_SONGS; ++s) lib.song(s, {{1, s}});
  library::remove_song(lib.songs, 1);
  EXPECT_EQ(lib.songs[1].name, "Song 2");
  EXPECT_EQ(lib.songs[47].name, "Song 48");
  EXPECT_EQ(lib.songs[48], library::EMPTY_SONG);
}

}  // namespace
