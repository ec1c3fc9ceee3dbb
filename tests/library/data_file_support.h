// What the data file's tests share: files read and written whole, what a save leaves beside the
// file, a body run in a child process, and tables with some variety in every field.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "library/data_file.h"
#include "library/records.h"

namespace data_file_test {

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> leftover_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != library::DATA_FILE_NAME) names.push_back(e.path().filename().string());
  return names;
}

// Runs body in a forked child and returns its exit status (or 128 + signal).
inline int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int status = 99;
    try {
      status = body();
    } catch (...) {
      status = 98;
    }
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Some variety in every field, names with trailing blanks and bytes from all over code page 437.
inline void fill_sample_tables() {
  for (int k = 1; k <= 48; ++k) {
    auto& p = library::pattern_table[k];
    std::string name = "Beat " + std::to_string(k);
    name += static_cast<char>(127 + k);
    name.resize(k % 2 ? 20 : 12, ' ');
    p.name = name;
    p.repeat_marker = static_cast<std::int16_t>(1 + k % 32);
    p.tempo = static_cast<std::int16_t>(1 + (k * 7) % 67);
    for (int s = 1; s <= 32; ++s) p.steps[s] = static_cast<std::int16_t>(1 + (k + s) % 10);
    auto& song = library::song_table[k];
    song.name = std::string("Song\x01\x1b[31m ") + std::to_string(k) + "   ";
    song.repeat_switch = k % 2 ? "On" : "Off";
    song.tempo = static_cast<std::int16_t>(67 - k);
    for (int m = 1; m <= 8 && m <= k % 9; ++m) {
      song.modules[m].pattern_number = static_cast<std::int16_t>(1 + (k + m) % 48);
      song.modules[m].pattern_name = library::pattern_table[song.modules[m].pattern_number].name;
      song.modules[m].cycles = static_cast<std::int16_t>(1 + (k * m) % 99);
    }
  }
}

}  // namespace data_file_test
