// The system services every output's audio thread uses: its priority, its CPU time, the thread.
#include "platform/outputs/audio_thread.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/machine/monotonic.h"

namespace platform {

// Runs an output's turns on a thread of its own and lets other threads wake it through an eventfd.
// start() launches a loop that checks stopping() between turns, and stop() sets that flag, writes
// the eventfd and joins. The free functions set and read the scheduling and CPU time of a given
// pthread handle.
bool make_thread_realtime(unsigned long thread) {
  sched_param param{};
  param.sched_priority = AUDIO_PRIORITY;
  return pthread_setschedparam(static_cast<pthread_t>(thread), SCHED_FIFO, &param) == 0;
}

bool thread_is_realtime(unsigned long thread) {
  sched_param param{};
  int policy = SCHED_OTHER;
  if (pthread_getschedparam(static_cast<pthread_t>(thread), &policy, &param) != 0) return false;
  // The kernel may report the reset-on-fork flag ORed into the policy, and with it left in neither
  // comparison below would match.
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

AudioThread::AudioThread() : wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

AudioThread::~AudioThread() {
  // The thread is joined before the descriptor closes, since it may still be polling it.
  stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void AudioThread::start(const char* name, Timers timers, std::function<void()> turn) {
  sigset_t all, previous;
  sigfillset(&all);
  // A new thread inherits its creator's signal mask, so everything is blocked before the thread
  // exists and the caller's mask is put back after.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  thread_ = std::thread([this, timers, turn = std::move(turn)] {
    // A real-time thread gets no slack anyway.
    if (timers == Timers::PRECISE) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    while (!stopping()) turn();
  });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_setname_np(thread_.native_handle(), name);
}

bool AudioThread::make_realtime() { return make_thread_realtime(thread_.native_handle()); }

void AudioThread::stop() {
  if (!thread_.joinable()) return;
  // Set before the wake, so that a thread roused by it finds stopping() true. The eventfd stays
  // readable until read, so a wake sent before the poll still ends it.
  stopping_.store(true, std::memory_order_release);
  wake();
  thread_.join();
}

std::int64_t AudioThread::cpu_ns() const {
  return thread_cpu_ns(const_cast<std::thread&>(thread_).native_handle());
}

void AudioThread::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void AudioThread::clear_wake() {
  // One read takes the whole count back to zero, so several wakes merge into one; with none
  // pending the non-blocking read returns at once.
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
}

void AudioThread::wait_for_wake() {
  pollfd fd{wake_fd_, POLLIN, 0};
  while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
