// The play lists: a pattern's steps up to its marker, a song's modules laid out step by step.
#include "playback/play_lists.h"

#include <algorithm>

namespace playback {

PlayList build_play_list(const library::PatternRecord& pattern) {
  PlayList list;
  for (int s = 1; s <= library::STEPS_PER_PATTERN; ++s) list[s] = pattern.steps[s];
  // The marker is clamped at load time; clamping again keeps the end mark inside the list.
  const int marker = std::clamp<int>(pattern.repeat_marker, 1, library::STEPS_PER_PATTERN);
  list[marker + 1] = PLAY_LIST_END;
  return list;
}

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
        list[k++] = static_cast<std::int8_t>(instrument >= 1 && instrument <= library::INSTRUMENT_COUNT ? instrument : 1);
      }
    }
    any_step = true;
  }
  list[k] = repeat && any_step ? SONG_REPEAT : SONG_END;
}

std::vector<int> one_pass(const PlayList& list) {
  std::vector<int> steps;
  for (int i = 1; i <= PlayList::size() && list[i] != PLAY_LIST_END; ++i) steps.push_back(list[i]);
  return steps;
}

std::vector<int> one_pass(const SongStepList& list) {
  std::vector<int> steps;
  for (int i = 1; i <= SongStepList::size() && list[i] != SONG_END && list[i] != SONG_REPEAT; ++i)
    if (list[i] > 0) steps.push_back(list[i]);
  return steps;
}

}  // namespace playback
