// The pattern editor screen, drawn whole from prepared lines, then its fields in place.
#include "patterns/editor_screen.h"

#include <string>
#include <string_view>

#include "console/console.h"
#include "shell/tempo_bar.h"
#include "shell/command_panel.h"

namespace patterns {
namespace {

using namespace console;

// The step in a column of the grid, or 0 between steps.
int step_at(int column) {
  // Steps sit on every second column from the first: an offset of 2 gives 2 / 2 + 1 = step 2,
  // while an offset of 3 is odd and gives 0.
  const bool on_step = column >= step_column(1) && column <= step_column(library::STEPS_PER_PATTERN) &&
                       (column - step_column(1)) % 2 == 0;
  return on_step ? (column - step_column(1)) / 2 + 1 : 0;
}

// A grid line from GRID_LEFT to GRID_RIGHT: its ends, the glyph of step columns (beat starts may
// differ) and "─" between.
std::string grid_line(std::string_view left, std::string_view beat_step, std::string_view step,
                      std::string_view right) {
  std::string line(left);
  for (int c = GRID_LEFT + 1; c < GRID_RIGHT; ++c) {
    // With four steps to a beat, steps 1, 5, 9 and so on up to 29 take the beat glyph.
    const int s = step_at(c);
    if (s == 0)
      line += "─";
    else
      line += (s - 1) % 4 == 0 ? beat_step : step;
  }
  line += right;
  return line;
}

}  // namespace

void draw_pattern_editor(const library::PatternTable& patterns, int index) {
  const library::PatternRecord& pattern = patterns[index];
  clear_screen();
  use_normal_colours();
  move_cursor(1, 1);

  std::string ruler = " Beat──────";
  for (int beat = 1; beat <= 7; ++beat) ruler += "   ─────";
  write_text(ruler + "\r\n");
  const std::string indent(GRID_LEFT - 1, ' ');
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
  // The panel, its help box showing the help for editing the structure.
  shell::draw_command_panel(shell::PATTERN_PANEL);
  shell::write_help(shell::EDIT_STRUCTURE, shell::PATTERN_PANEL);

  use_inverse_colours();
  for (int beat = 1; beat <= 8; ++beat) {
    move_cursor(beat_column(beat), 1);
    write_char(static_cast<std::uint8_t>(' '));
    write_char(static_cast<std::uint8_t>('0' + beat));
    write_char(static_cast<std::uint8_t>(' '));
  }

  use_normal_colours();
  move_cursor(step_column(1), STEP_CURSOR_ROW);
  write_char(glyph::ARROW_UP);

  const int marker = pattern.repeat_marker;
  move_cursor(GRID_LEFT, REPEAT_ROW);
  write_text("├" + repeat("─", repeat_column(marker) - GRID_LEFT - 1) + "┤");

  shell::draw_tempo_bar(pattern.tempo);

  for (int s = 1; s <= library::STEPS_PER_PATTERN; ++s) {
    move_cursor(step_column(s), instrument_row(pattern.steps[s]));
    write_char(glyph::FULL_BLOCK);
  }

  use_highlight_colours();
  move_cursor(shell::NAME_FIELD);
  if (pattern.name.empty())
    write_text("New Pattern");
  else
    write_field(pattern.name);
  use_normal_colours();
}

}  // namespace patterns
