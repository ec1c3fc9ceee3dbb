// The installed machine, the break request and the run-time error report.
#include "platform/machine/machine.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace platform {
namespace {
Machine* installed = nullptr;
std::atomic<bool> break_pending{false};

// The out-of-memory end's line, made before memory can run out.
char out_of_memory_line[128];
std::size_t out_of_memory_length = 0;
void (*out_of_memory_restore)() = nullptr;
std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void on_terminate() {
  bool memory = false;
  if (std::current_exception()) {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      memory = true;
    } catch (...) {
    }
  }
  if (memory) out_of_memory();
  if (previous_terminate) previous_terminate();
  std::abort();
}
}  // namespace

Installation::Installation(Machine& m) : previous_(installed) { installed = &m; }

Installation::~Installation() { installed = previous_; }

Machine& machine() {
  if (!installed) std::abort();
  return *installed;
}

void note_break_request() { break_pending.store(true, std::memory_order_relaxed); }

void honour_break_request() {
  if (break_pending.exchange(false, std::memory_order_relaxed)) machine().lifecycle->break_request();
}

void before_blocking() {
  honour_break_request();
  Machine& m = machine();
  if (m.display) m.display->present(m.screen);
}

void wait_ms(std::uint16_t ms) {
  before_blocking();
  machine().clock->wait_ms(ms);
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= ' ' && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string error_report(std::string_view program, ErrorCode code, std::string_view operation,
                         std::string_view file, std::string_view reason) {
  return std::string(program) + ": error " + std::to_string(code) + ": " + std::string(operation) + " " +
         printable(file) + ": " + std::string(reason);
}

void runtime_error(ErrorCode code, std::string_view operation, std::string_view file, std::string_view reason) {
  Machine& m = machine();
  m.lifecycle->runtime_error(code, error_report(m.program_name, code, operation, file, reason));
  std::abort();
}

void end_on_out_of_memory(const char* program, void (*restore)()) {
  const int n = std::snprintf(out_of_memory_line, sizeof out_of_memory_line, "%s: out of memory\n", program);
  out_of_memory_length = n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof out_of_memory_line - 1) : 0;
  out_of_memory_restore = restore;
  // A failed operator new ends here at once: throwing std::bad_alloc needs memory too, and libstdc++
  // calls std::terminate without the exception when it has none left.
  std::set_new_handler(out_of_memory);
  const std::terminate_handler before = std::set_terminate(on_terminate);
  if (before != on_terminate) previous_terminate = before;
}

void out_of_memory() {
  if (out_of_memory_restore) out_of_memory_restore();
  if (out_of_memory_length > 0) {
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, out_of_memory_line, out_of_memory_length);
  }
  _exit(STATUS_OUT_OF_MEMORY);
}

}  // namespace platform
