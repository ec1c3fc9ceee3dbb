// The system services every output's audio thread uses: its priority and its CPU time.
#pragma once

#include <cstdint>

namespace platform {

// The audio threads' real-time priority, where the system grants one: below a sound server's own
// (PulseAudio's threads take 5). Above it, the server's client library now and then times a
// resumed stream milliseconds off.
inline constexpr int AUDIO_PRIORITY = 4;
// Puts the calling thread at AUDIO_PRIORITY (SCHED_FIFO); false where the system refuses.
bool make_thread_realtime(unsigned long thread);
// True when the thread runs under a real-time policy.
bool thread_is_realtime(unsigned long thread);
// The CPU time a thread has used so far, 0 where it cannot be read.
std::int64_t thread_cpu_ns(unsigned long thread);

}  // namespace platform
