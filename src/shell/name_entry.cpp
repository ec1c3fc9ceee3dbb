// The name entry field: typing, Backspace and RETURN in a 21-cell field, the name padded to 20.
#include "shell/name_entry.h"

#include <string>

#include "console/console.h"
#include "platform/machine/keyboard.h"

namespace shell {

using namespace console;

void enter_name(int column, int row, library::Name& target) {
  constexpr std::size_t MAX = library::NAME_LENGTH;
  use_highlight_colours();
  move_cursor(column, row);
  write_text(std::string_view("                     "));
  move_cursor(column, row);

  const TextEntry pasting;
  std::string typed;
  for (;;) {
    const std::uint8_t c = read_key();
    if (c == 0) {
      read_key();  // an extended key's scan code: the key has no effect here
      continue;
    }
    const std::size_t n = typed.size();
    const int insertion = column + static_cast<int>(n);
    if (c == platform::code::RETURN && n >= 1) break;
    // Printable ASCII; a blank only after the first character.
    if (n < MAX && ((c == ' ' && n >= 1) || (c > ' ' && c <= '~'))) {
      typed.push_back(static_cast<char>(c));
      move_cursor(insertion, row);
      write_char(c);
      move_cursor(insertion + 1, row);
    } else if (c == platform::code::BACKSPACE && n >= 1) {
      typed.pop_back();
      move_cursor(insertion - 1, row);
      write_char(' ');
      move_cursor(insertion - 1, row);
    }
  }
  typed.resize(MAX, ' ');
  target = typed;
  use_normal_colours();
}

}  // namespace shell
