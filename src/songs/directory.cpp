// The song directory: its panels, and what open, rename and delete do to the tables.
#include "songs/directory.h"

#include <string_view>

#include "console/console.h"
#include "library/links.h"
#include "shell/directory.h"
#include "songs/editor.h"

namespace songs {
namespace {

using namespace console;
using shell::command_line;

void draw_normal_panel() {
  write_text("                                                Song:\r\n");
  write_text("         ");
  command_line("F1", "────────Play/edit song\r\n");
  write_text("         ");
  command_line("F2", "────────Rename               ┌──────────────────────────────────┐\r\n");
  write_text("         ");
  command_line("F3", "────────Delete               │  Use ");
  command_line("arrow keys", " to select song   │\r\n");
  write_text("         ");
  command_line("Esc", "───────Previous screen      └──────────────────────────────────┘");
}

void draw_empty_panel() {
  write_text("\r\n");
  write_text("         ");
  command_line("F1", "────────Create new song\r\n");
  write_text("                                         ┌──────────────────────────────────┐\r\n");
  write_text("                                         │        No songs on record        │\r\n");
  write_text("         ");
  command_line("Esc", "───────Previous screen       └──────────────────────────────────┘");
}

void draw_full_panel() {
  write_text("                                                Song:\r\n");
  write_text("         ");
  command_line("F1", "────────Play/edit song        ┌──────────────────────────────────┐\r\n");
  write_text("         ");
  command_line("F2", "────────Rename                │          DIRECTORY FULL          │\r\n");
  write_text("         ");
  command_line("F3", "────────Delete                │  Use ");
  command_line("arrow keys", " to select song   │\r\n");
  write_text("         ");
  command_line("Esc", "───────Previous screen       └──────────────────────────────────┘");
}

void draw_panel(bool empty, bool full) {
  if (empty)
    draw_empty_panel();
  else if (full)
    draw_full_panel();
  else
    draw_normal_panel();
}

constexpr shell::DirectoryLook LOOK = {
    .title = "                       Directory of Tambix Songs                      ",
    .label = "   Song: ",
    .unnamed = "New Song            ",
    .rename_question = " Rename song?     ",
    .delete_question = " Delete song?     ",
    .help = " to select song   ",
    .draw_panel = draw_panel,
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
  shell::draw_directory(LOOK, [&songs](int slot) -> const library::Name& { return songs[slot].name; },
                        directory_empty, directory_full);
}

void song_directory(library::PatternTable& patterns, library::SongTable& songs) {
  SongDirectory(patterns, songs).run();
}

}  // namespace songs
