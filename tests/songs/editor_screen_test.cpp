// Screen tests of the song editor screen: the whole screen of a new song and the module fields.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "song_support.h"
#include "songs/editor.h"
#include "songs/editor_screen.h"
#include "support/test_machine.h"

namespace {

using song_test::make_song;
using song_test::name_patterns;
using song_test::tempo_row;

// No keys are scripted, so the editor draws song 1 and throws at its first wait for a key. The
// exception leaves the finished opening screen in the machine for the checks below.
TEST(SongEditorScreen, NewSongOpensWithPatternOneForOneCycle) {
  test::TestMachine tm;
  name_patterns(3);
  bool empty = false, full = false;
  EXPECT_THROW(songs::song_editor(library::pattern_table, library::song_table, 1, empty, full), test::KeysExhausted);

  // Rows are 80 cells wide, the closing blank included. Modules 1 to 4 run down the left side and
  // 5 to 8 up the right, so the rule in row 11 joins 4 to 5 and the one holding the repeat switch
  // joins 8 back to 1.
  const char* expected[25] = {
      "┌────────────────────────┐┌──────┐           ┌────────────────────────┐┌──────┐ ",
      "│  Beat 1                ││   1  ├─── Off ───┤                        ││      │ ",
      "└────────────┬───────────┘└──────┘           └────────────┬───────────┘└──────┘ ",
      "┌────────────┴───────────┐┌──────┐           ┌────────────┴───────────┐┌──────┐ ",
      "│                        ││      │           │                        ││      │ ",
      "└────────────┬───────────┘└──────┘           └────────────┬───────────┘└──────┘ ",
      "┌────────────┴───────────┐┌──────┐           ┌────────────┴───────────┐┌──────┐ ",
      "│                        ││      │           │                        ││      │ ",
      "└────────────┬───────────┘└──────┘           └────────────┬───────────┘└──────┘ ",
      "┌────────────┴───────────┐┌──────┐           ┌────────────┴───────────┐┌──────┐ ",
      "│                        ││      ├───────────┤                        ││      │ ",
      "└────────────────────────┘└──────┘           └────────────────────────┘└──────┘ ",
      "                                                                                ",
      "         Ins───────Add module                Pattern: Beat 1                    ",
      "         Del───────Delete module              Cycles: 1                         ",
      "                                                                                ",
      "                                                                                ",
      " Tempo    ▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐▐                                    ",
      "                                                                                ",
      "         F1────────Play song                    Song: New Song                  ",
      "         F2────────Edit structure                                               ",
      "         F3────────Toggle repeat         ┌──────────────────────────────────┐   ",
      "         F4────────Save song             │  Press RETURN to change fields   │   ",
      "         Esc───────Previous screen       │ Use arrow keys to change values  │   ",
      "                                         └──────────────────────────────────┘   ",
  };
  // Screen rows count from 1 and the array from 0, hence r - 1.
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(tm.row(r), expected[r - 1]) << "row " << r;

  // Field 1 selected; repeat switch inverse; F2 line inverse; labels, name and values highlighted.
  EXPECT_EQ(tm.attrs(2).substr(0, 45), std::string(2, 'N') + std::string(22, 'I') + std::string(13, 'N') +
                                            std::string(5, 'I') + std::string(3, 'N'));
  // substr counts from 0 but screen columns from 1: index 7 is column 8, and 31 cells reach column
  // 38.
  EXPECT_EQ(tm.attrs(21).substr(7, 31), std::string(31, 'I'));
  EXPECT_EQ(tm.attrs(20).substr(9, 2), "HH");
  EXPECT_EQ(tm.attrs(20).substr(54, 8), "HHHHHHHH");
  // The highlight covers all 20 cells of the name, although "Beat 1" fills just 6 of them.
  EXPECT_EQ(tm.attrs(14).substr(54, 20), std::string(20, 'H'));
  // The drawing reaches row 25, where a line break would push the whole screen up.
  EXPECT_EQ(tm.screen().scroll_count(), 0);
  const library::SongRecord& song = library::song_table[1];
  EXPECT_EQ(song.modules[1].pattern_number, 1);
  EXPECT_EQ(song.modules[1].cycles, 1);
  // The module holds the pattern's name beside its number, so the two have to be set together.
  EXPECT_EQ(song.modules[1].pattern_name, library::pattern_table[1].name);
  EXPECT_FALSE(song.modules[2].in_use());
}

TEST(SongEditorScreen, TempoBarAtBothEnds) {
  for (int tempo : {1, 67}) {
    test::TestMachine tm;
    name_patterns(1);
    // make_song returns a reference into the song table, so the tempo set here is the one the
    // drawing reads.
    make_song(1, "Song", {{1, 1}}).tempo = static_cast<std::int16_t>(tempo);
    songs::draw_song_editor(library::song_table, 1);
    // The whole row is compared, so a bar that is one mark too long fails as well as one that is
    // too short.
    EXPECT_EQ(tm.row(18), tempo_row(tempo)) << tempo;
  }
}

TEST(SongEditorScreen, RepeatSwitchOnAndOff) {
  test::TestMachine tm;
  name_patterns(1);
  library::SongRecord& song = make_song(1, "Song", {{1, 1}});
  song.repeat_switch = "On";
  songs::draw_song_editor(library::song_table, 1);
  // text takes column, row and length. " On " is 4 cells wide and " Off " 5, so the rule to the
  // right is 4 cells for On and 3 for Off, which keeps the closing corner in column 46.
  EXPECT_EQ(tm.text(34, 2, 13), "├─── On ────┤");
  EXPECT_EQ(tm.attrs(2).substr(33, 13), "NNNNIIIINNNNN");
  EXPECT_EQ(tm.text(55, 20, 20), "Song                ");

  // This is drawn over the same screen, so leftovers of On would show: the inverse part has to
  // grow from 4 cells to 5.
  song.repeat_switch = "Off";
  songs::draw_song_editor(library::song_table, 1);
  EXPECT_EQ(tm.text(34, 2, 13), "├─── Off ───┤");
  EXPECT_EQ(tm.attrs(2).substr(33, 13), "NNNNIIIIINNNN");
}

TEST(SongEditorScreen, ModuleFieldsAndInformationLines) {
  test::TestMachine tm;
  name_patterns(2);
  const library::SongRecord& song = make_song(1, "Song", {{1, 7}, {2, 1}, {1, 1}, {2, 12}, {1, 99}});
  songs::draw_song_editor(library::song_table, 1);
  // Fields 1 to 8 are the names of modules 1 to 8 and fields 9 to 16 their cycles: field 12
  // belongs to module 12 - 8 = 4.
  for (int f = 1; f <= 16; ++f) songs::draw_module_field(song, f);

  // Cycles right-aligned in two cells: left side from column 29, right side from column 74.
  EXPECT_EQ(tm.text(29, 2, 4), "  7 ");
  // Row 11 holds module 4 on the left and module 5 on the right.
  EXPECT_EQ(tm.text(29, 11, 4), " 12 ");
  EXPECT_EQ(tm.text(74, 11, 4), " 99 ");
  EXPECT_EQ(tm.text(3, 11, 22), " Beat 2               ");
  EXPECT_EQ(tm.text(48, 11, 22), " Beat 1               ");
  // Free modules 6 to 8: empty fields.
  EXPECT_EQ(tm.text(48, 8, 22), std::string(22, ' '));
  EXPECT_EQ(tm.text(74, 2, 4), "    ");

  // Redrawing field 12 (cycles of module 4) shows module 4 on the information lines.
  songs::draw_module_field(song, 12);
  // The label takes 9 cells and the name 20, so a shorter name blanks out the rest of a longer
  // one.
  EXPECT_EQ(tm.text(46, 14, 29), "Pattern: Beat 2              ");
  EXPECT_EQ(tm.text(47, 15, 12), "Cycles: 12  ");
  // Then cycles 7: the two trailing blanks erase the longer number.
  songs::draw_module_field(song, 9);
  EXPECT_EQ(tm.text(47, 15, 12), "Cycles: 7   ");
  EXPECT_EQ(tm.attrs(15).substr(54, 3), "HHH");

  // Selecting the name field of a free module blanks both information lines.
  console::use_inverse_colours();
  // The field is drawn in the colours in force at the call, which is how a caller shows it as
  // selected.
  songs::draw_module_field(song, 6);
  EXPECT_EQ(tm.text(48, 8, 22), std::string(22, ' '));
  EXPECT_EQ(tm.attrs(8).substr(47, 22), std::string(22, 'I'));
  EXPECT_EQ(tm.text(55, 14, 20), std::string(20, ' '));
  EXPECT_EQ(tm.text(55, 15, 4), "    ");
  // The inverse colours must not outlast the call, or the next text drawn would be inverse too.
  EXPECT_EQ(tm.screen().colours(), (platform::Attribute{7, 0, false}));
}

}  // namespace
