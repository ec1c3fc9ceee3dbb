// Screen and key-loop tests of the song directory.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "song_support.h"
#include "songs/directory.h"
#include "support/test_machine.h"

namespace {

using song_test::make_song;
using song_test::name_patterns;
using song_test::data_file_matches_tables;
using song_test::padded;

// Runs the song directory on scripted keys and checks its grid, its command panel, the song table
// and the data file. Slot s has a 22-cell bar at column 6 + 23 * ((s - 1) / 16) and row 3 + (s -
// 1) % 16, and the selected song's name stands at column 55 of row 20. A test builds a
// TestMachine, fills the slots from 1 upwards, queues its keys and then calls the directory. Esc
// makes the call return; without it the loop runs out of keys and throws KeysExhausted, leaving
// the screen as it was at that moment.
void make_songs(int count) {
  for (int s = 1; s <= count; ++s) make_song(s, "Song " + std::to_string(s), {{1, 1}});
}

// An attribute string may be shorter than the row, and then only its own length is compared; an
// empty one skips the check.
struct PanelCase {
  const char* label;
  int songs;
  std::vector<std::string> rows;  // rows 20 to 24
  std::vector<std::string> attrs;
};

TEST(SongDirectoryScreen, ThreePanels) {
  const std::string blank(80, ' ');
  // The normal panel's box starts at column 41, the other two at column 42. That is why the
  // highlighted words "arrow keys" start at column 48 in the first case and at 49 in the full one.
  const PanelCase cases[] = {
      {"normal",
       2,
       {"                                                Song:                           ",
        "         F1────────Play/edit song                                               ",
        "         F2────────Rename               ┌──────────────────────────────────┐    ",
        "         F3────────Delete               │  Use arrow keys to select song   │    ",
        "         Esc───────Previous screen      └──────────────────────────────────┘    "},
       {"", "", "", std::string(9, 'N') + "HH" + std::string(36, 'N') + std::string(10, 'H'), ""}},
      {"empty",
       0,
       {blank,
        "         F1────────Create new song                                              ",
        "                                         ┌──────────────────────────────────┐   ",
        "                                         │        No songs on record        │   ",
        "         Esc───────Previous screen       └──────────────────────────────────┘   "},
       {"", std::string(9, 'N') + "HH" + std::string(69, 'N'), "", "",
        std::string(9, 'N') + "HHH" + std::string(68, 'N')}},
      {"full",
       48,
       {"                                                Song:                           ",
        "         F1────────Play/edit song        ┌──────────────────────────────────┐   ",
        "         F2────────Rename                │          DIRECTORY FULL          │   ",
        "         F3────────Delete                │  Use arrow keys to select song   │   ",
        "         Esc───────Previous screen       └──────────────────────────────────┘   "},
       {"", "", "", std::string(9, 'N') + "HH" + std::string(37, 'N') + std::string(10, 'H'), ""}},
  };
  for (const PanelCase& c : cases) {
    // The empty case comes after one with two songs and adds none itself, so it relies on a new
    // machine starting with an empty song table.
    test::TestMachine tm;
    make_songs(c.songs);
    // Both flags start out true, so the normal case passes only if the call sets them to false.
    bool empty = true, full = true;
    songs::draw_song_directory(library::song_table, empty, full);
    EXPECT_EQ(empty, c.songs == 0) << c.label;
    EXPECT_EQ(full, c.songs == 48) << c.label;
    EXPECT_EQ(tm.row(1), "    " + std::string(23, ' ') + "Directory of Tambix Songs" + std::string(22, ' ') +
                             "      ")
        << c.label;
    EXPECT_EQ(tm.attrs(1), std::string(4, 'N') + std::string(70, 'I') + std::string(6, 'N')) << c.label;
    EXPECT_EQ(tm.row(2), "    ┌──────────────────────┬──────────────────────┬──────────────────────┐      ");
    EXPECT_EQ(tm.row(19), "    └──────────────────────┴──────────────────────┴──────────────────────┘      ");
    for (int r = 20; r <= 24; ++r) {
      EXPECT_EQ(tm.row(r), c.rows[r - 20]) << c.label << " row " << r;
      const std::string& a = c.attrs[r - 20];
      if (!a.empty()) {
        EXPECT_EQ(tm.attrs(r).substr(0, a.size()), a) << c.label << " row " << r;
      }
    }
    EXPECT_EQ(tm.row(25), blank);
    EXPECT_EQ(tm.screen().scroll_count(), 0);
    // Slots 17 and 48 are the first of the second column and the last of the third, where a
    // mistake in the slot arithmetic would show.
    if (c.songs == 48) {
      EXPECT_EQ(tm.text(52, 18, 22), " Song 48              ");
      EXPECT_EQ(tm.text(29, 3, 22), " Song 17              ");
    }
  }
}

// With slot 3 unnamed, the song in slot 4 is not listed and its row 6 stays blank. Named slots
// therefore have to stay contiguous, which deleting keeps up by moving later songs down.
TEST(SongDirectoryScreen, ListingStopsAtTheFirstUnnamedSlot) {
  test::TestMachine tm;
  make_songs(2);
  make_song(4, "Orphan", {{1, 1}});
  bool empty, full;
  songs::draw_song_directory(library::song_table, empty, full);
  EXPECT_EQ(tm.text(6, 4, 22), " Song 2               ");
  EXPECT_EQ(tm.text(6, 6, 22), std::string(22, ' '));
}

TEST(SongDirectory, SelectionMovesDownTheColumnsAndOntoUnnamedSlots) {
  test::TestMachine tm;
  make_songs(20);
  // Initial highlight on slot 1 with its name in the field.
  tm.press("Esc");
  // Esc is the only key, so the call returns and leaves its first drawing on the screen.
  songs::song_directory(library::pattern_table, library::song_table);
  EXPECT_EQ(tm.attrs(3).substr(5, 22), std::string(22, 'I'));
  EXPECT_EQ(tm.text(46, 20, 29), "   Song: Song 1              ");

  struct Walk {
    std::vector<std::string_view> keys;
    int column, row;
    std::string field;
  };
  // Twenty songs end at slot 20, column 29 and row 6. Down steps by 1 and runs on from the foot of
  // one column to the head of the next, so 16 presses lead from slot 1 to 17; Right steps by 16. A
  // move that would leave the grid is ignored: Right three times goes 1, 17, 33 and stays there.
  // End finds the last named slot, even from an unnamed one below it.
  const Walk walks[] = {
      {{"Up"}, 6, 3, "Song 1              "},
      {{"Left"}, 6, 3, "Song 1              "},
      {{"End"}, 29, 6, "Song 20             "},
      {{"End", "Down"}, 29, 7, "New Song            "},
      {{"End", "Down", "Down", "End"}, 29, 6, "Song 20             "},
      {{"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down",
        "Down", "Down", "Down"},
       29, 3, "Song 17             "},
      {{"Right", "Up"}, 6, 18, "Song 16             "},
      {{"Right", "Right", "Right"}, 52, 3, "New Song            "},
      {{"Right", "Right", "Down", "Home"}, 6, 3, "Song 1              "},
  };
  for (const Walk& w : walks) {
    test::TestMachine t;
    make_songs(20);
    for (auto k : w.keys) t.press(k);
    // No walk contains Esc, so each one ends with the directory waiting for its next key.
    EXPECT_THROW(songs::song_directory(library::pattern_table, library::song_table), test::KeysExhausted);
    std::string where;
    for (auto k : w.keys) where += std::string(k) + " ";
    EXPECT_EQ(t.attrs(w.row).substr(w.column - 1, 22), std::string(22, 'I')) << where;
    EXPECT_EQ(t.text(55, 20, 20), w.field) << where;
    // Exactly one highlighted cell on the grid.
    int inverse = 0;
    for (int r = 3; r <= 18; ++r)
      for (char a : t.attrs(r)) inverse += a == 'I';
    // One bar is 22 cells wide; a bar left behind by an earlier move would raise the count to 44.
    EXPECT_EQ(inverse, 22) << where;
  }
}

TEST(SongDirectory, EmptyDirectoryOnlyTakesF1AndEsc) {
  test::TestMachine tm;
  name_patterns(1);
  tm.press({"Down", "End", "F2", "F3", "Right", "Esc"});
  songs::song_directory(library::pattern_table, library::song_table);
  EXPECT_EQ(tm.text(43, 23, 34), "        No songs on record        ");
  for (int r = 3; r <= 18; ++r) EXPECT_EQ(tm.attrs(r).find('I'), std::string::npos) << r;
  // The keys before Esc changed nothing, so there was no save to create the data file.
  EXPECT_FALSE(std::ifstream(library::DATA_FILE_NAME).good());
}

TEST(SongDirectory, NewSongGoesToTheLowestUnnamedSlotAndVanishesUnsaved) {
  test::TestMachine tm;
  name_patterns(2);
  make_songs(3);
  // Highlight slot 20 (unnamed), F1: the editor opens slot 4; a module change, then Esc.
  tm.press({"Right", "Down", "Down", "Down", "F1", "Up", "Esc"});
  // Right and three times Down lead from slot 1 to 17 and on to 20. The first Esc belongs to the
  // editor, so the directory is open again when the keys run out.
  EXPECT_THROW(songs::song_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  // Slot 4 was edited but not saved, and slot 20 was only the place of the highlight; both must
  // still equal the empty record.
  EXPECT_EQ(library::song_table[4], library::EMPTY_SONG);
  EXPECT_EQ(library::song_table[20], library::EMPTY_SONG);
  // Back in the directory: slot 4 highlighted as an empty bar, no new entry.
  EXPECT_EQ(tm.text(6, 6, 22), std::string(22, ' '));
  // The selection follows the slot that was opened, 4 in row 6, and does not go back to 20.
  EXPECT_EQ(tm.attrs(6).substr(5, 22), std::string(22, 'I'));
  EXPECT_EQ(tm.text(55, 20, 20), "New Song            ");
  EXPECT_EQ(tm.row(1).substr(27, 25), "Directory of Tambix Songs");
}

TEST(SongDirectory, OpenedSongComesBackHighlighted) {
  test::TestMachine tm;
  name_patterns(1);
  make_songs(3);
  tm.press({"Down", "F1", "Esc"});
  EXPECT_THROW(songs::song_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  // The title shows that the directory was drawn again over the editor's screen.
  EXPECT_EQ(tm.row(1).substr(27, 25), "Directory of Tambix Songs");
  EXPECT_EQ(tm.attrs(4).substr(5, 22), std::string(22, 'I'));
  EXPECT_EQ(tm.attrs(3).substr(5, 22), std::string(22, 'N'));
  EXPECT_EQ(tm.text(49, 20, 26), "Song: Song 2              ");
  EXPECT_EQ(tm.screen().cursor_column(), 1);
  EXPECT_EQ(tm.screen().cursor_row(), 1);
}

TEST(SongDirectory, RenameAndDeleteIgnoreAnUnnamedSlot) {
  test::TestMachine tm;
  name_patterns(1);
  make_songs(2);
  // End and Down select slot 3, the first unnamed one. A prompt opened by F2 or F3 would take the
  // following y as consent, so the unchanged names show that none was opened.
  tm.press({"End", "Down", "F2", "y", "F3", "y"});
  EXPECT_THROW(songs::song_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(library::song_table[1].name, padded("Song 1"));
  EXPECT_EQ(library::song_table[2].name, padded("Song 2"));
  EXPECT_EQ(tm.text(8, 22, 33), "  F2────────Rename               ");
  EXPECT_EQ(tm.text(8, 23, 33), "  F3────────Delete               ");
  EXPECT_EQ(tm.text(43, 23, 34), " Use arrow keys to select song   │");
  EXPECT_FALSE(std::ifstream(library::DATA_FILE_NAME).good());
}

TEST(SongDirectory, FirstSongFromTheEmptyDirectory) {
  test::TestMachine tm;
  name_patterns(1);
  // F1 opens the editor on slot 1. There F4 asks whether to save, RETURN accepts, the typed name
  // ends with its own RETURN, and Esc leads back to the directory.
  tm.press({"F1", "F4", "RETURN"});
  tm.type("Intro\r");
  tm.press("Esc");
  EXPECT_THROW(songs::song_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(library::song_table[1].name, padded("Intro"));
  EXPECT_EQ(tm.text(6, 3, 22), " Intro                ");
  EXPECT_EQ(tm.attrs(3).substr(5, 22), std::string(22, 'I'));
  EXPECT_EQ(tm.text(49, 20, 26), "Song: Intro               ");
  EXPECT_TRUE(data_file_matches_tables());
}

TEST(SongDirectory, RenameAskedThenTypedAndSaved) {
  test::TestMachine tm;
  name_patterns(1);
  make_songs(3);
  // A tempo set by hand shows that renaming replaces the name and leaves this field alone.
  library::song_table[2].tempo = 50;
  // RETURN accepts the prompt and the name entry follows at once.
  tm.press({"Down", "F2", "RETURN"});
  tm.type("Zed\r");
  EXPECT_THROW(songs::song_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(library::song_table[2].name, padded("Zed"));
  EXPECT_EQ(library::song_table[2].tempo, 50);
  EXPECT_EQ(tm.text(6, 4, 22), " Zed                  ");
  EXPECT_EQ(tm.text(55, 20, 20), "Zed                 ");
  EXPECT_EQ(tm.text(8, 22, 33), "  F2────────Rename               ");
  // The command is back in its plain look, with only the key name highlighted and not the two
  // blanks before it.
  EXPECT_EQ(tm.attrs(22).substr(7, 33), "NNHH" + std::string(29, 'N'));
  EXPECT_EQ(tm.text(43, 23, 34), " Use arrow keys to select song   │");
  EXPECT_TRUE(data_file_matches_tables());
}

TEST(SongDirectory, RenamePromptAndRefusal) {
  test::TestMachine tm;
  make_songs(2);
  tm.press("F2");
  EXPECT_THROW(songs::song_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(tm.text(8, 22, 32), "  F2────────Rename              ");
  EXPECT_EQ(tm.attrs(22).substr(7, 32), std::string(32, 'I'));
  EXPECT_EQ(tm.text(43, 23, 32), " Rename song?      Yes     No   ");
  // Columns 61 to 65 are inverse: Yes, at 62 to 64, with a blank on either side.
  EXPECT_EQ(tm.attrs(23).substr(60, 5), "IIIII");

  test::TestMachine t2;
  make_songs(2);
  // Neither prompt gets a yes, and n is tried in both cases. The last Esc leaves the directory, so
  // this call returns without an exception.
  t2.press({"F2", "Esc", "n", "F3", "Esc", "N", "Esc"});
  songs::song_directory(library::pattern_table, library::song_table);
  EXPECT_EQ(library::song_table[1].name, padded("Song 1"));
  EXPECT_FALSE(std::ifstream(library::DATA_FILE_NAME).good());
}

TEST(SongDirectory, DeletePrompt) {
  test::TestMachine tm;
  name_patterns(1);
  make_songs(7);
  tm.press({"Down", "Down", "Down", "Down", "F3"});
  // The keys end at the open prompt, which keeps it on the screen. It shares row 23 with the
  // inverse F3 line, as the help text did before it.
  EXPECT_THROW(songs::song_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(tm.text(43, 23, 33), " Delete song?      Yes     No    ");
  EXPECT_EQ(tm.attrs(23).substr(7, 32), std::string(32, 'I'));

}

TEST(SongDirectory, DeleteSlot5Of7) {
  test::TestMachine t;
  name_patterns(1);
  make_songs(7);
  // Copied before the call, because slot 6 itself is overwritten when the songs move down.
  const library::SongRecord sixth = library::song_table[6];
  t.press({"Down", "Down", "Down", "Down", "F3", "y"});
  EXPECT_THROW(songs::song_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  // Slot 6 moves to 5 and slot 7 to 6, then slot 7 is emptied. The whole record is compared here,
  // so the contents must move along with the name.
  EXPECT_EQ(library::song_table[5], sixth);
  EXPECT_EQ(library::song_table[6].name, padded("Song 7"));
  EXPECT_EQ(library::song_table[7], library::EMPTY_SONG);
  EXPECT_EQ(t.text(6, 7, 22), " Song 6               ");
  // The selection stays on slot 5, which now shows the song that moved into it.
  EXPECT_EQ(t.attrs(7).substr(5, 22), std::string(22, 'I'));
  EXPECT_EQ(t.text(6, 9, 22), std::string(22, ' '));
  EXPECT_EQ(t.text(8, 23, 32), "  F3────────Delete              ");
  EXPECT_EQ(t.attrs(23).substr(7, 6), "NNHHNN");
  EXPECT_TRUE(data_file_matches_tables());
}

// Slot 48 has no successor to move down, so it is simply emptied.
TEST(SongDirectory, DeleteFromAFullDirectoryEmptiesSlot48) {
  test::TestMachine tm;
  make_songs(48);
  tm.press({"End", "F3", "RETURN"});
  EXPECT_THROW(songs::song_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(library::song_table[48], library::EMPTY_SONG);
  // The last song went: the selection moves up; the full panel stays until the next full draw.
  EXPECT_EQ(tm.attrs(17).substr(51, 22), std::string(22, 'I'));
  EXPECT_EQ(tm.text(55, 20, 20), "Song 47             ");
  EXPECT_EQ(tm.text(43, 22, 34), "          DIRECTORY FULL          ");
  // After a prompt the help text is put back starting at column 44. The full panel first drew it
  // at 45, so here it stands one cell further left inside the box.
  EXPECT_EQ(tm.text(42, 23, 36), "│ Use arrow keys to select song    │");
  EXPECT_TRUE(data_file_matches_tables());
}

TEST(SongDirectory, DeletingTheOnlySongShowsTheEmptyPanel) {
  test::TestMachine tm;
  make_songs(1);
  // Y deletes the song. Down and F2 then arrive in an empty directory and must be ignored, with no
  // bar and no prompt.
  tm.press({"F3", "Y", "Down", "F2"});
  EXPECT_THROW(songs::song_directory(library::pattern_table, library::song_table), test::KeysExhausted);
  EXPECT_EQ(library::song_table[1], library::EMPTY_SONG);
  // Unlike the full panel, this one is replaced at once: without songs the selection, rename and
  // delete no longer apply.
  EXPECT_EQ(tm.text(43, 23, 34), "        No songs on record        ");
  EXPECT_EQ(tm.text(6, 3, 22), std::string(22, ' '));
  for (int r = 3; r <= 18; ++r) EXPECT_EQ(tm.attrs(r).find('I'), std::string::npos) << r;
  EXPECT_TRUE(data_file_matches_tables());
}

}  // namespace
