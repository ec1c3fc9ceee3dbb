// The command lines of the lower panels.
#include "shell/panel.h"

namespace shell {

std::string command_rest(const Command& command) {
  // The rule shrinks as the key label grows, so the words start in the same column: "F1" gets 8
  // cells of rule, "Esc" 7.
  const int rule = COMMAND_WORDS_COLUMN - COMMAND_KEY_COLUMN - static_cast<int>(command.key.size());
  return console::repeat("─", rule) + std::string(command.words);
}

std::string command_bar(const Command& command, int cells) {
  // cells must hold the two blanks and the whole line, because a negative count would become a
  // huge string length: "Esc" with "Previous screen" needs 27.
  const int blanks = cells - (COMMAND_KEY_COLUMN - COMMAND_LINE_COLUMN) - command_cells(command);
  return std::string(COMMAND_KEY_COLUMN - COMMAND_LINE_COLUMN, ' ') + std::string(command.key) +
         command_rest(command) + std::string(blanks, ' ');
}

void write_command(console::Place key, const Command& command) {
  console::move_cursor(key);
  console::use_highlight_colours();
  console::write_text(command.key);
  console::use_normal_colours();
  console::write_text(command_rest(command));
}

}  // namespace shell
