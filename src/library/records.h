// Pattern and song records, the three global tables and the empty records.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace library {

inline constexpr int MAX_PATTERNS = 48;
inline constexpr int MAX_SONGS = 48;
inline constexpr int STEPS_PER_PATTERN = 32;
inline constexpr int MODULES_PER_SONG = 8;
inline constexpr int NAME_LENGTH = 20;
inline constexpr int MIN_TEMPO = 1;
inline constexpr int MAX_TEMPO = 67;
inline constexpr int INSTRUMENT_COUNT = 10;
inline constexpr int INSTRUMENT_LABEL_LENGTH = 10;
inline constexpr int REPEAT_SWITCH_LENGTH = 5;

// Text of at most N code page 437 bytes. Assigning a longer text keeps its first N bytes;
// equality compares length and bytes, trailing blanks and letter case included.
template <std::size_t N>
class BoundedString {
 public:
  BoundedString() = default;
  explicit BoundedString(std::string_view text) { assign(text); }

  void assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), N));
    std::copy_n(text.data(), length_, chars_.data());
  }
  BoundedString& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  template <std::size_t M>
  BoundedString& operator=(const BoundedString<M>& other) {
    assign(other.view());
    return *this;
  }

  std::string_view view() const { return {chars_.data(), length_}; }
  std::string str() const { return std::string(view()); }
  std::size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  static constexpr std::size_t capacity() { return N; }

  friend bool operator==(const BoundedString& a, const BoundedString& b) { return a.view() == b.view(); }
  friend bool operator==(const BoundedString& a, std::string_view b) { return a.view() == b; }

 private:
  std::uint8_t length_ = 0;
  std::array<char, N> chars_{};
};

using Name = BoundedString<NAME_LENGTH>;

// A fixed table indexed from 1, as the records number their slots, steps and modules.
// An index outside 1..N is a programming error and stops the program.
template <typename T, int N>
class OneBased {
 public:
  T& operator[](int index) {
    if (index < 1 || index > N) std::abort();
    return items_[index - 1];
  }
  const T& operator[](int index) const {
    if (index < 1 || index > N) std::abort();
    return items_[index - 1];
  }
  static constexpr int size() { return N; }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const OneBased&) const = default;

 private:
  std::array<T, N> items_{};
};

struct PatternRecord {
  Name name;
  std::int16_t repeat_marker = 32;
  std::int16_t tempo = 34;
  OneBased<std::int16_t, STEPS_PER_PATTERN> steps = all_rest();

  bool operator==(const PatternRecord&) const = default;

 private:
  static OneBased<std::int16_t, STEPS_PER_PATTERN> all_rest() {
    OneBased<std::int16_t, STEPS_PER_PATTERN> s;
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
  BoundedString<REPEAT_SWITCH_LENGTH> repeat_switch{"Off"};
  std::int16_t tempo = 34;
  OneBased<ModuleRecord, MODULES_PER_SONG> modules;

  bool operator==(const SongRecord&) const = default;
};

using PatternTable = OneBased<PatternRecord, MAX_PATTERNS>;
using SongTable = OneBased<SongRecord, MAX_SONGS>;
using InstrumentNames = OneBased<BoundedString<INSTRUMENT_LABEL_LENGTH>, INSTRUMENT_COUNT>;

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
