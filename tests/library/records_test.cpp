// Bounded texts, the empty records, the instrument labels and the one-based tables.
#include "library/records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::BoundedString;
using library::Name;

TEST(BoundedString, AssignmentKeepsTheFirstNCharacters) {
  // 25 letters go in and the first 20, A to T, stay.
  Name name(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXY"));
  EXPECT_EQ(name.view(), "ABCDEFGHIJKLMNOPQRST");
  name = std::string_view("Hi");
  EXPECT_EQ(name.view(), "Hi") << "a shorter text sets the length; old cells beyond it do not count";
  EXPECT_EQ(name, Name(std::string_view("Hi")));

  // Assignment also works between different capacities and cuts to the target's: "Offline" has 7
  // characters, of which 5 remain.
  BoundedString<5> repeat_switch;
  repeat_switch = name;
  EXPECT_EQ(repeat_switch, "Hi");
  repeat_switch = Name(std::string_view("Offline"));
  EXPECT_EQ(repeat_switch, "Offli");
}

TEST(BoundedString, EqualityCountsTrailingBlanksAndCase) {
  const Name typed(std::string_view("Samba "));
  // Five letters and 15 blanks fill the whole capacity of 20. The blanks count in the length, so a
  // padded name differs from the bare one.
  const Name padded(std::string_view("Samba               "));
  EXPECT_EQ(padded.length(), 20u);
  EXPECT_FALSE(padded == Name(std::string_view("Samba")));
  EXPECT_FALSE(typed == Name(std::string_view("Samba")));
  EXPECT_FALSE(Name(std::string_view("samba")) == Name(std::string_view("Samba")));
  EXPECT_TRUE(Name().empty());
  EXPECT_FALSE(Name(std::string_view(" ")).empty());
}

TEST(Records, EmptyRecordsHoldTheDefaults) {
  const library::PatternRecord& p = library::EMPTY_PATTERN;
  EXPECT_TRUE(p.name.empty());
  EXPECT_EQ(p.repeat_marker, 32);
  EXPECT_EQ(p.tempo, 34);
  // 1 is the number of the Rest label, so an empty pattern rests on every step.
  for (int s = 1; s <= library::STEPS_PER_PATTERN; ++s) EXPECT_EQ(p.steps[s], 1) << "step " << s;

  const library::SongRecord& song = library::EMPTY_SONG;
  EXPECT_TRUE(song.name.empty());
  EXPECT_EQ(song.repeat_switch, "Off");
  EXPECT_EQ(song.tempo, 34);
  for (const auto& m : song.modules) {
    EXPECT_TRUE(m.pattern_name.empty());
    // Pattern slots start at 1, so 0 points to none of them.
    EXPECT_EQ(m.pattern_number, 0);
    EXPECT_EQ(m.cycles, 0);
    EXPECT_FALSE(m.in_use());
  }
}

TEST(Records, InstrumentLabelsAreTenCellsFromABlank) {
  // Must run before the labels are read. They are compared with their padding, since trailing
  // blanks count in a comparison.
  library::set_instrument_names();
  for (int i = 1; i <= library::INSTRUMENT_COUNT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(library::instrument_names[i].length(), 10u);
    EXPECT_EQ(library::instrument_names[i].view()[0], ' ');
  }
  EXPECT_EQ(library::instrument_names[1], " Rest     ");
  EXPECT_EQ(library::instrument_names[7], " High Hat ");
  EXPECT_EQ(library::instrument_names[10], " Kick     ");
}

// EXPECT_DEATH runs its statement in a child process, so the stop doesn't end the test run. The
// tables are one-based: index 0 is as much outside as the one after the last, for the slots and
// for the steps within a pattern.
TEST(RecordsDeathTest, IndexOutsideTheTableStopsTheProgram) {
  library::PatternTable patterns;
  EXPECT_DEATH(patterns[0].tempo = 1, "");
  EXPECT_DEATH(patterns[library::MAX_PATTERNS + 1].tempo = 1, "");
  EXPECT_DEATH(patterns[1].steps[library::STEPS_PER_PATTERN + 1] = 1, "");
}

}  // namespace
