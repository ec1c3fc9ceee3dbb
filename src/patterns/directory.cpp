// The pattern directory: the 48 slots in three columns, open, new, rename and delete.
#include "patterns/directory.h"

#include <string>
#include <string_view>

#include "library/data_file.h"
#include "library/links.h"
#include "patterns/editor.h"
#include "patterns/text.h"
#include "console/console.h"
#include "shell/name_entry.h"

namespace patterns {
namespace {

using namespace console;
using namespace shell;
using library::MAX_PATTERNS;
using library::PatternTable;
using library::SongTable;

constexpr std::string_view BLANK_NAME = "                    ";

// A key label in highlight colours, the rest of the command line in normal colours.
void command_line(std::string_view label, std::string_view rest) {
  use_highlight_colours();
  write_text(label);
  use_normal_colours();
  write_text(rest);
}

void help_line_body() {
  write_text(" Use ");
  command_line("arrow keys", " to select pattern ");
}

// Names are 20 characters when typed; a shorter one from the file still covers its cell.
void write_name_cells(const library::Name& name) {
  write_text(name);
  if (name.length() < BLANK_NAME.size()) write_text(BLANK_NAME.substr(name.length()));
}

// A command line of the lower panel from column 10, its (plain ASCII) words padded up to the help box.
void panel_command(std::string_view label, std::string_view words) {
  write_text("         ");
  const std::string rule = repeat("─", 10 - static_cast<int>(label.size()));
  command_line(label, rule);
  write_text(words);
  write_text(repeat(" ", 41 - 19 - static_cast<int>(words.size())));
}

constexpr std::string_view BOX_GAP = "                                         ";  // columns 1 to 41

void draw_box_panel(bool full) {
  const std::string top = "┌" + repeat("─", 34) + "┐";
  const std::string bottom = "└" + repeat("─", 34) + "┘";
  write_text("                                             Pattern:\r\n");
  panel_command("F1", "Play/edit pattern");
  if (full) {
    write_text(top + "\r\n");
    panel_command("F2", "Rename");
    write_text("│          DIRECTORY FULL          │\r\n");
  } else {
    write_text("\r\n");
    panel_command("F2", "Rename");
    write_text(top + "\r\n");
  }
  panel_command("F3", "Delete");
  write_text("│");
  help_line_body();
  write_text("│\r\n");
  panel_command("Esc", "Previous screen");
  write_text(bottom);
}

void draw_empty_panel() {
  write_text("\r\n");
  panel_command("F1", "Create new pattern");
  write_text("┌" + repeat("─", 34) + "┐\r\n");
  write_text(BOX_GAP);
  write_text("│    No drum patterns on record    │\r\n");
  write_text(BOX_GAP);
  write_text("└" + repeat("─", 34) + "┘\r\n");
  write_text("         ");
  command_line("Esc", "───────Previous screen");
}

bool named(const PatternTable& patterns, int slot) { return !patterns[slot].name.empty(); }

void highlight_selection(const PatternTable& patterns, int slot) {
  place_directory_cell(slot);
  use_inverse_colours();
  write_text(" ");
  write_name_cells(patterns[slot].name);
  write_text(" ");
  use_highlight_colours();
  move_cursor(55, 20);
  if (named(patterns, slot))
    write_name_cells(patterns[slot].name);
  else
    write_text("New Pattern         ");
  use_normal_colours();
}

void remove_highlight(const PatternTable& patterns, int slot) {
  place_directory_cell(slot);
  use_normal_colours();
  write_text(" ");
  write_name_cells(patterns[slot].name);
  write_text(" ");
}

void restore_command_line(int row, std::string_view label, std::string_view line) {
  use_normal_colours();
  write_at(8, row, line);
  move_cursor(10, row);
  command_line(label, "");
  move_cursor(43, 23);
  help_line_body();
}

void rename_pattern(PatternTable& patterns, SongTable& songs, int selected) {
  use_inverse_colours();
  write_at(8, 22, "  F2────────Rename              ");
  use_normal_colours();
  write_at(43, 23, " Rename pattern?   ");
  use_inverse_colours();
  write_text(" Yes ");
  use_normal_colours();
  write_text("    No   ");
  if (read_yes_no()) {
    write_at(43, 23, " Change to:                      ");
    library::Name buffer;
    enter_name(55, 23, buffer);
    library::rename_pattern(patterns, songs, selected, buffer);
    highlight_selection(patterns, selected);
    move_cursor(1, 1);
    library::save_library(patterns, songs);
  }
  restore_command_line(22, "F2", "  F2────────Rename              ");
}

void delete_pattern(PatternTable& patterns, SongTable& songs, int& selected, bool& empty, bool& full) {
  use_inverse_colours();
  write_at(8, 23, "  F3────────Delete              ");
  use_normal_colours();
  write_at(43, 23, " Delete pattern?   ");
  use_inverse_colours();
  write_text(" Yes ");
  use_normal_colours();
  write_text("    No    ");
  if (read_yes_no()) {
    if (library::pattern_employed(songs, selected)) {
      write_at(43, 25, " Pattern employed by song module  ");
      use_highlight_colours();
      write_at(44, 23, "      Operation cancelled       ");
      use_normal_colours();
      move_cursor(1, 1);
      wait_ms(2000);
      write_at(43, 25, "                                  ");
    } else {
      library::remove_pattern(patterns, songs, selected);
      use_normal_colours();
      for (int k = selected; k <= MAX_PATTERNS; ++k) {
        place_directory_cell(k);
        write_text("                      ");
        place_directory_cell(k);
        write_text(" ");
        write_text(patterns[k].name);
      }
      if (!named(patterns, selected) && selected != 1) --selected;
      highlight_selection(patterns, selected);
      move_cursor(1, 1);
      library::save_library(patterns, songs);
    }
  }
  restore_command_line(23, "F3", "  F3────────Delete              ");
  if (!named(patterns, 1)) draw_pattern_directory(patterns, empty, full);
}

}  // namespace

void place_directory_cell(int slot) { move_cursor(6 + 23 * ((slot - 1) / 16), 3 + (slot - 1) % 16); }

void draw_pattern_directory(const PatternTable& patterns, bool& empty, bool& full) {
  clear_screen();
  use_normal_colours();
  write_text("    ");
  use_inverse_colours();
  write_text("                   Directory of Tambix Drum Patterns                  \r\n");
  use_normal_colours();
  const std::string rule = repeat("─", 22);
  const std::string gap = repeat(" ", 22);
  write_text("    ┌" + rule + "┬" + rule + "┬" + rule + "┐\r\n");
  for (int row = 3; row <= 18; ++row) write_text("    │" + gap + "│" + gap + "│" + gap + "│\r\n");
  write_text("    └" + rule + "┴" + rule + "┴" + rule + "┘\r\n");
  for (int slot = 1; slot <= MAX_PATTERNS && named(patterns, slot); ++slot) {
    place_directory_cell(slot);
    write_text(" ");
    write_text(patterns[slot].name);
  }
  empty = !named(patterns, 1);
  full = named(patterns, MAX_PATTERNS);
  move_cursor(1, 20);
  if (empty)
    draw_empty_panel();
  else
    draw_box_panel(full);
  use_normal_colours();
}

void pattern_directory(PatternTable& patterns, SongTable& songs) {
  bool empty = false;
  bool full = false;
  draw_pattern_directory(patterns, empty, full);
  int selected = 1;
  bool leave = false;
  if (!empty) {
    highlight_selection(patterns, 1);
    write_at(46, 20, "Pattern: ");
    use_highlight_colours();
    write_name_cells(patterns[1].name);
    use_normal_colours();
  }
  while (!leave) {
    move_cursor(1, 1);
    base::BoundedString<5> command;
    bool valid = false;
    while (!valid) {
      const KeyName key = read_key_name();
      if (key == "F1") {
        valid = true;
        if (named(patterns, selected)) {
          command = "RET";
        } else {
          command = "NEW";
          if (empty) selected = 1;
        }
      } else if ((key == "F2" || key == "F3") && !empty) {
        valid = true;
        command = key == "F2" ? "1" : "2";
      } else if (key == "Esc") {
        valid = true;
        leave = true;
      } else if ((key == "Up" || key == "Down" || key == "Right" || key == "Left" || key == "Home" ||
                  key == "End") &&
                 !empty) {
        valid = true;
        command = key.view();
      }
    }

    int step = 0;
    if (command == "Up") step = -1;
    if (command == "Down") step = 1;
    if (command == "Right") step = 16;
    if (command == "Left") step = -16;
    if (step != 0) {
      if (selected + step >= 1 && selected + step <= MAX_PATTERNS) {
        remove_highlight(patterns, selected);
        selected += step;
        highlight_selection(patterns, selected);
      }
    } else if (command == "Home" || command == "End") {
      remove_highlight(patterns, selected);
      if (command == "Home") {
        selected = 1;
      } else {
        selected = MAX_PATTERNS;
        while (selected > 1 && !named(patterns, selected)) --selected;
      }
      highlight_selection(patterns, selected);
    } else if (command == "RET") {
      pattern_editor(patterns, songs, selected, empty, full);
      highlight_selection(patterns, selected);
      move_cursor(1, 1);
    } else if (command == "NEW") {
      selected = 1;
      while (selected < MAX_PATTERNS && named(patterns, selected)) ++selected;
      pattern_editor(patterns, songs, selected, empty, full);
      if (named(patterns, 1)) highlight_selection(patterns, selected);
      move_cursor(1, 1);
    } else if (command == "1") {
      if (named(patterns, selected)) rename_pattern(patterns, songs, selected);
    } else if (command == "2") {
      if (named(patterns, selected)) delete_pattern(patterns, songs, selected, empty, full);
    }
  }
}

}  // namespace patterns
