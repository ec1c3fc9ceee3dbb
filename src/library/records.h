// Pattern and song records, the three global tables and the empty records.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/bounded_string.h"
#include "base/one_based.h"

namespace library {

inline constexpr int MAX_PATTERNS = 48;
inline constexpr int MAX_SONGS = 48;
inline constexpr int STEPS_PER_PATTERN = 32;
inline constexpr int MODULES_PER_SONG = 8;
inline constexpr int MAX_CYCLES = 99;  // a module in use plays its pattern 1 to MAX_CYCLES times
inline constexpr int NAME_LENGTH = 20;
inline constexpr int MIN_TEMPO = 1;
inline constexpr int MAX_TEMPO = 67;
inline constexpr int INSTRUMENT_COUNT = 10;
inline constexpr int INSTRUMENT_LABEL_LENGTH = 10;
inline constexpr int REPEAT_SWITCH_LENGTH = 5;

using Name = base::BoundedString<NAME_LENGTH>;

struct PatternRecord {
  Name name;
  std::int16_t repeat_marker = 32;
  std::int16_t tempo = 34;
  base::OneBased<std::int16_t, STEPS_PER_PATTERN> steps = all_rest();

  bool operator==(const PatternRecord&) const = default;

 private:
  static base::OneBased<std::int16_t, STEPS_PER_PATTERN> all_rest() {
    base::OneBased<std::int16_t, STEPS_PER_PATTERN> s;
    for (auto& v : s) v = 1;
    return s;
  }
};

struct ModuleRecord {
  Name pattern_name;
  std::int16_t pattern_number = 0;
  std::int16_t cycles = 0;

  bool in_use() const { return cycles > 0; }
  bool operator==(const ModuleRecord&) const = default;
};

struct SongRecord {
  Name name;
  base::BoundedString<REPEAT_SWITCH_LENGTH> repeat_switch{"Off"};
  std::int16_t tempo = 34;
  base::OneBased<ModuleRecord, MODULES_PER_SONG> modules;

  bool operator==(const SongRecord&) const = default;
};

using PatternTable = base::OneBased<PatternRecord, MAX_PATTERNS>;
using SongTable = base::OneBased<SongRecord, MAX_SONGS>;
using InstrumentNames = base::OneBased<base::BoundedString<INSTRUMENT_LABEL_LENGTH>, INSTRUMENT_COUNT>;

// The empty records: what an unnamed slot holds.
inline const PatternRecord EMPTY_PATTERN{};
inline const SongRecord EMPTY_SONG{};

// The ten instrument labels, instrument 1 to 10, each exactly ten characters.
inline constexpr std::array<std::string_view, INSTRUMENT_COUNT> INSTRUMENT_LABELS = {
    " Rest     ", " Drip     ", " Click    ", " Shaker   ", " Claves   ",
    " Agogo    ", " High Hat ", " Snare    ", " Low Tom  ", " Kick     ",
};

extern PatternTable pattern_table;
extern SongTable song_table;
extern InstrumentNames instrument_names;

// Fills both tables with the empty records.
void clear_tables(PatternTable& patterns, SongTable& songs);
// Sets the ten labels of instrument_names.
void set_instrument_names();

}  // namespace library
