// The data file as lines: the default file, hand edits of it, and where each slot's block begins.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test {

// The default file, line by line, as the format describes it.
inline std::vector<std::string> default_lines() {
  std::vector<std::string> lines;
  for (int p = 0; p < 48; ++p) {
    lines.insert(lines.end(), {"", "32", "34"});
    lines.insert(lines.end(), 32, "1");
  }
  for (int s = 0; s < 48; ++s) {
    lines.insert(lines.end(), {"", "Off", "34"});
    for (int m = 0; m < 8; ++m) lines.insert(lines.end(), {"", "0", "0"});
  }
  return lines;
}

inline std::string join(const std::vector<std::string>& lines, std::string_view end = "\r\n") {
  std::string out;
  for (const auto& l : lines) out.append(l).append(end);
  return out;
}

// Line numbers of the file, counted from 1: offset 1 is a block's name line.
inline int pattern_line(int slot, int offset) { return 35 * (slot - 1) + offset; }
inline int song_line(int slot, int offset) { return 48 * 35 + 27 * (slot - 1) + offset; }
// The three lines of a song's module: its pattern name, number and cycles.
inline int module_line(int song, int module, int offset) { return song_line(song, 3 * module + offset); }

// The default file with the given lines (numbered from 1) replaced.
inline std::string with_lines(std::initializer_list<std::pair<int, std::string>> changes,
                              std::string_view end = "\r\n") {
  auto lines = default_lines();
  for (const auto& [line, text] : changes) lines[line - 1] = text;
  return join(lines, end);
}

}  // namespace test
