// A test machine: the real screen model and speaker model, scripted keys, a virtual clock,
// a recording tone sink, and a fresh working directory for the data file.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

namespace test {

// AddressSanitizer reserves terabytes of address space, so no test can limit it under one.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMBIX_TEST_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TAMBIX_TEST_ADDRESS_SANITIZER)
inline constexpr bool ADDRESS_SANITIZER = true;
#else
inline constexpr bool ADDRESS_SANITIZER = false;
#endif

// Thrown when a key loop asks for a key that the script does not have: ends a loop under test.
struct KeysExhausted : std::runtime_error {
  KeysExhausted() : std::runtime_error("scripted keys exhausted") {}
};
struct BreakRequested : std::runtime_error {
  BreakRequested() : std::runtime_error("break request") {}
};
struct RuntimeErrorReported : std::runtime_error {
  RuntimeErrorReported(int error_code, const std::string& text)
      : std::runtime_error(text), code(error_code), report(text) {}
  int code;
  std::string report;
};
struct ProgramExited : std::runtime_error {
  explicit ProgramExited(int exit_status) : std::runtime_error("exit"), status(exit_status) {}
  int status;
};

class ScriptedKeyboard final : public platform::Keyboard {
 public:
  explicit ScriptedKeyboard(platform::Clock& clock) : clock_(clock) {}
  // A key becomes available once the timeline reaches due_ns; a blocking read of a key
  // that is not due yet moves the clock to it, as a user idling until then.
  void push(platform::KeyEvent key, std::int64_t due_ns = 0) { keys_.push_back({key, due_ns, {}}); }
  // Runs action when the program next looks for a key after those pushed before it: what a user
  // does outside the program between two keys.
  void push_action(std::function<void()> action) { keys_.push_back({{}, 0, std::move(action)}); }
  platform::KeyEvent read() override;
  bool waiting() override;
  std::size_t remaining() const { return keys_.size(); }

 private:
  struct Scripted {
    platform::KeyEvent key;
    std::int64_t due_ns;
    std::function<void()> action;  // in place of a key
  };
  void run_actions();
  platform::Clock& clock_;
  std::deque<Scripted> keys_;
};

class TestLifecycle final : public platform::Lifecycle {
 public:
  [[noreturn]] void break_request() override { throw BreakRequested(); }
  [[noreturn]] void runtime_error(int code, const std::string& report) override {
    throw RuntimeErrorReported(code, report);
  }
  [[noreturn]] void exit(int status) override { throw ProgramExited(status); }
};

class RecordingSink final : public platform::ToneSink {
 public:
  void submit(const platform::ToneRequest& request) override { requests.push_back(request); }
  std::vector<platform::ToneRequest> requests;
};

// The key event for a name: the names of read_key_name ("F1", "Up", "RETURN", "Esc", ...),
// "F5" to "F12", "Tab", "Space", "Ctrl+C", or a single character for its own code.
platform::KeyEvent key_for(std::string_view name);

class TestMachine {
 public:
  // Installs itself, fills both tables with the empty records, sets instrument_names, forgets the
  // data file any earlier test read or wrote, and moves into a fresh empty working directory. The destructor leaves and removes the directory
  // and puts back the machine installed before.
  TestMachine();
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  // Keys by name, available at once.
  void press(std::initializer_list<std::string_view> names);
  void press(std::string_view name) { press({name}); }
  // Keys by name, available once the timeline has reached at_ms (for keys during playback).
  void press_at(std::int64_t at_ms, std::string_view name);
  // Ordinary keys, one per character.
  void type(std::string_view text);
  // Runs action between the keys pressed before it and those after it.
  void then(std::function<void()> action) { keyboard.push_action(std::move(action)); }

  platform::Screen& screen() { return machine_.screen; }
  // Row r as UTF-8, all 80 cells.
  std::string row(int r) const { return machine_.screen.text_row(r); }
  // Attribute letters of row r (N, H, I, B, ?).
  std::string attrs(int r) const { return machine_.screen.attribute_row(r); }
  // length cells of row r from column c, as UTF-8.
  std::string text(int c, int r, int length) const;
  // The whole screen as 25 lines joined by '\n'.
  std::string dump() const;

  platform::VirtualClock clock;
  ScriptedKeyboard keyboard{clock};
  TestLifecycle lifecycle;
  RecordingSink sink;
  std::uint64_t time_of_day_us = 1'700'000'000'000'000ULL;
  const std::filesystem::path& directory() const { return directory_; }

 private:
  platform::Machine machine_;
  platform::Installation installed_;
  std::filesystem::path previous_directory_;
  std::filesystem::path directory_;
};

}  // namespace test
