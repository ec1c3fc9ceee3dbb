// Pattern playback: the play list and the live loop, which lights each step as it sounds.
#include "patterns/playback.h"

#include "console/console.h"
#include "patterns/editor_screen.h"
#include "playback/step_timing.h"
#include "shell/tempo_bar.h"
#include "shell/command_panel.h"

namespace patterns {

namespace {

using namespace console;
using namespace shell;

void draw_block(int column, int instrument) {
  move_cursor(column, instrument_row(instrument));
  write_char(glyph::FULL_BLOCK);
  park_cursor();
}

}  // namespace

// Each round sounds one step, waits, moves on and then looks for a key, so a stop key takes effect
// only between steps.
playback::StopKey play_pattern(library::PatternRecord& pattern, int previous_command) {
  mark_command(static_cast<std::int16_t>(previous_command), PLAY, PATTERN_PANEL);
  // Built once, as the steps and the marker do not change during play. The tempo is read again at
  // each wait, so a tempo key acts from the next step.
  const playback::PlayList list = playback::build_play_list(pattern);
  int position = 1;
  while (true) {
    const int instrument = list[position];
    const int column = step_column(position);
    use_highlight_colours();
    draw_block(column, instrument);
    playback::step_voice(instrument);
    use_normal_colours();
    draw_block(column, instrument);
    playback::step_wait(pattern.tempo);
    ++position;
    // Wrapping here, before the key test can skip the rest of the round, keeps the end mark from
    // being played as an instrument.
    if (list[position] == playback::PLAY_LIST_END) position = 1;
    if (!key_waiting()) continue;
    int code = read_key();
    // A 0 announces a key sent as two codes, so the second must be read too. It replaces the 0,
    // and the stop test below then sees it as well.
    if (code == 0) {
      code = read_key();
      shell::apply_tempo_key(static_cast<std::uint8_t>(code), pattern.tempo);
    }
    if (const auto stop = playback::stop_key_of(code)) return playback::stop_playing(*stop);
  }
}

}  // namespace patterns
