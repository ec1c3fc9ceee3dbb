// The song directory: drawing, selection and the key loop with open, new, rename and delete.
#include "songs/directory.h"

#include "library/data_file.h"
#include "library/links.h"
#include "patterns/directory.h"
#include "console/console.h"
#include "shell/name_entry.h"
#include "songs/editor.h"

namespace songs {
namespace {

using namespace console;
using namespace shell;
using library::MAX_SONGS;
using library::SongTable;

constexpr std::string_view BLANK_NAME = "                    ";

bool named(const SongTable& songs, int slot) { return !songs[slot].name.empty(); }

// A key label in highlight colours, then the rest of the command line in normal colours.
void command_line(std::string_view label, std::string_view rest) {
  use_highlight_colours();
  write_text(label);
  use_normal_colours();
  write_text(rest);
}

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

// The cell's 22 characters: a blank, the name or 20 blanks, a blank.
void write_cell_text(const SongTable& songs, int slot) {
  write_text(" ");
  if (named(songs, slot))
    write_text(songs[slot].name);
  else
    write_text(BLANK_NAME);
  write_text(" ");
}

void highlight_selection(const SongTable& songs, int selected) {
  patterns::place_directory_cell(selected);
  use_inverse_colours();
  write_cell_text(songs, selected);
  use_highlight_colours();
  move_cursor(55, 20);
  if (named(songs, selected))
    write_text(songs[selected].name);
  else
    write_text("New Song            ");
  use_normal_colours();
}

void unhighlight_selection(const SongTable& songs, int selected) {
  patterns::place_directory_cell(selected);
  use_normal_colours();
  write_cell_text(songs, selected);
}

// Highlights the command's line on row and asks its question, with " Yes " in inverse colours.
void ask(int row, std::string_view line, std::string_view question, std::string_view no) {
  use_inverse_colours();
  move_cursor(8, row);
  write_text(line);
  use_normal_colours();
  move_cursor(43, 23);
  write_text(question);
  use_inverse_colours();
  write_text(" Yes ");
  use_normal_colours();
  write_text(no);
}

// The command's line back in its plain look and the help line in place of the question.
void restore_command_line(int row, std::string_view label, std::string_view line) {
  use_normal_colours();
  move_cursor(8, row);
  write_text(line);
  move_cursor(10, row);
  command_line(label, "");
  move_cursor(43, 23);
  write_text(" Use ");
  command_line("arrow keys", " to select song   ");
}

void rename_song(const library::PatternTable& patterns, SongTable& songs, int selected) {
  ask(22, "  F2────────Rename              ", " Rename song?     ", "    No   ");
  if (read_yes_no()) {
    move_cursor(43, 23);
    write_text(" Change to:                      ");
    library::Name buffer;
    enter_name(55, 23, buffer);
    songs[selected].name = buffer;
    highlight_selection(songs, selected);
    move_cursor(1, 1);
    library::save_library(patterns, songs);
  }
  restore_command_line(22, "F2", "  F2────────Rename               ");
  move_cursor(1, 1);
}

void delete_song(const library::PatternTable& patterns, SongTable& songs, int& selected, bool& directory_empty,
                 bool& directory_full) {
  ask(23, "  F3────────Delete              ", " Delete song?     ", "    No    ");
  if (read_yes_no()) {
    library::remove_song(songs, selected);
    use_normal_colours();
    for (int i = selected; i <= MAX_SONGS; ++i) {
      patterns::place_directory_cell(i);
      write_text("                      ");
      patterns::place_directory_cell(i);
      write_text(" ");
      write_text(songs[i].name);
    }
    if (!named(songs, selected) && selected > 1) --selected;
    highlight_selection(songs, selected);
    move_cursor(1, 1);
    library::save_library(patterns, songs);
  }
  restore_command_line(23, "F3", "  F3────────Delete              ");
  if (!named(songs, 1)) draw_song_directory(songs, directory_empty, directory_full);
}

enum class Command { none, up, down, right, left, home, end, open, create, rename, remove };

}  // namespace

void draw_song_directory(const SongTable& songs, bool& directory_empty, bool& directory_full) {
  clear_screen();
  use_normal_colours();
  write_text("    ");
  use_inverse_colours();
  write_text("                       Directory of Tambix Songs                      ");
  use_normal_colours();
  write_text("\r\n");
  write_text("    ┌──────────────────────┬──────────────────────┬──────────────────────┐\r\n");
  for (int row = 3; row <= 18; ++row)
    write_text("    │                      │                      │                      │\r\n");
  write_text("    └──────────────────────┴──────────────────────┴──────────────────────┘\r\n");

  directory_empty = false;
  directory_full = false;
  for (int i = 1; i <= MAX_SONGS && named(songs, i); ++i) {
    patterns::place_directory_cell(i);
    write_text(" ");
    write_text(songs[i].name);
  }
  directory_empty = !named(songs, 1);
  directory_full = named(songs, MAX_SONGS);

  move_cursor(1, 20);
  if (directory_empty)
    draw_empty_panel();
  else if (directory_full)
    draw_full_panel();
  else
    draw_normal_panel();
  use_normal_colours();
}

void song_directory(library::PatternTable& patterns, SongTable& songs) {
  bool directory_empty = false;
  bool directory_full = false;
  draw_song_directory(songs, directory_empty, directory_full);
  int selected = 1;
  if (!directory_empty) {
    patterns::place_directory_cell(1);
    use_inverse_colours();
    write_cell_text(songs, 1);
    use_normal_colours();
    move_cursor(46, 20);
    write_text("   Song: ");
    use_highlight_colours();
    write_text(songs[1].name);
    use_normal_colours();
  }

  bool leave = false;
  while (!leave) {
    move_cursor(1, 1);
    Command command = Command::none;
    while (command == Command::none && !leave) {
      const KeyName key = read_key_name();
      const bool listed = !directory_empty;
      if (key == "F1") {
        command = named(songs, selected) ? Command::open : Command::create;
        if (directory_empty) selected = 1;
      } else if (key == "F2" && listed) {
        command = Command::rename;
      } else if (key == "F3" && listed) {
        command = Command::remove;
      } else if (key == "Esc") {
        leave = true;
      } else if (listed) {
        if (key == "Up") command = Command::up;
        if (key == "Down") command = Command::down;
        if (key == "Right") command = Command::right;
        if (key == "Left") command = Command::left;
        if (key == "Home") command = Command::home;
        if (key == "End") command = Command::end;
      }
    }

    switch (command) {
      case Command::up:
      case Command::down:
      case Command::right:
      case Command::left: {
        const int step = command == Command::up     ? -1
                         : command == Command::down ? 1
                         : command == Command::right ? 16
                                                     : -16;
        const int target = selected + step;
        if (target >= 1 && target <= MAX_SONGS) {
          unhighlight_selection(songs, selected);
          selected = target;
          highlight_selection(songs, selected);
        }
        break;
      }
      case Command::home:
      case Command::end:
        unhighlight_selection(songs, selected);
        if (command == Command::home) {
          selected = 1;
        } else {
          selected = MAX_SONGS;
          while (selected > 1 && !named(songs, selected)) --selected;
        }
        highlight_selection(songs, selected);
        break;
      case Command::open:
        song_editor(patterns, songs, selected, directory_empty, directory_full);
        highlight_selection(songs, selected);
        move_cursor(1, 1);
        break;
      case Command::create:
        selected = 1;
        while (selected < MAX_SONGS && named(songs, selected)) ++selected;
        song_editor(patterns, songs, selected, directory_empty, directory_full);
        if (named(songs, 1)) highlight_selection(songs, selected);
        move_cursor(1, 1);
        break;
      case Command::rename:
        if (named(songs, selected)) rename_song(patterns, songs, selected);
        break;
      case Command::remove:
        if (named(songs, selected)) delete_song(patterns, songs, selected, directory_empty, directory_full);
        break;
      case Command::none:
        break;
    }
  }
}

}  // namespace songs
