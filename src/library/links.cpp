// Rename propagation, the employment test, compaction and re-linking.
#include "library/links.h"

namespace library {
namespace {

// Closes the gap at slot by copying each later record down one place. The ascending order matters:
// going down from N would overwrite records not yet copied. With slot equal to N the loop does
// nothing and only the last slot is emptied.
template <typename Record, int N>
void compact(base::OneBased<Record, N>& table, int slot, const Record& empty) {
  for (int k = slot + 1; k <= N; ++k) table[k - 1] = table[k];
  table[N] = empty;
}

// Treats the name as the lasting key and rewrites the number from it, so it can run after slots
// have moved. The lowest slot with the name wins when two share it; modules not in use keep their
// old number.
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

// Stable partition of the slots into named and unnamed; new_slot[k] is where slot k went.
template <typename Record, int N>
void pack(base::OneBased<Record, N>& table, base::OneBased<int, N>& new_slot) {
  // The first pass may write over unnamed records that the second still has to move, so both read
  // from a copy.
  const base::OneBased<Record, N> before = table;
  int next = 1;
  // With names in slots 2 and 4 of a four-slot table, new_slot comes out as 3, 1, 4, 2.
  for (const bool named : {true, false})
    for (int k = 1; k <= N; ++k)
      if (before[k].name.empty() != named) {
        new_slot[k] = next;
        table[next++] = before[k];
      }
}

}  // namespace

int slot_named(const PatternTable& patterns, const Name& name) {
  // Unnamed slots hold an empty name, which would otherwise match the first of them.
  if (name.empty()) return 0;
  for (int k = 1; k <= MAX_PATTERNS; ++k)
    if (patterns[k].name == name) return k;
  return 0;
}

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
    // Modules left in an unnamed song slot do not keep a pattern employed.
    if (song.name.empty()) continue;
    for (const auto& module : song.modules)
      if (module.pattern_number == slot) return true;
  }
  return false;
}

void remove_pattern(PatternTable& patterns, SongTable& songs, int slot) {
  compact(patterns, slot, EMPTY_PATTERN);
  // Must follow the compaction, because it looks the names up in their new slots.
  relink_modules(patterns, songs);
}

void remove_song(SongTable& songs, int slot) { compact(songs, slot, EMPTY_SONG); }

void pack_library(PatternTable& patterns, SongTable& songs) {
  base::OneBased<int, MAX_PATTERNS> pattern_slot;
  base::OneBased<int, MAX_SONGS> song_slot;
  pack(patterns, pattern_slot);
  pack(songs, song_slot);
  // Numbers outside the table have no entry in pattern_slot and stay as they are. Pattern names
  // moved along with their records, so the modules' names need no change.
  for (auto& song : songs)
    for (auto& module : song.modules)
      if (module.pattern_number >= 1 && module.pattern_number <= MAX_PATTERNS)
        module.pattern_number = static_cast<std::int16_t>(pattern_slot[module.pattern_number]);
}

}  // namespace library
