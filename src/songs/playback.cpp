// Song playback: the step list, the playing loop with the module indicator and the tempo keys.
#include "songs/playback.h"

#include <optional>
#include <string>

#include "console/console.h"
#include "playback/step_timing.h"
#include "shell/tempo_bar.h"
#include "shell/command_panel.h"
#include "songs/editor_screen.h"

namespace songs {
namespace {

using namespace console;
using namespace shell;
using shell::apply_tempo_key;
using playback::module_of_mark;
using playback::SONG_END;
using playback::SONG_REPEAT;
using playback::SongStepList;
using playback::StopKey;
using playback::stop_key_of;

void show_module(int module) {
  // Module m takes three cells from column 3 * m + 7, so eight modules span columns 10 to 33.
  // Blanking the strip first removes the earlier indicator wherever it stood.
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

StopKey song_playback(library::SongRecord& song, const library::PatternTable& patterns, int previous_command) {
  mark_command(static_cast<std::int16_t>(previous_command), PLAY, SONG_PANEL);
  move_cursor(MODULE_LABEL);
  write_text("Module");
  park_cursor();

  SongStepList list;
  playback::build_song_step_list(song, patterns, list);

  std::optional<StopKey> stop;
  int i = 1;
  while (!stop) {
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
    // Looking ahead after the advance ends the song right after its last step, before the keyboard
    // is asked, so a key waiting then stays unread. It also ends a list that holds nothing but
    // SONG_END.
    if (list[i] == SONG_END) {
      stop = StopKey::F2;
    } else if (key_waiting()) {
      const std::uint8_t c = read_key();
      if (c != 0) {
        stop = stop_key_of(c);
      } else {
        // A 0 announces an extended key; its scan code must be read too, or the next round would
        // take it for a character.
        const std::uint8_t s = read_key();
        apply_tempo_key(s, song.tempo);
        stop = stop_key_of(s);
      }
    }
    park_cursor();
  }

  move_cursor(MODULE_LABEL);
  write_text("                                          ");
  // The loop ends only once stop holds a key, so it can be read here.
  return playback::stop_playing(*stop);
}

}  // namespace songs
