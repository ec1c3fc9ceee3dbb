// Reading, writing and finding TAMBIX.DAT.
#include "library/data_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "console/console.h"
#include "library/links.h"
#include "platform/files/files.h"
#include "platform/machine/machine.h"

namespace library {
namespace {

constexpr char END_OF_FILE = 26;
constexpr std::size_t QUOTED_RUN_LIMIT = 40;

bool is_line_end(char c) { return c == '\r' || c == '\n'; }
bool is_blank(char c) { return static_cast<unsigned char>(c) <= 32; }

// The run of a malformed number for the report, printable and short whatever the file holds.
std::string quoted(std::string_view run) {
  std::string out = "\"";
  for (std::size_t i = 0; i < run.size() && i < QUOTED_RUN_LIMIT; ++i) {
    const unsigned char c = static_cast<unsigned char>(run[i]);
    if (c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (run.size() > QUOTED_RUN_LIMIT) out += "...";
  return out + "\"";
}

// A whole signed decimal integer, saturated to 16 bits; nothing if the run is not one.
std::optional<std::int16_t> whole_number(std::string_view run) {
  bool negative = false;
  if (!run.empty() && (run[0] == '-' || run[0] == '+')) {
    negative = run[0] == '-';
    run.remove_prefix(1);
  }
  if (run.empty()) return std::nullopt;
  std::int32_t magnitude = 0;
  for (char c : run) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = std::min<std::int32_t>(magnitude * 10 + (c - '0'), 100'000);
  }
  const std::int32_t value = negative ? -magnitude : magnitude;
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, INT16_MIN, INT16_MAX));
}

// Reads values line by line as the file's format says. A line ends in CR LF, CR, or LF alone;
// byte 26 ends the file; past the end, texts are empty and integers 0.
class Reader {
 public:
  Reader(std::string_view bytes, std::string_view file_name)
      : bytes_(bytes.substr(0, bytes.find(END_OF_FILE))), file_name_(file_name) {}

  template <std::size_t N>
  void text(base::BoundedString<N>& out) {
    const std::size_t start = pos_;
    while (pos_ < bytes_.size() && pos_ - start < N && !is_line_end(bytes_[pos_])) ++pos_;
    out.assign(bytes_.substr(start, pos_ - start));
    skip_line();
  }

  // A number is read from its own line only: an empty or blank line reads as 0, so that the values
  // after it stay on their lines.
  std::int16_t integer() {
    while (pos_ < bytes_.size() && is_blank(bytes_[pos_]) && !is_line_end(bytes_[pos_])) ++pos_;
    if (pos_ == bytes_.size() || is_line_end(bytes_[pos_])) {
      end_line();
      return 0;
    }
    const std::size_t start = pos_;
    while (pos_ < bytes_.size() && !is_blank(bytes_[pos_])) ++pos_;
    const std::string_view run = bytes_.substr(start, pos_ - start);
    const auto value = whole_number(run);
    if (!value) {
      platform::runtime_error(platform::ERROR_BAD_NUMBER, "reading", file_name_,
                              "line " + std::to_string(line_) + ": " + quoted(run) + " is not a whole number");
    }
    skip_line();
    return *value;
  }

 private:
  void skip_line() {
    while (pos_ < bytes_.size() && !is_line_end(bytes_[pos_])) ++pos_;
    end_line();
  }
  // Consumes the line end at pos_, if any: CR with an LF directly after it, CR, or LF.
  void end_line() {
    if (pos_ == bytes_.size()) return;
    if (bytes_[pos_] == '\r') {
      ++pos_;
      if (pos_ < bytes_.size() && bytes_[pos_] == '\n') ++pos_;
    } else {
      ++pos_;
    }
    ++line_;
  }

  std::string_view bytes_;
  std::string_view file_name_;
  std::size_t pos_ = 0;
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

void clamp_song(SongRecord& s) {
  repair_repeat_switch(s.repeat_switch);
  clamp_into(s.tempo, MIN_TEMPO, MAX_TEMPO);
  for (auto& m : s.modules) {
    clamp_into(m.cycles, 0, MAX_CYCLES);
    clamp_into(m.pattern_number, m.in_use() ? 1 : 0, MAX_PATTERNS);
  }
}

bool data_file_present() {
  if (const auto names = platform::list_regular_files()) {
    if (std::find(names->begin(), names->end(), DATA_FILE_NAME) != names->end()) return true;
    // A file system that ignores letter case lists the file as, say, "tambix.dat" and still opens
    // it by this name; taking it as missing would save the default data over it.
    return platform::regular_file_at(DATA_FILE_NAME);
  }
  // The directory cannot be listed: ask for the name itself rather than take the file as missing.
  return platform::name_exists(DATA_FILE_NAME);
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

void parse_library(std::string_view bytes, std::string_view file_name, PatternTable& patterns, SongTable& songs) {
  Reader in(bytes, file_name);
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
  for (SongRecord& s : songs) clamp_song(s);
  // The directories list named slots up to the first unnamed one and the editors count patterns
  // the same way, so a gap in a hand-edited file would hide everything after it.
  pack_library(patterns, songs);
}

void load_library(PatternTable& patterns, SongTable& songs) {
  if (data_file_present()) {
    parse_library(platform::read_whole_file(DATA_FILE_NAME), DATA_FILE_NAME, patterns, songs);
  } else {
    console::move_cursor(17, 11);
    console::write_text("File ");
    console::use_highlight_colours();
    console::write_text("TAMBIX.DAT");
    console::use_normal_colours();
    console::write_text(" not found...using default data.");
    console::move_cursor(1, 1);
    console::wait_ms(4000);
    console::clear_screen();
    clear_tables(patterns, songs);
    save_library(patterns, songs);
  }
  set_instrument_names();
}

void save_library(const PatternTable& patterns, const SongTable& songs) {
  platform::replace_file(DATA_FILE_NAME, format_library(patterns, songs));
}

}  // namespace library
