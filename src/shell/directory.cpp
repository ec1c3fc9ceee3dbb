// The shared directory screen: drawing, the selection bar, the key loop, rename and delete.
#include "shell/directory.h"

#include <string>

#include "console/console.h"
#include "library/data_file.h"
#include "shell/name_entry.h"
#include "shell/save_notice.h"

namespace shell {

using namespace console;

namespace {

// The lower panel: the look's label (9 cells) before the name field, then a command line on each
// row below. A new name is typed on the help line, under the name field.
constexpr Place LABEL = {NAME_FIELD.column - 9, NAME_FIELD.row};
constexpr int OPEN_ROW = DIRECTORY_OPEN_ROW, RENAME_ROW = OPEN_ROW + 1, DELETE_ROW = OPEN_ROW + 2,
              LEAVE_ROW = OPEN_ROW + 3;
constexpr Place NEW_NAME = {NAME_FIELD.column, DIRECTORY_HELP_LINE.row};
// The box of the empty and the full panel, and the width inside every box.
constexpr int BOX_COLUMN = DIRECTORY_BOX_COLUMN;
constexpr int BOX_INSIDE = 34;
// A command bar from COMMAND_LINE_COLUMN, as the questions show it in inverse colours.
constexpr int COMMAND_BAR_CELLS = 32;
constexpr std::string_view BLANK_NAME = "                    ";
constexpr std::string_view BLANK_CELL = "                      ";

enum class Action { none, up, down, right, left, home, end, open, create, rename, remove, leave };

// The directories' commands; F1's words are each directory's own.
constexpr Command RENAME = {"F2", "Rename"};
constexpr Command DELETE = {"F3", "Delete"};
constexpr std::string_view OPEN_KEY = "F1";

void write_command(int row, const Command& command) { shell::write_command({COMMAND_KEY_COLUMN, row}, command); }

// Words in highlight colours, then the rest in normal colours.
void write_words(std::string_view bright, std::string_view rest) {
  use_highlight_colours();
  write_text(bright);
  use_normal_colours();
  write_text(rest);
}

// " Use arrow keys" and the rest of the help line.
void write_help_line(const DirectoryLook& look) {
  write_text(" Use ");
  write_words("arrow keys", look.help);
}

// The lines of a box from its top at (column, row): BOX_INSIDE cells between the sides.
void box_top(int column, int row) { write_at(column, row, "┌" + repeat("─", BOX_INSIDE) + "┐"); }
void box_bottom(int column, int row) { write_at(column, row, "└" + repeat("─", BOX_INSIDE) + "┘"); }
void box_message(int column, int row, std::string_view message) {
  const int left = (BOX_INSIDE - static_cast<int>(message.size())) / 2;
  const int right = BOX_INSIDE - static_cast<int>(message.size()) - left;
  write_at(column, row, "│" + std::string(left, ' ') + std::string(message) + std::string(right, ' ') + "│");
}
// The help line, its end against the box's right side.
void box_help(int column, int row, const DirectoryLook& look) {
  write_at(column, row, "│");
  write_text(std::string(BOX_INSIDE - 15 - static_cast<int>(look.help.size()), ' '));  // " Use arrow keys" is 15
  write_help_line(look);
  write_text("│");
}

// Rows 20 to 24 of the screen draw_directory has just cleared: only the text is written, the blanks
// between are the cleared cells, in the normal colours that are in force whenever a screen waits.
void draw_panel(const DirectoryLook& look, bool empty, bool full) {
  use_normal_colours();
  if (empty) {
    write_command(OPEN_ROW, {OPEN_KEY, look.create_words});
    write_command(LEAVE_ROW, PREVIOUS_SCREEN);
    box_top(BOX_COLUMN, look.empty_box_row);
    box_message(BOX_COLUMN, look.empty_box_row + 1, look.nothing_on_record);
    box_bottom(BOX_COLUMN, look.empty_box_row + 2);
    return;
  }
  write_at(LABEL, look.label);
  write_command(OPEN_ROW, {OPEN_KEY, look.open_words});
  write_command(RENAME_ROW, RENAME);
  write_command(DELETE_ROW, DELETE);
  write_command(LEAVE_ROW, PREVIOUS_SCREEN);
  if (full) {
    box_top(BOX_COLUMN, OPEN_ROW);
    box_message(BOX_COLUMN, RENAME_ROW, "DIRECTORY FULL");
    box_help(BOX_COLUMN, DELETE_ROW, look);
    box_bottom(BOX_COLUMN, LEAVE_ROW);
  } else {
    box_top(look.box_column, RENAME_ROW);
    box_help(look.box_column, DELETE_ROW, look);
    box_bottom(look.box_column, LEAVE_ROW);
  }
}

}  // namespace

void place_directory_cell(int slot) { move_cursor(directory_cell(slot)); }

void draw_directory(const DirectoryLook& look, const SlotName& name, bool& empty, bool& full) {
  clear_screen();
  use_normal_colours();
  write_text("    ");
  use_inverse_colours();
  write_text(look.title);
  use_normal_colours();
  write_text("\r\n");
  const std::string rule = repeat("─", static_cast<int>(BLANK_CELL.size()));
  write_text("    ┌" + rule + "┬" + rule + "┬" + rule + "┐\r\n");
  for (int row = 1; row <= SLOTS_PER_COLUMN; ++row)
    write_text("    │" + std::string(BLANK_CELL) + "│" + std::string(BLANK_CELL) + "│" + std::string(BLANK_CELL) + "│\r\n");
  write_text("    └" + rule + "┴" + rule + "┴" + rule + "┘\r\n");
  for (int slot = 1; slot <= DIRECTORY_SLOTS && !name(slot).empty(); ++slot) {
    place_directory_cell(slot);
    write_text(" ");
    write_text(name(slot));
  }
  empty = name(1).empty();
  full = !name(DIRECTORY_SLOTS).empty();
  draw_panel(look, empty, full);
  use_normal_colours();
}

void Directory::draw(bool& empty, bool& full) {
  draw_directory(look_, [this](int slot) -> const library::Name& { return name(slot); }, empty, full);
}

void Directory::write_name(int slot) { write_field(name(slot)); }

// The cell's 22 characters: a blank, the name (or 20 blanks), a blank.
void Directory::write_cell(int slot) {
  write_text(" ");
  if (named(slot))
    write_name(slot);
  else
    write_text(BLANK_NAME);
  write_text(" ");
}

void Directory::highlight(int slot) {
  place_directory_cell(slot);
  use_inverse_colours();
  write_cell(slot);
  use_highlight_colours();
  move_cursor(NAME_FIELD);
  if (named(slot))
    write_name(slot);
  else
    write_text(look_.unnamed);
  use_normal_colours();
}

void Directory::unhighlight(int slot) {
  place_directory_cell(slot);
  use_normal_colours();
  write_cell(slot);
}

// Highlights the command's line on row and asks its question, with " Yes " in inverse colours.
void Directory::ask(int row, std::string_view line, std::string_view question, std::string_view no) {
  use_inverse_colours();
  move_cursor(COMMAND_LINE_COLUMN, row);
  write_text(line);
  use_normal_colours();
  move_cursor(DIRECTORY_HELP_LINE);
  write_text(question);
  use_inverse_colours();
  write_text(" Yes ");
  use_normal_colours();
  write_text(no);
}

// The command's line back in its plain look and the help line in place of the question.
void Directory::restore_command_line(int row, std::string_view key, std::string_view line) {
  use_normal_colours();
  move_cursor(COMMAND_LINE_COLUMN, row);
  write_text(line);
  move_cursor(COMMAND_KEY_COLUMN, row);
  write_words(key, "");
  move_cursor(DIRECTORY_HELP_LINE);
  write_help_line(look_);
}

void Directory::rename_selected(int selected) {
  const std::string bar = command_bar(RENAME, COMMAND_BAR_CELLS);
  ask(RENAME_ROW, bar, look_.rename_question, "    No   ");
  if (read_yes_no()) {
    move_cursor(DIRECTORY_HELP_LINE);
    write_text(" Change to:                      ");
    library::Name buffer;
    enter_name(NEW_NAME.column, NEW_NAME.row, buffer);
    const Tables before{patterns_, songs_};
    rename(selected, buffer);
    highlight(selected);
    park_cursor();
    const library::SaveResult saved = library::save_library(patterns_, songs_);
    if (!saved) {
      put_back(before);
      highlight(selected);
    }
    show_save_notice(saved, DIRECTORY_HELP_LINE);
  }
  restore_command_line(RENAME_ROW, RENAME.key, bar);
}

// The cells from slot to the last one, as the names now stand.
void Directory::redraw_cells_from(int slot) {
  use_normal_colours();
  for (int k = slot; k <= DIRECTORY_SLOTS; ++k) {
    place_directory_cell(k);
    write_text(BLANK_CELL);
    place_directory_cell(k);
    write_text(" ");
    write_text(name(k));
  }
}

// A change that could not be saved is undone, so the tables hold what the file holds.
void Directory::put_back(const Tables& before) {
  patterns_ = before.patterns;
  songs_ = before.songs;
}

void Directory::delete_selected(int& selected, bool& empty, bool& full) {
  const std::string bar = command_bar(DELETE, COMMAND_BAR_CELLS);
  ask(DELETE_ROW, bar, look_.delete_question, "    No    ");
  if (read_yes_no() && !refuse_delete(selected)) {
    const Tables before{patterns_, songs_};
    const int was_selected = selected;
    remove(selected);
    redraw_cells_from(selected);
    if (!named(selected) && selected > 1) --selected;
    highlight(selected);
    park_cursor();
    const library::SaveResult saved = library::save_library(patterns_, songs_);
    if (!saved) {
      unhighlight(selected);
      put_back(before);
      selected = was_selected;
      redraw_cells_from(selected);
      highlight(selected);
    }
    show_save_notice(saved, DIRECTORY_HELP_LINE);
  }
  restore_command_line(DELETE_ROW, DELETE.key, bar);
  if (!named(1)) draw(empty, full);
}

void Directory::run() {
  bool empty = false;
  bool full = false;
  draw(empty, full);
  int selected = 1;
  if (!empty) {
    highlight(1);
    move_cursor(LABEL);
    write_text(look_.label);
    use_highlight_colours();
    write_name(1);
    use_normal_colours();
  }

  for (;;) {
    park_cursor();
    Action command = Action::none;
    while (command == Action::none) {
      const KeyName key = read_key_name();
      const bool listed = !empty;
      if (key == keys::F1) {
        if (empty) selected = 1;
        command = named(selected) ? Action::open : Action::create;
      } else if (key == keys::F2 && listed) {
        command = Action::rename;
      } else if (key == keys::F3 && listed) {
        command = Action::remove;
      } else if (key == keys::ESC) {
        command = Action::leave;
      } else if (listed) {
        if (key == keys::UP) command = Action::up;
        if (key == keys::DOWN) command = Action::down;
        if (key == keys::RIGHT) command = Action::right;
        if (key == keys::LEFT) command = Action::left;
        if (key == keys::HOME) command = Action::home;
        if (key == keys::END) command = Action::end;
      }
    }

    switch (command) {
      case Action::up:
      case Action::down:
      case Action::right:
      case Action::left: {
        const int step = command == Action::up     ? -1
                         : command == Action::down ? 1
                         : command == Action::right ? SLOTS_PER_COLUMN
                                                     : -SLOTS_PER_COLUMN;
        const int target = selected + step;
        if (target >= 1 && target <= DIRECTORY_SLOTS) {
          unhighlight(selected);
          selected = target;
          highlight(selected);
        }
        break;
      }
      case Action::home:
      case Action::end:
        unhighlight(selected);
        if (command == Action::home) {
          selected = 1;
        } else {
          selected = DIRECTORY_SLOTS;
          while (selected > 1 && !named(selected)) --selected;
        }
        highlight(selected);
        break;
      case Action::open:
        edit(selected, empty, full);
        highlight(selected);
        park_cursor();
        break;
      case Action::create:
        selected = 1;
        while (selected < DIRECTORY_SLOTS && named(selected)) ++selected;
        edit(selected, empty, full);
        if (named(1)) highlight(selected);
        park_cursor();
        break;
      case Action::rename:
        if (named(selected)) rename_selected(selected);
        break;
      case Action::remove:
        if (named(selected)) delete_selected(selected, empty, full);
        break;
      case Action::leave:
        return;
      case Action::none:
        break;
    }
  }
}

}  // namespace shell
