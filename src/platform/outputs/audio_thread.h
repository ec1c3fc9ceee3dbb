// The system services every output's audio thread uses: its priority and its CPU time, and the
// thread itself for the outputs that run their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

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

// The thread of an output that runs its own (ALSA, the speaker), as a sound server runs its
// callbacks: one turn after another until the output closes. It takes no signals: they belong to
// the program thread, whose sleeps they interrupt. With nothing to play it sleeps with no wakeup at
// all until the program submits a request.
class AudioThread {
 public:
  // The least slack the kernel may add to each of the thread's sleeps (PRECISE), or its own.
  enum class Timers { ORDINARY, PRECISE };

  AudioThread();
  ~AudioThread();  // stop()
  AudioThread(const AudioThread&) = delete;
  AudioThread& operator=(const AudioThread&) = delete;

  // False when the wakeup could not be made.
  bool ok() const { return wake_fd_ >= 0; }
  // Runs turn() over and over on a thread named `name`, until stop().
  void start(const char* name, Timers timers, std::function<void()> turn);
  // Real-time priority where the system grants it.
  bool make_realtime();
  // Ends the thread: any wait on wake_fd() ends at once, a turn finishes, and the thread is joined.
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  void stop();
  std::int64_t cpu_ns() const;

  // The thread: sleeps until wake_if_asleep() or stop(), unless has_work() already. It is marked
  // asleep before has_work() is asked, so that a request cannot come between unseen.
  template <typename HasWork>
  void sleep_until_woken(HasWork has_work) {
    asleep_.store(true, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!has_work() && !stopping()) wait_for_wake();
    clear_wake();
    asleep_.store(false, std::memory_order_relaxed);
  }
  // Program thread, after each request: wakes the thread if it sleeps for want of one.
  void wake_if_asleep() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (asleep_.load(std::memory_order_relaxed) && asleep_.exchange(false)) wake();
  }
  // Readable once the thread is woken or stopped: a thread that waits on more (a device) waits on
  // this too, and clears it when it finds it readable.
  int wake_fd() const { return wake_fd_; }
  void clear_wake();

 private:
  void wake();
  void wait_for_wake();

  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> asleep_{false};
  std::thread thread_;
};

}  // namespace platform
