// Reading, writing and finding TAMBIX.DAT.
#include "library/data_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "library/links.h"
#include "platform/files/files.h"
#include "platform/machine/machine.h"

namespace library {
namespace {

constexpr char END_OF_FILE = 26;
constexpr std::size_t QUOTED_RUN_LIMIT = 40;

bool is_line_end(char c) { return c == '\r' || c == '\n'; }
bool is_blank(char c) { return static_cast<unsigned char>(c) <= 32; }

// Scans of a block, sixteen bytes at a time where SSE2 is there, for lines far longer than any value:
// the first byte from p on before end that is a line end, that is blank (line ends among them), or
// that is neither blank nor a line end; end when there is none.
enum class Scan { line_end, blank, value };

template <Scan what>
bool stops(char c) {
  if constexpr (what == Scan::line_end) return is_line_end(c);
  if constexpr (what == Scan::blank) return is_blank(c);
  return !is_blank(c) || is_line_end(c);
}

template <Scan what>
const char* scan(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), above_blank = _mm_set1_epi8(33);
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i line_end = _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf));
    // Unsigned: a byte is above 32 where the larger of it and 33 is itself.
    const __m128i value = _mm_cmpeq_epi8(_mm_max_epu8(bytes, above_blank), bytes);
    __m128i hit;
    if constexpr (what == Scan::line_end) hit = line_end;
    else if constexpr (what == Scan::blank) hit = _mm_andnot_si128(value, _mm_set1_epi8(-1));
    else hit = _mm_or_si128(value, line_end);
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
  }
#endif
  while (p != end && !stops<what>(*p)) ++p;
  return p;
}

// Whether every byte is a decimal digit.
bool all_digits(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0'), ten = _mm_set1_epi8(10);
  for (; end - p >= 16; p += 16) {
    // Unsigned: a byte is no digit where its distance above '0' is 10 or more.
    const __m128i above = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(above, ten), above)) != 0) return false;
  }
#endif
  for (; p != end; ++p)
    if (static_cast<unsigned char>(*p - '0') > 9) return false;
  return true;
}

// The run of characters where a number belongs, taken a character at a time: a whole signed
// decimal integer saturated to 16 bits, or nothing; the first characters are kept for the report.
class NumberRun {
 public:
  void add(char c) {
    if (length_ == 0 && (c == '-' || c == '+')) {
      negative_ = c == '-';
    } else if (c >= '0' && c <= '9') {
      magnitude_ = std::min<std::int32_t>(magnitude_ * 10 + (c - '0'), 100'000);
      ++digits_;
    } else {
      whole_ = false;
    }
    if (shown_.size() <= QUOTED_RUN_LIMIT) shown_ += c;
    ++length_;
  }

  // A long stretch of the run: its first characters one by one, and of the rest only whether they
  // are all digits. Beyond the quoted characters nothing else can change the outcome: a run still
  // whole there is at least 40 digits, its magnitude saturated.
  void add(std::string_view part) {
    std::size_t i = 0;
    for (; i < part.size() && length_ <= QUOTED_RUN_LIMIT; ++i) add(part[i]);
    const std::string_view rest = part.substr(i);
    if (!all_digits(rest)) whole_ = false;
    length_ += rest.size();
  }

  std::optional<std::int16_t> value() const {
    if (!whole_ || digits_ == 0) return std::nullopt;
    const std::int32_t value = negative_ ? -magnitude_ : magnitude_;
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, INT16_MIN, INT16_MAX));
  }

  // The run for the report, printable and short whatever the file holds.
  std::string quoted() const {
    std::string out = "\"";
    for (std::size_t i = 0; i < shown_.size() && i < QUOTED_RUN_LIMIT; ++i) {
      const unsigned char c = static_cast<unsigned char>(shown_[i]);
      if (c < 127 && c != '"' && c != '\\') {
        out += static_cast<char>(c);
      } else {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
      }
    }
    if (length_ > QUOTED_RUN_LIMIT) out += "...";
    return out + "\"";
  }

 private:
  std::string shown_;
  std::uint64_t length_ = 0;
  int digits_ = 0;
  bool negative_ = false;
  bool whole_ = true;
  std::int32_t magnitude_ = 0;
};

// Reads values line by line as the file's format says, a block of the file at a time, so that the
// memory taken is the same for any file and nothing after the last value is read. A line ends in
// CR LF, CR, or LF alone; byte 26 ends the file; past the end, texts are empty and integers 0.
class Reader {
 public:
  Reader(const NextBlock& next_block, std::string_view file_name) : next_block_(next_block), file_name_(file_name) {}

  template <std::size_t N>
  void text(base::BoundedString<N>& out) {
    std::string value;
    for (int c = peek(); c != END && value.size() < N && !is_line_end(static_cast<char>(c)); c = peek()) {
      value += static_cast<char>(c);
      ++pos_;
    }
    out.assign(value);
    skip_line();
  }

  // A number is read from its own line only: an empty or blank line reads as 0, so that the values
  // after it stay on their lines.
  std::int16_t integer() {
    while (skip<Scan::value>()) {
    }
    const int c = peek();
    if (c == END || is_line_end(static_cast<char>(c))) {
      end_line();
      return 0;
    }
    NumberRun run;
    while (pos_ < block_.size() || fill()) {
      const std::size_t from = pos_;
      const bool more = skip<Scan::blank>();
      run.add(block_.substr(from, pos_ - from));
      if (!more) break;
    }
    const auto value = run.value();
    if (!value) {
      platform::runtime_error(platform::ERROR_BAD_NUMBER, "reading", file_name_,
                              "line " + std::to_string(line_) + ": " + run.quoted() + " is not a whole number");
    }
    skip_line();
    return *value;
  }

 private:
  static constexpr int END = -1;

  // The byte at the reading position, or END.
  int peek() {
    if (pos_ == block_.size() && !fill()) return END;
    return static_cast<unsigned char>(block_[pos_]);
  }
  bool fill() {
    if (ended_) return false;
    block_ = next_block_();
    pos_ = 0;
    if (const auto stop = block_.find(END_OF_FILE); stop != std::string_view::npos) {
      block_ = block_.substr(0, stop);
      ended_ = true;
    }
    if (block_.empty()) ended_ = true;
    return !block_.empty();
  }

  // Moves the reading position to the next byte that the scan stops at within the block, or to the
  // block's end: true there, when the next block is to be scanned too (there is one).
  template <Scan what>
  bool skip() {
    if (pos_ == block_.size() && !fill()) return false;
    const char* begin = block_.data();
    pos_ = static_cast<std::size_t>(scan<what>(begin + pos_, begin + block_.size()) - begin);
    return pos_ == block_.size();
  }

  void skip_line() {
    while (skip<Scan::line_end>()) {
    }
    end_line();
  }
  // Consumes the line end at the reading position, if any: CR with an LF directly after it, CR, or LF.
  void end_line() {
    const int c = peek();
    if (c == END) return;
    ++pos_;
    if (c == '\r' && peek() == '\n') ++pos_;
    ++line_;
  }

  const NextBlock& next_block_;
  std::string_view file_name_;
  std::string_view block_;
  std::size_t pos_ = 0;
  bool ended_ = false;
  long line_ = 1;
};

void clamp_into(std::int16_t& value, int low, int high) {
  value = static_cast<std::int16_t>(std::clamp<int>(value, low, high));
}

// Hand-edited values are brought into the ranges the editors keep, so no table or list index
// taken from them can leave its bounds. Texts are kept exactly as read.
void clamp_pattern(PatternRecord& p) {
  clamp_into(p.repeat_marker, 1, STEPS_PER_PATTERN);
  clamp_into(p.tempo, MIN_TEMPO, MAX_TEMPO);
  for (auto& step : p.steps) clamp_into(step, 1, INSTRUMENT_COUNT);
}

// "On" in any letter case with blanks around it is On; every other text is Off, as the editor
// screen and playback would otherwise read it differently.
void repair_repeat_switch(base::BoundedString<REPEAT_SWITCH_LENGTH>& value) {
  std::string_view text = value.view();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  const bool on = text.size() == 2 && (text[0] == 'O' || text[0] == 'o') && (text[1] == 'N' || text[1] == 'n');
  value = on ? "On" : "Off";
}

// A module in use whose number lies outside the table finds the pattern it names; one that names
// none is brought into range like any other number.
void clamp_song(SongRecord& s, const PatternTable& patterns) {
  repair_repeat_switch(s.repeat_switch);
  clamp_into(s.tempo, MIN_TEMPO, MAX_TEMPO);
  for (auto& m : s.modules) {
    clamp_into(m.cycles, 0, MAX_CYCLES);
    if (m.in_use() && (m.pattern_number < 1 || m.pattern_number > MAX_PATTERNS)) {
      if (const int slot = slot_named(patterns, m.pattern_name)) m.pattern_number = static_cast<std::int16_t>(slot);
    }
    clamp_into(m.pattern_number, m.in_use() ? 1 : 0, MAX_PATTERNS);
  }
}

// The data file as this process last read or wrote it; nothing while it has done neither.
std::optional<platform::FileStamp> known_file;
// The folder the library was loaded in, where saves go once it is made again after its removal.
std::string home_folder;
// Lines for stderr at the end.
std::string notes;

void add_note(const std::string& line) {
  if (!notes.empty()) notes += '\n';
  notes += std::string(platform::PROGRAM_NAME) + ": " + line;
}

// Once the current folder has been removed, a folder of the same user made again at its path.
std::string data_file_path() {
  if (!home_folder.empty() && platform::current_folder_removed() && platform::own_folder(home_folder))
    return home_folder + "/" + DATA_FILE_NAME;
  return DATA_FILE_NAME;
}

platform::FileStamp read_file(const std::string& path, PatternTable& patterns, SongTable& songs) {
  platform::BlockReader file(path);
  parse_library([&file] { return file.next(); }, path, patterns, songs);
  const platform::FileStamp stamp = file.stamp();
  file.close();
  return stamp;
}

// Whether the data file at path is present: listed among the regular files of its directory.
// Something else in its place (a folder, a FIFO, a link loop) ends the program with the report of a
// file that cannot be opened, saying what it is, and is never taken for a missing file.
bool data_file_present(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto names = platform::list_regular_files(directory);
  if (names) {
    if (std::find(names->begin(), names->end(), name) != names->end()) return true;
    // A file system that ignores letter case lists the file as, say, "tambix.dat" and still opens
    // it by this name; taking it as missing would save the default data over it.
    if (platform::regular_file_at(path)) return true;
  } else if (!platform::name_exists(path)) {
    // The directory cannot be listed: the name itself was asked rather than take the file as missing.
    return false;
  }
  if (const auto what = platform::not_a_regular_file(path))
    platform::runtime_error(platform::ERROR_FILE_OPEN, "opening", path, *what);
  return !names;
}

}  // namespace

std::string format_library(const PatternTable& patterns, const SongTable& songs) {
  std::string out;
  out.reserve(16 * 1024);
  auto line = [&out](std::string_view value) {
    out += value;
    out += "\r\n";
  };
  auto number = [&line](int value) { line(std::to_string(value)); };
  for (const PatternRecord& p : patterns) {
    line(p.name.view());
    number(p.repeat_marker);
    number(p.tempo);
    for (auto step : p.steps) number(step);
  }
  for (const SongRecord& s : songs) {
    line(s.name.view());
    line(s.repeat_switch.view());
    number(s.tempo);
    for (const ModuleRecord& m : s.modules) {
      line(m.pattern_name.view());
      number(m.pattern_number);
      number(m.cycles);
    }
  }
  return out;
}

void parse_library(const NextBlock& next_block, std::string_view file_name, PatternTable& patterns,
                   SongTable& songs) {
  Reader in(next_block, file_name);
  for (PatternRecord& p : patterns) {
    in.text(p.name);
    p.repeat_marker = in.integer();
    p.tempo = in.integer();
    for (auto& step : p.steps) step = in.integer();
  }
  for (SongRecord& s : songs) {
    in.text(s.name);
    in.text(s.repeat_switch);
    s.tempo = in.integer();
    for (ModuleRecord& m : s.modules) {
      in.text(m.pattern_name);
      m.pattern_number = in.integer();
      m.cycles = in.integer();
    }
  }
  for (PatternRecord& p : patterns) clamp_pattern(p);
  for (SongRecord& s : songs) clamp_song(s, patterns);
  // The directories list named slots up to the first unnamed one and the editors count patterns
  // the same way, so a gap in a hand-edited file would hide everything after it.
  pack_library(patterns, songs);
}

void parse_library(std::string_view bytes, std::string_view file_name, PatternTable& patterns, SongTable& songs) {
  bool given = false;
  parse_library(
      [&]() -> std::string_view {
        if (given) return {};
        given = true;
        return bytes;
      },
      file_name, patterns, songs);
}

void read_library_file(const std::string& path, PatternTable& patterns, SongTable& songs) {
  read_file(path, patterns, songs);
}

bool read_library_if_present(const std::string& path, PatternTable& patterns, SongTable& songs) {
  if (!data_file_present(path)) return false;
  read_library_file(path, patterns, songs);
  return true;
}

bool read_data_file(PatternTable& patterns, SongTable& songs) {
  home_folder = platform::current_folder();
  if (!data_file_present(DATA_FILE_NAME)) return false;
  known_file = read_file(DATA_FILE_NAME, patterns, songs);
  return true;
}

void write_default_library(PatternTable& patterns, SongTable& songs) {
  clear_tables(patterns, songs);
  // There is none: one found at the save is someone else's.
  known_file = platform::FileStamp{};
  // Nothing is lost yet when the first file cannot be written.
  if (const SaveResult saved = save_library(patterns, songs); !saved) {
    const platform::FileFailure& failed = *saved.failure;
    platform::runtime_error(failed.code, failed.operation, failed.file, failed.reason);
  }
}

SaveResult save_library(const PatternTable& patterns, const SongTable& songs) {
  const std::string bytes = format_library(patterns, songs);
  SaveResult result;
  platform::Replacement file;
  result.failure = file.begin(data_file_path());
  if (!result.failure) result.failure = file.write(bytes);
  if (!result.failure) result.failure = file.commit(known_file);
  if (result.failure && !file.in_place()) return result;

  known_file = file.stamp();
  known_file->digest = platform::digest_bytes(bytes);
  known_file->digested = static_cast<std::int64_t>(bytes.size());
  if (!file.kept().empty()) {
    result.kept = file.kept();
    add_note(platform::printable(file.target()) +
             " had been changed by another program since Tambix read it; that file is kept as " +
             platform::printable(result.kept));
  }
  if (result.failure) {
    // Only the folder could not be flushed: the file holds the tables, though a crash may yet undo it.
    add_note(platform::printable(file.target()) + " was saved, but " + result.failure->operation + " " +
             platform::printable(result.failure->file) + " failed: " + result.failure->reason);
    result.failure.reset();
  }
  return result;
}

std::string save_notes() { return notes; }

void forget_data_file() {
  known_file.reset();
  home_folder.clear();
  notes.clear();
}

}  // namespace library
