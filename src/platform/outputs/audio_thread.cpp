// The system services every output's audio thread uses: its priority and its CPU time.
#include "platform/outputs/audio_thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include "platform/machine/monotonic.h"

namespace platform {

bool make_thread_realtime(unsigned long thread) {
  sched_param param{};
  param.sched_priority = AUDIO_PRIORITY;
  return pthread_setschedparam(static_cast<pthread_t>(thread), SCHED_FIFO, &param) == 0;
}

bool thread_is_realtime(unsigned long thread) {
  sched_param param{};
  int policy = SCHED_OTHER;
  if (pthread_getschedparam(static_cast<pthread_t>(thread), &policy, &param) != 0) return false;
  policy &= ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

std::int64_t thread_cpu_ns(unsigned long thread) {
  clockid_t cpu_clock{};
  timespec ts{};
  if (pthread_getcpuclockid(static_cast<pthread_t>(thread), &cpu_clock) != 0 || clock_gettime(cpu_clock, &ts) != 0)
    return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

}  // namespace platform
