// The song directory: its words, and what open, rename and delete do to the tables.
#include "songs/directory.h"

#include "library/links.h"
#include "shell/directory.h"
#include "songs/editor.h"

namespace songs {
namespace {

// Plugs the song table into the shared directory screen: the inherited key loop calls
// SongDirectory's overrides to read, edit, rename and remove slots. The same LOOK also goes to
// draw_song_directory, which the song editor calls on closing, so both paths show the same words.
// LOOK must outlive each SongDirectory, because the base class keeps only a reference to it.
constexpr shell::DirectoryLook LOOK = {
    .title = "                       Directory of Tambix Songs                      ",
    .label = "   Song: ",
    .unnamed = "New Song            ",
    .rename_question = " Rename song?     ",
    .delete_question = " Delete song?     ",
    .help = " to select song   ",
    .open_words = "Play/edit song",
    .create_words = "Create new song",
    .nothing_on_record = "No songs on record",
    .box_column = shell::DIRECTORY_BOX_COLUMN - 1,  // columns 41 to 76, one left of the others'
    .empty_box_row = shell::DIRECTORY_OPEN_ROW + 1,
};

class SongDirectory final : public shell::Directory {
 public:
  SongDirectory(library::PatternTable& patterns, library::SongTable& songs) : Directory(LOOK, patterns, songs) {}

 private:
  const library::Name& name(int slot) const override { return songs_[slot].name; }

  void edit(int slot, bool& empty, bool& full) override { song_editor(patterns_, songs_, slot, empty, full); }

  void rename(int slot, const library::Name& new_name) override { songs_[slot].name = new_name; }

  void remove(int slot) override { library::remove_song(songs_, slot); }
};

}  // namespace

void draw_song_directory(const library::SongTable& songs, bool& directory_empty, bool& directory_full) {
  // The explicit reference return type matters: without it the lambda would return a copy of the
  // name, and the reference that SlotName hands on would dangle.
  shell::draw_directory(LOOK, [&songs](int slot) -> const library::Name& { return songs[slot].name; },
                        directory_empty, directory_full);
}

void song_directory(library::PatternTable& patterns, library::SongTable& songs) {
  SongDirectory(patterns, songs).run();
}

}  // namespace songs
