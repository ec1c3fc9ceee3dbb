// The command panel of both editors: the F-key command lines, the help box and the module-key hints.
#include "shell/command_panel.h"

#include <string>
#include <string_view>

#include "console/console.h"
#include "library/data_file.h"
#include "shell/name_entry.h"
#include "shell/save_notice.h"

namespace shell {

using namespace console;
namespace {

// A command's bar covers columns 8 to 38: its words padded to 19 cells.
constexpr int COMMAND_BAR_CELLS = 31;

// The command's entry in its context, or nullptr when it has no line to mark.
const EditorCommand* command_of(std::int16_t command, std::int16_t context) {
  if (command < PLAY || command > SAVE) return nullptr;
  const EditorCommand& entry = editor_panel(context).commands[command - 1];
  return entry.marked ? &entry : nullptr;
}

void use_look(Look look) {
  switch (look) {
    case Look::normal:
      use_normal_colours();
      break;
    case Look::highlight:
      use_highlight_colours();
      break;
    case Look::inverse:
      use_inverse_colours();
      break;
    case Look::blinking:
      set_text_colour(31);  // blinking bright white on the black background
      break;
  }
}

void write_help_line(console::Place line, const HelpLine& help) {
  if (help.pieces[0].text.empty()) return;
  move_cursor(line.column + help.indent, line.row);
  for (const Piece& piece : help.pieces) {
    use_look(piece.look);
    write_text(piece.text);
  }
  use_normal_colours();
}

// Where a name is typed when a new record is saved, under the prompt.
constexpr Place NAME_ENTRY = {HELP_LINE_2.column + 6, HELP_LINE_2.row};

}  // namespace

void write_command_line(std::int16_t command, std::int16_t context) {
  if (const EditorCommand* entry = command_of(command, context)) {
    move_cursor(COMMAND_LINE_COLUMN, command_row(command));
    write_text(command_bar(entry->line, COMMAND_BAR_CELLS));
  }
}

void write_help(std::int16_t command, std::int16_t context) {
  if (const EditorCommand* entry = command_of(command, context)) {
    write_help_line(HELP_LINE_1, entry->help[0]);
    write_help_line(HELP_LINE_2, entry->help[1]);
    for (const Hint& hint : entry->hints)
      if (!hint.line.key.empty()) write_command(hint.place, hint.line);
  }
}

void mark_command(std::int16_t previous, std::int16_t next, std::int16_t context) {
  clear_help_box();

  if (const EditorCommand* entry = command_of(previous, context)) {
    // The plain look: the blanks before the key in highlight colours too.
    const std::string bar = command_bar(entry->line, COMMAND_BAR_CELLS);
    const std::size_t key_end = static_cast<std::size_t>(COMMAND_KEY_COLUMN - COMMAND_LINE_COLUMN) + entry->line.key.size();
    move_cursor(COMMAND_LINE_COLUMN, command_row(previous));
    use_highlight_colours();
    write_text(bar.substr(0, key_end));
    use_normal_colours();
    write_text(bar.substr(key_end));
    // Its hints are blanked with one cell to spare.
    for (const Hint& hint : entry->hints)
      if (!hint.line.key.empty()) write_at(hint.place, std::string(command_cells(hint.line) + 1, ' '));
  }

  if (command_of(next, context)) {
    use_inverse_colours();
    write_command_line(next, context);
    use_normal_colours();
    write_help(next, context);
  }
  use_normal_colours();
}

void draw_command_panel(std::int16_t context) {
  const EditorPanel& panel = editor_panel(context);
  use_normal_colours();
  write_at(NAME_FIELD.column - 1 - static_cast<int>(panel.name_label.size()), NAME_FIELD.row, panel.name_label);
  for (int command = PLAY; command <= EDITOR_COMMANDS; ++command)
    write_command({COMMAND_KEY_COLUMN, command_row(command)}, panel.commands[command - 1].line);
  write_command({COMMAND_KEY_COLUMN, command_row(EDITOR_COMMANDS + 1)}, PREVIOUS_SCREEN);

  const int inside = panel.help_box_right - HELP_BOX.column - 1;
  write_at(HELP_BOX, "┌" + repeat("─", inside) + "┐");
  for (int row = HELP_BOX.row + 1; row < HELP_BOX_BOTTOM; ++row)
    write_at(HELP_BOX.column, row, "│" + std::string(inside, ' ') + "│");
  write_at(HELP_BOX.column, HELP_BOX_BOTTOM, "└" + repeat("─", inside) + "┘");
}

void clear_help_box() {
  use_normal_colours();
  const std::string blanks(HELP_WIDTH, ' ');
  write_at(HELP_LINE_1, blanks);
  write_at(HELP_LINE_2, blanks);
}

bool save_on_yes(library::Name& name, std::string_view prompt, const library::PatternTable& patterns,
                 const library::SongTable& songs) {
  const bool yes = read_yes_no();
  library::SaveResult saved;
  if (yes) {
    if (name.empty()) {
      clear_help_box();
      write_at(HELP_LINE_1, prompt);
      enter_name(NAME_ENTRY.column, NAME_ENTRY.row, name);
    }
    saved = library::save_library(patterns, songs);
  }
  use_highlight_colours();
  move_cursor(NAME_FIELD);
  // A new pattern or song left unnamed keeps "New ..." there.
  if (!name.empty()) write_field(name);
  use_normal_colours();
  if (!save_notice(saved).empty()) {
    clear_help_box();
    show_save_notice(saved, HELP_LINE_1);
  }
  return yes && saved;
}

}  // namespace shell
