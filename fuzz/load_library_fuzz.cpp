// libFuzzer target: load_library on arbitrary bytes as TAMBIX.DAT, then the saved form must read back alike.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "library/data_file.h"
#include "library/load/load.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace {

struct Ended {};

// The run-time error report of a malformed number ends one input, not the fuzzer.
class ThrowingLifecycle final : public platform::Lifecycle {
 public:
  [[noreturn]] void break_request() override { throw Ended{}; }
  [[noreturn]] void runtime_error(int, const std::string&) override { throw Ended{}; }
  [[noreturn]] void exit(int) override { throw Ended{}; }
};

// Loading a present file never reads a key.
class NoKeyboard final : public platform::Keyboard {
 public:
  platform::KeyEvent read() override { std::abort(); }
  bool waiting() override { return false; }
};

std::filesystem::path work_directory;

void remove_work_directory() {
  std::error_code ignored;
  std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
  std::filesystem::remove_all(work_directory, ignored);
}

// Installed for the whole run.
void install_fuzz_machine() {
  static platform::VirtualClock clock;
  static NoKeyboard keyboard;
  static ThrowingLifecycle lifecycle;
  static platform::Machine machine(keyboard, clock, lifecycle);
  static const platform::Installation installed(machine);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  install_fuzz_machine();
  work_directory = std::filesystem::temp_directory_path() /
                   ("tambix-fuzz-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(work_directory);
  std::filesystem::current_path(work_directory);
  std::atexit(remove_work_directory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(library::DATA_FILE_NAME, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static library::PatternTable patterns;
  static library::SongTable songs;
  try {
    library::load_library(patterns, songs);
  } catch (const Ended&) {
    return 0;
  }
  // Every value lies in its range, and saving then loading gives back the same tables.
  for (const auto& p : patterns) {
    if (p.repeat_marker < 1 || p.repeat_marker > library::STEPS_PER_PATTERN) std::abort();
    if (p.tempo < library::MIN_TEMPO || p.tempo > library::MAX_TEMPO) std::abort();
    for (auto step : p.steps)
      if (step < 1 || step > library::INSTRUMENT_COUNT) std::abort();
  }
  // Named slots run from slot 1 without a gap; a repeat switch is "On" or "Off".
  auto packed = [](const auto& table) {
    bool gap = false;
    for (const auto& record : table) {
      if (record.name.empty()) gap = true;
      else if (gap) return false;
    }
    return true;
  };
  if (!packed(patterns) || !packed(songs)) std::abort();
  for (const auto& s : songs)
    if (!(s.repeat_switch == "On") && !(s.repeat_switch == "Off")) std::abort();
  for (const auto& s : songs)
    for (const auto& m : s.modules)
      if (m.cycles < 0 || m.cycles > library::MAX_CYCLES || m.pattern_number < (m.in_use() ? 1 : 0) ||
          m.pattern_number > library::MAX_PATTERNS)
        std::abort();
  static library::PatternTable patterns_again;
  static library::SongTable songs_again;
  try {
    library::parse_library(library::format_library(patterns, songs), library::DATA_FILE_NAME, patterns_again,
                           songs_again);
  } catch (const Ended&) {
    std::abort();
  }
  if (!(patterns_again == patterns) || !(songs_again == songs)) std::abort();
  return 0;
}
