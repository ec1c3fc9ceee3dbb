// Song playback: the step list, the playing loop with the module indicator and the tempo keys.
#include "songs/playback.h"

#include <algorithm>
#include <optional>
#include <string>

#include "console/console.h"
#include "playback/step_timing.h"
#include "playback/tempo_bar.h"
#include "shell/command_panel.h"
#include "songs/editor_screen.h"

namespace songs {
namespace {

using namespace console;
using namespace shell;
using playback::apply_tempo_key;
using playback::StopKey;
using playback::stop_key_of;

// Blanks the span of all eight indicators before drawing, so no record of the last module shown is
// needed. Each indicator is three characters wide: module 1 starts at column 10 and module 8
// covers columns 31 to 33.
void show_module(int module) {
  move_cursor(module_column(1), MODULE_ROW);
  write_text("                         ");
  move_cursor(module_column(module), MODULE_ROW);
  use_inverse_colours();
  write_char(' ');
  write_text(std::to_string(module));
  write_char(' ');
  use_normal_colours();
  park_cursor();
}

}  // namespace

void build_song_step_list(const library::SongRecord& song, const library::PatternTable& patterns,
                          SongStepList& list) {
  // At most 8 markers, 8 x 99 x 32 steps and the closing entry: 25,353 of the 25,400 entries.
  const bool repeat = song.repeat_switch == "On";
  int k = 1;
  bool any_step = false;
  for (int m = 1; m <= library::MODULES_PER_SONG; ++m) {
    const library::ModuleRecord& module = song.modules[m];
    const int p = module.pattern_number;
    // Playback never passes a free module, so the list closes at the first one.
    if (!module.in_use() || p < 1 || p > library::MAX_PATTERNS) break;
    list[k++] = module_mark(m);
    const library::PatternRecord& pattern = patterns[p];
    const int marker = std::clamp<int>(pattern.repeat_marker, 1, library::STEPS_PER_PATTERN);
    const int cycles = std::min<int>(module.cycles, library::MAX_CYCLES);
    for (int c = 0; c < cycles; ++c) {
      for (int s = 1; s <= marker; ++s) {
        const int instrument = pattern.steps[s];
        // A step outside 1..10 must not reach the list as it is, because 0 would read as SONG_END
        // and a negative value as a mark.
        list[k++] = static_cast<std::int8_t>(instrument >= 1 && instrument <= library::INSTRUMENT_COUNT ? instrument : 1);
      }
    }
    any_step = true;
  }
  // With no module laid out k is still 1, and SONG_REPEAT there would send playback back to itself
  // without a sound, so such a song ends even with repeat on.
  list[k] = repeat && any_step ? SONG_REPEAT : SONG_END;
}

StopKey song_playback(library::SongRecord& song, const library::PatternTable& patterns, int previous_command) {
  mark_command(static_cast<std::int16_t>(previous_command), PLAY, SONG_PANEL);
  move_cursor(MODULE_LABEL);
  write_text("Module");
  park_cursor();

  SongStepList list;
  build_song_step_list(song, patterns, list);

  std::optional<StopKey> stop;
  int i = 1;
  while (!stop) {
    // Each pass handles one entry and then at most one key. Marks run from -10 to -80, so they
    // cannot be mistaken for SONG_REPEAT at -1.
    const int v = list[i];
    if (v > 0) {
      playback::sound_step(v, song.tempo);
      ++i;
    } else if (v == SONG_REPEAT) {
      i = 1;
    } else if (v != SONG_END) {
      show_module(module_of_mark(v));
      ++i;
    }
    // Testing the entry ahead stops the song straight after its last step, before a key is looked
    // for. An empty song, with SONG_END in entry 1, stops here on the first pass.
    if (list[i] == SONG_END) {
      stop = StopKey::F2;
    } else if (key_waiting()) {
      const std::uint8_t c = read_key();
      if (c != 0) {
        stop = stop_key_of(c);
      } else {
        // A zero announces a scan code, which has to be read in the same pass or the next one
        // would take it for a character. A new tempo counts from the next step, since sound_step
        // gets song.tempo afresh each time.
        const std::uint8_t s = read_key();
        apply_tempo_key(s, song.tempo);
        stop = stop_key_of(s);
      }
    }
    park_cursor();
  }

  move_cursor(MODULE_LABEL);
  write_text("                                          ");
  return *stop;
}

}  // namespace songs
