// Rename propagation, the employment test, compaction and re-linking.
#include "library/links.h"

namespace library {
namespace {

template <typename Record, int N>
void compact(base::OneBased<Record, N>& table, int slot, const Record& empty) {
  for (int k = slot + 1; k <= N; ++k) table[k - 1] = table[k];
  table[N] = empty;
}

void relink_modules(const PatternTable& patterns, SongTable& songs) {
  for (auto& song : songs) {
    for (auto& module : song.modules) {
      if (!module.in_use()) continue;
      for (int k = 1; k <= MAX_PATTERNS; ++k) {
        if (patterns[k].name == module.pattern_name) {
          module.pattern_number = static_cast<std::int16_t>(k);
          break;
        }
      }
    }
  }
}

}  // namespace

void link_module(ModuleRecord& module, const PatternTable& patterns, int number) {
  module.pattern_number = static_cast<std::int16_t>(number);
  module.pattern_name = patterns[number].name;
}

void rename_pattern(PatternTable& patterns, SongTable& songs, int slot, const Name& name) {
  patterns[slot].name = name;
  for (auto& song : songs)
    for (auto& module : song.modules)
      if (module.pattern_number == slot) module.pattern_name = name;
}

bool pattern_employed(const SongTable& songs, int slot) {
  for (const auto& song : songs) {
    if (song.name.empty()) continue;
    for (const auto& module : song.modules)
      if (module.pattern_number == slot) return true;
  }
  return false;
}

void remove_pattern(PatternTable& patterns, SongTable& songs, int slot) {
  compact(patterns, slot, EMPTY_PATTERN);
  relink_modules(patterns, songs);
}

void remove_song(SongTable& songs, int slot) { compact(songs, slot, EMPTY_SONG); }

}  // namespace library
