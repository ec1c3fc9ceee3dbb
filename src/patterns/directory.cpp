// The pattern directory: the 48 slots in three columns, open, new, rename and delete.
#include "patterns/directory.h"

#include "shell/console.h"

namespace patterns {

using namespace shell;

void place_directory_cell(int slot) { move_cursor(6 + 23 * ((slot - 1) / 16), 3 + (slot - 1) % 16); }

bool read_yes_no() {
  move_cursor(1, 1);
  while (true) {
    std::uint8_t c = read_key();
    if (c == 0) {
      read_key();
      continue;
    }
    // RETURN travels as "R" inside, so a typed "R" must not count as yes.
    if (c == 'R') c = ' ';
    if (c == 13) c = 'R';
    if (c == 'R' || c == 'Y' || c == 'y') return true;
    if (c == 'N' || c == 'n') return false;
  }
}

void pattern_directory(library::PatternTable&) {}
void draw_pattern_directory(bool& empty, bool& full) { empty = full = false; }

}  // namespace patterns
