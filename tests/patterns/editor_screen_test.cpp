// The pattern editor screen: the whole screen of a new pattern and its marker, tempo and steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patterns/editor_screen.h"
#include "screen_rows.h"
#include "support/test_machine.h"

namespace {

using test::attrs_of;
using test::repeated;
using test::row_of;

TEST(EditorScreen, NewPatternWholeScreen) {
  test::TestMachine m;
  // Slot 7 is unnamed, so the screen shows the defaults: a rest on every step, repeat marker 32
  // and tempo 34.
  patterns::draw_pattern_editor(library::pattern_table, 7);

  std::vector<std::string> want;
  want.push_back(row_of({{1, " Beat──────"}, {12, " 1 ─────"}, {20, " 2 ─────"}, {28, " 3 ─────"},
                         {36, " 4 ─────"}, {44, " 5 ─────"}, {52, " 6 ─────"}, {60, " 7 ─────"}, {68, " 8 "}}));
  // A beat is four steps of two cells, and eight beats make 32 steps. Step s stands in column 11 +
  // 2 * s: step 1 in 13, step 5 in 21, step 32 in 75.
  want.push_back(row_of({{11, "┌" + repeated("─┼─┬─┬─┬", 8) + "─┐"}}));
  want.push_back(row_of({{1, " Rest"}, {11, "├" + repeated("─█", 32) + "─┤"}}));
  const char* labels[] = {" Drip", " Click", " Shaker", " Claves", " Agogo", " High Hat", " Snare", " Low Tom", " Kick"};
  for (const char* label : labels) want.push_back(row_of({{1, label}, {11, "├" + repeated("─┼", 32) + "─┤"}}));
  want.push_back(row_of({{11, "└" + repeated("─┴", 32) + "─┘"}}));
  // The pointer starts under step 1, in column 13.
  want.push_back(row_of({{13, "↑"}}));
  want.push_back(row_of({}));
  // The line has 2 * marker + 1 cells between its ends, 65 for marker 32, which closes it in
  // column 77 under the grid's right edge.
  want.push_back(row_of({{1, " Repeat"}, {11, "├" + repeated("─", 65) + "┤"}}));
  want.push_back(row_of({}));
  want.push_back(row_of({{1, " Tempo"}, {11, repeated("▐", 34)}}));
  want.push_back(row_of({}));
  const std::string r8 = repeated("─", 8);
  const std::string box = repeated("─", 35);
  want.push_back(row_of({{10, "F1"}, {12, r8}, {20, "Play pattern"}, {46, "Pattern:"}, {55, "New Pattern"}}));
  want.push_back(row_of({{10, "F2"}, {12, r8}, {20, "Edit structure"}}));
  want.push_back(row_of({{10, "F3"}, {12, r8}, {20, "Set repeat marker"}, {42, "┌" + box + "┐"}}));
  want.push_back(row_of({{10, "F4"}, {12, r8}, {20, "Save pattern"}, {42, "│  Use arrow keys to move pointers  │"}}));
  want.push_back(row_of({{10, "Esc"}, {13, repeated("─", 7)}, {20, "Previous screen"},
                         {42, "│   Press RETURN to program track   │"}}));
  want.push_back(row_of({{42, "└" + box + "┘"}}));
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(m.row(r), want[r - 1]) << "row " << r;

  // The beat numbers are 8 cells apart, like the beats below them. The bar is three cells wide, so
  // the digit of beat 2 stands in column 21, above step 5.
  EXPECT_EQ(m.attrs(1), attrs_of({{12, 3, 'I'}, {20, 3, 'I'}, {28, 3, 'I'}, {36, 3, 'I'}, {44, 3, 'I'},
                                  {52, 3, 'I'}, {60, 3, 'I'}, {68, 3, 'I'}}));
  for (int r = 2; r <= 19; ++r) EXPECT_EQ(m.attrs(r), attrs_of({})) << "row " << r;
  EXPECT_EQ(m.attrs(20), attrs_of({{10, 2, 'H'}, {55, 11, 'H'}}));
  EXPECT_EQ(m.attrs(21), attrs_of({{10, 2, 'H'}}));
  EXPECT_EQ(m.attrs(22), attrs_of({{10, 2, 'H'}}));
  // The ten cells are "arrow keys" and the six on the next row "RETURN". This box is one cell
  // wider inside than the directory's, so its words start elsewhere.
  EXPECT_EQ(m.attrs(23), attrs_of({{10, 2, 'H'}, {49, 10, 'H'}}));
  EXPECT_EQ(m.attrs(24), attrs_of({{10, 3, 'H'}, {52, 6, 'H'}}));
  EXPECT_EQ(m.attrs(25), attrs_of({}));
  EXPECT_EQ(m.screen().scroll_count(), 0);
  EXPECT_EQ(m.screen().colours(), platform::Attribute{});
}

TEST(EditorScreen, MarkerTempoStepsAndName) {
  // The cases take the ends and a middle value. Marker 1 gives 3 cells, marker 8 gives 17 and
  // marker 32 gives 65; the tempo bar has one block for each unit.
  const struct {
    int marker, tempo;
    std::string repeat_line, tempo_bar;
  } cases[] = {
      {1, 1, "├───┤", "▐"},
      {32, 67, "├" + repeated("─", 65) + "┤", repeated("▐", 67)},
      {8, 40, "├" + repeated("─", 17) + "┤", repeated("▐", 40)},
  };
  for (const auto& c : cases) {
    test::TestMachine m;
    // Taken after the machine is built, like the names in the directory tests, so that the values
    // set here are the ones drawn.
    auto& p = library::pattern_table[1];
    p.name = "Four on the floor   ";
    p.repeat_marker = static_cast<std::int16_t>(c.marker);
    p.tempo = static_cast<std::int16_t>(c.tempo);
    // Instrument i has screen row i + 2, so value 8 on step 5 puts the block at column 21, row 10,
    // and value 10 on step 32 at column 75, row 12.
    p.steps[5] = 8;
    p.steps[32] = 10;
    patterns::draw_pattern_editor(library::pattern_table, 1);
    EXPECT_EQ(m.row(16), row_of({{1, " Repeat"}, {11, c.repeat_line}})) << "marker " << c.marker;
    EXPECT_EQ(m.row(18), row_of({{1, " Tempo"}, {11, c.tempo_bar}})) << "tempo " << c.tempo;
    // The rest row must show the plain grid at step 5 once the step holds another instrument.
    EXPECT_EQ(m.text(21, 3, 1), "┼");
    EXPECT_EQ(m.text(21, 10, 1), "█");
    EXPECT_EQ(m.text(75, 12, 1), "█");
    // The 20 cells of the name and the four after it, which must be blank.
    EXPECT_EQ(m.text(55, 20, 24), "Four on the floor       ");
    EXPECT_EQ(m.attrs(20).substr(54, 20), std::string(20, 'H'));
    // The longest tempo bar, 67 blocks from column 11, ends in column 77, so the last two columns
    // stay blank on every row.
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(m.text(79, r, 2), "  ") << "row " << r;
    EXPECT_EQ(m.screen().scroll_count(), 0);
  }
}

}  // namespace
