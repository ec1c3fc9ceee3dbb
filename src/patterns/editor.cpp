// The pattern editor: steps, repeat marker, playback and save of one pattern slot.
#include "patterns/editor.h"

#include "patterns/directory.h"
#include "shell/console.h"

namespace patterns {

void pattern_editor(library::PatternTable&, int, bool& empty, bool& full) {
  shell::clear_screen();
  draw_pattern_directory(empty, full);
}

}  // namespace patterns
