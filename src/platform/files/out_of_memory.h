// The end of a process that finds no memory: one line and a status, never an abort.
#pragma once

namespace platform {

// From now on an allocation that fails (operator new, in any thread, or a std::bad_alloc that nothing
// catches) ends the process with the one line "PROGRAM: out of memory" on stderr and status 1, after
// restore (the terminal put back, a new file removed; it must not allocate). Nothing is unwound.
// Any other uncaught exception still aborts.
void end_on_out_of_memory(const char* program, void (*restore)() = nullptr);
// That end, at once.
[[noreturn]] void out_of_memory();
inline constexpr int STATUS_OUT_OF_MEMORY = 1;

}  // namespace platform
