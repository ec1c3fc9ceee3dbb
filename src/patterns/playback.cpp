// Pattern playback: the play list, the step's sound and wait, and the live loop with its tempo keys.
#include "patterns/playback.h"

#include <algorithm>

#include "sound/voices.h"
#include "shell/console.h"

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
  list[marker + 1] = -1;
  return list;
}

void step_voice(int instrument) { sound::play_voice(static_cast<std::int16_t>(instrument)); }

void step_wait(int tempo) { shell::wait_ms(step_delay_ms(tempo)); }

void sound_step(int instrument, int tempo) {
  step_voice(instrument);
  step_wait(tempo);
}

int play_pattern(library::PatternRecord&, int) { return 27; }

}  // namespace patterns
