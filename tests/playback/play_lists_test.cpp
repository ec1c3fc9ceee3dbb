// The play lists: a pattern's steps up to its marker, a song's modules step by step, one pass of each.
#include "playback/play_lists.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace {

// A pattern's list is indexed from 1, like its steps, and has one entry more than the 32 steps, so
// marker 32 still has room for its end mark at entry 33.
TEST(PlayList, EndMarkFollowsTheRepeatMarker) {
  library::PatternRecord p;
  for (int s = 1; s <= 32; ++s) p.steps[s] = static_cast<std::int16_t>(1 + s % 10);
  for (int marker : {1, 8, 32}) {
    p.repeat_marker = static_cast<std::int16_t>(marker);
    const auto list = playback::build_play_list(p);
    for (int e = 1; e <= 33; ++e) {
      // Only the entry just after the marker is overwritten. With marker 8, entry 9 is -1 while
      // entry 10 still holds step 10, so steps behind the mark must stay in the list.
      if (e == marker + 1) {
        EXPECT_EQ(list[e], -1) << "marker " << marker;
      } else if (e <= 32) {
        EXPECT_EQ(list[e], p.steps[e]) << "marker " << marker << " entry " << e;
      }
    }
  }
}

// The fixture has the same name as the list type, so the tests must write playback::SongStepList
// in full to get the list.
class SongStepList : public ::testing::Test {
 protected:
  library::PatternTable patterns;

  // The given steps repeat until the whole pattern is filled, also past the marker. They must not
  // be empty, as their count is the divisor.
  void set_pattern(int p, int marker, std::vector<int> steps) {
    library::PatternRecord& pattern = patterns[p];
    pattern.repeat_marker = static_cast<std::int16_t>(marker);
    for (int s = 1; s <= library::STEPS_PER_PATTERN; ++s)
      pattern.steps[s] = static_cast<std::int16_t>(steps[(s - 1) % steps.size()]);
  }
};

// A song of modules, each a pattern number and its cycles.
library::SongRecord make_song(std::initializer_list<std::pair<int, int>> modules) {
  // Modules count from 1, and those not given stay as in EMPTY_SONG, which is what ends a short
  // song.
  library::SongRecord song = library::EMPTY_SONG;
  int m = 1;
  for (auto [pattern, cycles] : modules) {
    song.modules[m].pattern_number = static_cast<std::int16_t>(pattern);
    song.modules[m].cycles = static_cast<std::int16_t>(cycles);
    ++m;
  }
  return song;
}

// The closing 0 or -1 is kept as the last element, so a test can tell an ending song from a
// repeating one. Module marks such as -10 don't stop the loop, and the length bounds it if no
// close is found.
std::vector<int> list_until_close(const playback::SongStepList& list) {
  std::vector<int> out;
  for (int i = 1; i <= playback::SONG_STEP_LIST_LENGTH; ++i) {
    out.push_back(list[i]);
    if (list[i] == 0 || list[i] == -1) break;
  }
  return out;
}

// Module m opens with -10 * m, then its pattern's steps up to the marker, once per cycle. Pattern
// 2 has marker 1, so its 10 is never listed and three cycles give 9, 9, 9.
TEST_F(SongStepList, EndingAndRepeatingSongs) {
  set_pattern(1, 4, {2, 3, 4, 5});
  set_pattern(2, 1, {9, 10});
  library::SongRecord song = make_song({{1, 2}, {2, 3}});
  auto list = std::make_unique<playback::SongStepList>();
  playback::build_song_step_list(song, patterns, *list);
  EXPECT_EQ(list_until_close(*list), (std::vector<int>{-10, 2, 3, 4, 5, 2, 3, 4, 5, -20, 9, 9, 9, 0}));

  song.repeat_switch = "On";
  playback::build_song_step_list(song, patterns, *list);
  EXPECT_EQ(list_until_close(*list), (std::vector<int>{-10, 2, 3, 4, 5, 2, 3, 4, 5, -20, 9, 9, 9, -1}));

  // Marker 32: every step; a free module between modules in use ends the song there.
  set_pattern(1, 32, {7, 8});
  library::SongRecord gap = make_song({{1, 1}});
  // Module 2 stays free while module 3 is in use, so neither -20 nor -30 may appear.
  gap.modules[3] = song.modules[2];
  playback::build_song_step_list(gap, patterns, *list);
  std::vector<int> expected = {-10};
  for (int s = 1; s <= 32; ++s) expected.push_back(s % 2 ? 7 : 8);
  expected.push_back(0);
  EXPECT_EQ(list_until_close(*list), expected);
}

TEST_F(SongStepList, TheLargestSongFits) {
  // Each pattern gets its own step value, 3 to 10, so an entry shows which module it came from.
  for (int p = 1; p <= 8; ++p) set_pattern(p, 32, {p + 2 > 10 ? 10 : p + 2});
  library::SongRecord song = make_song({{1, 99}, {2, 99}, {3, 99}, {4, 99}, {5, 99}, {6, 99}, {7, 99}, {8, 99}});
  song.repeat_switch = "On";
  auto list = std::make_unique<playback::SongStepList>();
  playback::build_song_step_list(song, patterns, *list);
  // One mark and 99 cycles of 32 steps make 3169 entries, so module 2 opens at entry 3170. Eight
  // modules fill 25352 entries and the close takes 25353.
  constexpr int per_module = 1 + 99 * 32;
  for (int m = 1; m <= 8; ++m) {
    EXPECT_EQ((*list)[1 + (m - 1) * per_module], -10 * m);
    EXPECT_EQ((*list)[(m - 1) * per_module + 2], std::min(m + 2, 10));
  }
  EXPECT_EQ((*list)[8 * per_module], std::min(8 + 2, 10));
  EXPECT_EQ((*list)[8 * per_module + 1], -1);
  EXPECT_LE(8 * per_module + 1, playback::SONG_STEP_LIST_LENGTH);
}

TEST_F(SongStepList, RecordsOutsideTheirRangesStayWithinTheListAndTheTable) {
  for (int p = 1; p <= 8; ++p) set_pattern(p, 32, {1});
  patterns[1].repeat_marker = 500;
  patterns[2].repeat_marker = -3;
  patterns[1].steps[1] = 0;
  patterns[1].steps[2] = 99;
  library::SongRecord song = library::EMPTY_SONG;
  song.repeat_switch = "On";
  for (int m = 1; m <= 8; ++m) {
    song.modules[m].pattern_number = static_cast<std::int16_t>(m);
    song.modules[m].cycles = 30000;
  }
  auto list = std::make_unique<playback::SongStepList>();
  playback::build_song_step_list(song, patterns, *list);
  EXPECT_EQ((*list)[2], 1);  // step values outside 1..10 play as Rest
  EXPECT_EQ((*list)[3], 1);
  EXPECT_EQ((*list)[1 + 99 * 32 + 1], -20);  // marker 500 counts as 32, cycles as 99
  // Module 2 opens at 3170 and its 99 single steps end at 3269, which puts the next mark at 3270.
  EXPECT_EQ((*list)[1 + 99 * 32 + 1 + 99 + 1], -30);  // marker -3 counts as 1
  EXPECT_EQ(list_until_close(*list).back(), -1);

  // A pattern number outside 1..48 ends the song at that module.
  song.modules[2].pattern_number = 49;
  playback::build_song_step_list(song, patterns, *list);
  // Module 1's mark, its 3168 steps and the close: the module that ends the song leaves no mark of
  // its own.
  EXPECT_EQ(list_until_close(*list).size(), 1u + 99 * 32 + 1);
  EXPECT_EQ(list_until_close(*list).back(), -1);
  // Without a single step the list ends rather than restarting forever.
  song.modules[1].pattern_number = 0;
  // The repeat switch is still on here, yet the close is 0, not -1.
  playback::build_song_step_list(song, patterns, *list);
  EXPECT_EQ(list_until_close(*list), (std::vector<int>{0}));
}

TEST_F(SongStepList, OnePassEndsAtTheEndOrTheRepeatAndSkipsTheModuleMarks) {
  set_pattern(1, 2, {3, 4});
  set_pattern(2, 1, {9});
  library::SongRecord song = make_song({{1, 2}, {2, 1}});
  auto list = std::make_unique<playback::SongStepList>();
  playback::build_song_step_list(song, patterns, *list);
  EXPECT_EQ(playback::one_pass(*list), (std::vector<int>{3, 4, 3, 4, 9}));
  song.repeat_switch = "On";
  playback::build_song_step_list(song, patterns, *list);
  EXPECT_EQ(playback::one_pass(*list), (std::vector<int>{3, 4, 3, 4, 9}));
  library::PatternRecord p;
  for (int s = 1; s <= 32; ++s) p.steps[s] = static_cast<std::int16_t>(1 + s % 10);
  p.repeat_marker = 3;
  // The same function reads a single pattern's list, stopping at the -1 in entry 4.
  EXPECT_EQ(playback::one_pass(playback::build_play_list(p)), (std::vector<int>{2, 3, 4}));
}

}  // namespace
