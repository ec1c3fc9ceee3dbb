// The lower panel that the directories and both editors share: the name field and the command lines.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace shell {

// The selected or edited record's name, in highlight colours.
inline constexpr console::Place NAME_FIELD = {55, 20};
// A command line begins with two blanks in COMMAND_LINE_COLUMN, which its inverse bar covers too;
// the key label stands in COMMAND_KEY_COLUMN (as on the root menu), then a rule of "─" runs up to
// the command's words in COMMAND_WORDS_COLUMN.
inline constexpr int COMMAND_LINE_COLUMN = 8;
inline constexpr int COMMAND_KEY_COLUMN = 10;
inline constexpr int COMMAND_WORDS_COLUMN = 20;

// A command line: "F1────────Play pattern".
struct Command {
  std::string_view key;    // the key label
  std::string_view words;  // plain ASCII, one cell each
};

// Esc's line, the same in both directories and both editors.
inline constexpr Command PREVIOUS_SCREEN = {"Esc", "Previous screen"};

// The cells of the line from its key label to the end of its words.
constexpr int command_cells(const Command& command) {
  return COMMAND_WORDS_COLUMN - COMMAND_KEY_COLUMN + static_cast<int>(command.words.size());
}
// What follows the key label: the rule and the words.
std::string command_rest(const Command& command);
// The line as a bar from COMMAND_LINE_COLUMN: two blanks, the key label, its rest and blanks up to
// `cells` in all.
std::string command_bar(const Command& command, int cells);
// The line in its plain look from `key`, the key label's cell: the label in highlight colours, the
// rest in normal colours, which it leaves in force.
void write_command(console::Place key, const Command& command);

}  // namespace shell
