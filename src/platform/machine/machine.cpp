// The installed machine, the break request and the run-time error report.
#include "platform/machine/machine.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {
// Not owned: a Machine must outlive the Installation that points here. Null while none is
// installed.
Machine* installed = nullptr;
// Atomic because a signal handler sets it; relaxed order is enough, since no other data is handed
// over with it.
std::atomic<bool> break_pending{false};

}  // namespace

Installation::Installation(Machine& m) : previous_(installed) { installed = &m; }

Installation::~Installation() { installed = previous_; }

Machine& machine() {
  if (!installed) std::abort();
  return *installed;
}

void note_break_request() { break_pending.store(true, std::memory_order_relaxed); }

void honour_break_request() {
  // The exchange clears the flag as it reads it, so several requests before one check count as
  // one, and a lifecycle that throws leaves none pending.
  if (break_pending.exchange(false, std::memory_order_relaxed)) machine().lifecycle->break_request();
}

void before_blocking() {
  // The break comes first: when one is pending, control leaves here and nothing is presented.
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
  // Unsigned, so that bytes from 128 up stay positive and format as two hex digits.
  for (unsigned char c : text) {
    // Escaping the backslash too keeps the result unambiguous: a real ESC byte gives \x1B, while
    // those four characters typed in a name give \x5Cx1B.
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

}  // namespace platform
