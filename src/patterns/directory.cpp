// Placeholder until the pattern directory lands.
#include "patterns/directory.h"

namespace patterns {

void pattern_directory(library::PatternTable&) {}
void draw_pattern_directory(bool& empty, bool& full) { empty = full = false; }
void place_directory_cell(int) {}
bool read_yes_no() { return false; }

}  // namespace patterns
