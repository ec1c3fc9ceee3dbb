// The pattern editor screen, drawn whole from prepared lines, then its fields in place.
#include "patterns/editor_screen.h"

#include <string>
#include <string_view>

#include "console/console.h"
#include "playback/tempo_bar.h"

namespace patterns {
namespace {

using namespace console;

bool is_step_column(int column) { return column >= 13 && column <= 75 && column % 2 == 1; }

// A grid line from column 11 to 77: its ends, the glyph of step columns (beat starts may
// differ) and "─" between.
std::string grid_line(std::string_view left, std::string_view beat_step, std::string_view step,
                      std::string_view right) {
  std::string line(left);
  for (int c = 12; c <= 76; ++c) {
    if (!is_step_column(c))
      line += "─";
    else
      line += ((c - 13) / 2) % 4 == 0 ? beat_step : step;
  }
  line += right;
  return line;
}

}  // namespace

void draw_pattern_editor(const library::PatternTable& patterns, int slot) {
  const library::PatternRecord& pattern = patterns[slot];
  clear_screen();
  use_normal_colours();
  move_cursor(1, 1);

  std::string ruler = " Beat──────";
  for (int beat = 1; beat <= 7; ++beat) ruler += "   ─────";
  write_text(ruler + "\r\n");
  const std::string indent(10, ' ');
  write_text(indent + grid_line("┌", "┼", "┬", "┐") + "\r\n");
  const std::string instrument_line = grid_line("├", "┼", "┼", "┤") + "\r\n";
  for (int i = 1; i <= library::INSTRUMENT_COUNT; ++i) {
    write_text(library::instrument_names[i]);
    write_text(instrument_line);
  }
  write_text(indent + grid_line("└", "┴", "┴", "┘") + "\r\n");
  write_text("\r\n\r\n");
  write_text(" Repeat\r\n\r\n");
  write_text(" Tempo\r\n\r\n");
  const std::string lead(11, ' ');
  const std::string rule8 = repeat("─", 8);
  write_text(lead + rule8 + "Play pattern              Pattern:\r\n");
  write_text(lead + rule8 + "Edit structure\r\n");
  write_text(lead + rule8 + "Set repeat marker     ┌" + repeat("─", 35) + "┐\r\n");
  write_text(lead + rule8 + "Save pattern          │  Use " + std::string(10, ' ') + " to move pointers  │\r\n");
  write_text(lead + " " + repeat("─", 7) + "Previous screen       │   Press " + std::string(6, ' ') + " to program track   │\r\n");
  write_text(std::string(41, ' ') + "└" + repeat("─", 35) + "┘");

  use_inverse_colours();
  for (int beat = 1; beat <= 8; ++beat) {
    move_cursor(8 * beat + 4, 1);
    write_char(static_cast<std::uint8_t>(' '));
    write_char(static_cast<std::uint8_t>('0' + beat));
    write_char(static_cast<std::uint8_t>(' '));
  }

  use_normal_colours();
  move_cursor(step_column(1), STEP_CURSOR_ROW);
  write_char(glyph::ARROW_UP);

  use_highlight_colours();
  const std::string_view labels[] = {"F1", "F2", "F3", "F4", "Esc"};
  for (int k = 0; k < 5; ++k) {
    move_cursor(10, 20 + k);
    write_text(labels[k]);
  }
  move_cursor(49, 23);
  write_text("arrow keys");
  move_cursor(52, 24);
  write_text("RETURN");

  use_normal_colours();
  const int marker = pattern.repeat_marker;
  move_cursor(11, REPEAT_ROW);
  write_text("├" + repeat("─", 2 * marker + 1) + "┤");

  playback::draw_tempo_bar(pattern.tempo);

  for (int s = 1; s <= library::STEPS_PER_PATTERN; ++s) {
    move_cursor(step_column(s), pattern.steps[s] + 2);
    write_char(glyph::FULL_BLOCK);
  }

  use_highlight_colours();
  move_cursor(55, 20);
  if (pattern.name.empty())
    write_text("New Pattern");
  else
    write_field(pattern.name);
  use_normal_colours();
}

}  // namespace patterns
