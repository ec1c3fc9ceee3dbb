// Pattern playback: the play list, the step's sound and wait, and the live loop with its tempo keys.
#include "patterns/playback.h"

#include <algorithm>

#include <string>
#include <string_view>

#include "console/console.h"
#include "patterns/editor_screen.h"
#include "platform/machine/keyboard.h"
#include "shell/command_panel.h"
#include "sound/voices.h"

namespace patterns {

std::uint16_t step_delay_ms(int tempo) {
  const int t = std::clamp(tempo, library::MIN_TEMPO, library::MAX_TEMPO);
  return static_cast<std::uint16_t>((68 - t) * 224 / 100);
}

PlayList build_play_list(const library::PatternRecord& pattern) {
  PlayList list;
  for (int s = 1; s <= library::STEPS_PER_PATTERN; ++s) list[s] = pattern.steps[s];
  // The marker is clamped at load time; clamping again keeps the end mark inside the list.
  const int marker = std::clamp<int>(pattern.repeat_marker, 1, library::STEPS_PER_PATTERN);
  list[marker + 1] = PLAY_LIST_END;
  return list;
}

void step_voice(int instrument) { sound::play_voice(static_cast<std::int16_t>(instrument)); }

void step_wait(int tempo) { console::wait_ms(step_delay_ms(tempo)); }

void sound_step(int instrument, int tempo) {
  step_voice(instrument);
  step_wait(tempo);
}

namespace {

using namespace console;
using namespace shell;
namespace scan = platform::scan;

void write_bar(int column, std::string_view glyphs) {
  move_cursor(column, TEMPO_ROW);
  write_text(glyphs);
}

}  // namespace

void apply_tempo_key(std::uint8_t scan_code, std::int16_t& tempo) {
  const int t = tempo;
  use_normal_colours();
  switch (scan_code) {
    case scan::UP:
    case scan::RIGHT:
      if (t < library::MAX_TEMPO) {
        write_bar(t + 11, "▐");
        tempo = static_cast<std::int16_t>(t + 1);
      }
      break;
    case scan::DOWN:
    case scan::LEFT:
      if (t > library::MIN_TEMPO) {
        write_bar(t + 10, " ");
        tempo = static_cast<std::int16_t>(t - 1);
      }
      break;
    case scan::PGDN:
      if (t < library::MAX_TEMPO) {
        if (t < 57) {
          write_bar(t + 11, repeat("▐", 10));
          tempo = static_cast<std::int16_t>(t + 10);
        } else {
          write_bar(67, repeat("▐", 11));
          tempo = library::MAX_TEMPO;
        }
        park_cursor();
      }
      break;
    case scan::PGUP:
      if (t > library::MIN_TEMPO) {
        if (t > 10) {
          write_bar(t + 1, repeat(" ", 11));
          tempo = static_cast<std::int16_t>(t - 10);
        } else {
          write_bar(12, repeat(" ", 11));
          tempo = library::MIN_TEMPO;
        }
        park_cursor();
      }
      break;
    case scan::END:
      if (t < library::MAX_TEMPO) {
        write_bar(12, repeat("▐", 66));
        tempo = library::MAX_TEMPO;
        park_cursor();
      }
      break;
    case scan::HOME:
      if (t > library::MIN_TEMPO) {
        write_bar(12, repeat(" ", 67));
        tempo = library::MIN_TEMPO;
        park_cursor();
      }
      break;
  }
}

std::optional<StopKey> stop_key_of(int code) {
  switch (code) {
    case platform::code::ESC: return StopKey::ESC;
    case scan::F1: return StopKey::F1;
    case scan::F2: return StopKey::F2;
    case scan::F3: return StopKey::F3;
    case scan::F4: return StopKey::F4;
    default: return std::nullopt;
  }
}

namespace {

void draw_block(int column, int instrument) {
  move_cursor(column, instrument + 2);
  write_char(glyph::FULL_BLOCK);
  park_cursor();
}

}  // namespace

StopKey play_pattern(library::PatternRecord& pattern, int mode) {
  mark_command(static_cast<std::int16_t>(mode), PLAY, PATTERN_PANEL);
  const PlayList list = build_play_list(pattern);
  int position = 1;
  while (true) {
    const int instrument = list[position];
    const int column = step_column(position);
    use_highlight_colours();
    draw_block(column, instrument);
    step_voice(instrument);
    use_normal_colours();
    draw_block(column, instrument);
    step_wait(pattern.tempo);
    ++position;
    if (list[position] == PLAY_LIST_END) position = 1;
    if (!key_waiting()) continue;
    int code = read_key();
    if (code == 0) {
      code = read_key();
      apply_tempo_key(static_cast<std::uint8_t>(code), pattern.tempo);
    }
    if (const auto stop = stop_key_of(code)) return *stop;
  }
}

}  // namespace patterns
