// The out-of-memory end: a new-handler and a terminate handler that write one prepared line.
#include "platform/files/out_of_memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace platform {
namespace {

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
