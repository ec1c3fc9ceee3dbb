// tambix-render: renders one voice, a pattern or a song to an audio file through the offline machine.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "library/data_file.h"
#include "library/records.h"
#include "patterns/playback.h"
#include "platform/audio/offline.h"
#include "platform/audio/sound_file.h"
#include "platform/files/files.h"
#include "shell/version.h"
#include "songs/playback.h"
#include "sound/voices.h"

namespace {

constexpr const char* PROGRAM = "tambix-render";
constexpr const char* USAGE_ARGUMENTS =
    "(--voice N | --pattern N | --song N) [--cycles K] [--data FILE] [--rate HZ] -o FILE (.wav or .flac)";
constexpr int USAGE_STATUS = 2;
constexpr int MIN_RATE = 8000, MAX_RATE = 192000;
// --cycles: passes through the pattern or song (not a song module's own cycles).
constexpr int MAX_PASSES = 9999;

enum class What { none, voice, pattern, song };

struct Options {
  What what = What::none;
  int number = 0;
  int cycles = 1;
  bool cycles_given = false;
  std::optional<std::string> data;
  int rate = platform::DEFAULT_SAMPLE_RATE;
  std::string output;
  platform::SoundFileType type = platform::SoundFileType::wav;
};

[[noreturn]] void usage_error() {
  std::fprintf(stderr, "usage: %s %s\n", PROGRAM, USAGE_ARGUMENTS);
  std::exit(USAGE_STATUS);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
  std::exit(USAGE_STATUS);
}

std::optional<int> parse_int(std::string_view text, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf("usage: %s %s\n", PROGRAM, USAGE_ARGUMENTS);
      std::exit(0);
    }
    if (arg == "--version") {
      std::printf("%s %.*s\n", PROGRAM, static_cast<int>(shell::FULL_VERSION.size()), shell::FULL_VERSION.data());
      std::exit(0);
    }
    if (i + 1 >= argc) usage_error();
    const std::string_view value = argv[++i];
    auto number = [&](int low, int high) {
      const auto n = parse_int(value, low, high);
      if (!n) usage_error();
      return *n;
    };
    auto select = [&](What what, int low, int high) {
      if (o.what != What::none) usage_error();
      o.what = what;
      o.number = number(low, high);
    };
    // Slot numbers are checked after parsing, so that a number outside 1..48 gets its own message.
    if (arg == "--voice") {
      select(What::voice, -32768, 32767);
    } else if (arg == "--pattern") {
      select(What::pattern, -32768, 32767);
    } else if (arg == "--song") {
      select(What::song, -32768, 32767);
    } else if (arg == "--cycles") {
      o.cycles = number(1, MAX_PASSES);
      o.cycles_given = true;
    } else if (arg == "--data") {
      o.data = std::string(value);
    } else if (arg == "--rate") {
      o.rate = number(MIN_RATE, MAX_RATE);
    } else if (arg == "-o" || arg == "--output") {
      o.output = std::string(value);
    } else {
      usage_error();
    }
  }
  if (o.what == What::none || o.output.empty()) usage_error();
  if (o.what == What::voice && (o.cycles_given || o.data)) usage_error();
  const auto type = platform::sound_file_type(o.output);
  if (!type) usage_error();
  o.type = *type;
  return o;
}

// Reads the library with the program's own reader, parser and reports, and never writes a file.
void load_data(const Options& o) {
  const std::string path = o.data.value_or(library::DATA_FILE_NAME);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) fail("no data file " + path);
  library::parse_library(platform::read_whole_file(path), path, library::pattern_table, library::song_table);
}

// Ends the program unless slot n of the table is named.
template <typename Table>
void check_slot(const char* kind, const Table& table, int n) {
  if (n < 1 || n > Table::size())
    fail(std::string(kind) + " slot " + std::to_string(n) + " is outside 1 to " + std::to_string(Table::size()));
  if (table[n].name.empty()) fail(std::string(kind) + " slot " + std::to_string(n) + " has no name");
}

// K passes of steps 1 to the repeat marker, walked through the play list as live playback does.
void play_pattern_passes(const library::PatternRecord& pattern, int cycles, const std::function<void()>& after_step) {
  const patterns::PlayList list = patterns::build_play_list(pattern);
  for (int pass = 0; pass < cycles; ++pass) {
    int position = 1;
    do {
      patterns::sound_step(list[position], pattern.tempo);
      after_step();
      ++position;
    } while (position <= patterns::PlayList::size() && list[position] != patterns::PLAY_LIST_END);
  }
}

// The song's step list K times through: its end or its repeat entry closes one pass.
void play_song_passes(const library::SongRecord& song, int cycles, const std::function<void()>& after_step) {
  static songs::SongStepList list;
  songs::build_song_step_list(song, library::pattern_table, list);
  for (int pass = 0; pass < cycles; ++pass)
    for (int i = 1; i <= songs::SongStepList::size() && list[i] != songs::SONG_END && list[i] != songs::SONG_REPEAT; ++i)
      if (list[i] > 0) {
        patterns::sound_step(list[i], song.tempo);
        after_step();
      }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  // One machine for the whole run: it reports the data file's errors under this program's name.
  platform::OfflineMachine machine(o.rate);
  machine.machine().program_name = PROGRAM;
  if (o.what != What::voice) load_data(o);
  if (o.what == What::pattern) check_slot("pattern", library::pattern_table, o.number);
  if (o.what == What::song) check_slot("song", library::song_table, o.number);

  platform::SoundFileWriter file;
  auto cannot_write = [&](const std::string& error) {
    file.close();
    std::error_code ignored;
    std::filesystem::remove(o.output, ignored);
    std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM, o.output.c_str(), error.c_str());
    std::exit(1);
  };
  if (const std::string error = file.open(o.output, o.type, o.rate); !error.empty()) cannot_write(error);

  // Each step's samples go to the file as soon as they are rendered.
  std::vector<float> samples;
  auto flush = [&] {
    samples.clear();
    machine.render_until_now(samples);
    if (const std::string error = file.write(samples); !error.empty()) cannot_write(error);
  };
  switch (o.what) {
    case What::voice: sound::play_voice(static_cast<std::int16_t>(o.number)); break;
    case What::pattern: play_pattern_passes(library::pattern_table[o.number], o.cycles, flush); break;
    case What::song: play_song_passes(library::song_table[o.number], o.cycles, flush); break;
    case What::none: break;
  }
  flush();
  if (const std::string error = file.close(); !error.empty()) cannot_write(error);
  return 0;
}
