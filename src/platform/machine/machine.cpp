// The installed machine and the break request.
#include "platform/machine/machine.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {
Machine* installed = nullptr;
std::atomic<bool> break_pending{false};
}  // namespace

void install(Machine& m) { installed = &m; }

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

void runtime_error(int code, std::string_view report) {
  machine().lifecycle->runtime_error(code, std::string(report));
  std::abort();
}

}  // namespace platform
