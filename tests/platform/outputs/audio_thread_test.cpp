// The thread of the outputs that run their own: turns until stopped, no signals, a sleep that only
// a request or the stop ends, and a wakeup that a wait on the device sees as well.
#include "platform/outputs/audio_thread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>

namespace {

using platform::AudioThread;

// The thread turns: each turn takes one job if there is one, else sleeps until woken.
struct Jobs {
  AudioThread thread;
  std::atomic<int> waiting{0};
  std::atomic<int> done{0};
  std::atomic<int> sleeps{0};

  void turn() {
    if (waiting.load() == 0) {
      thread.sleep_until_woken([this] { return waiting.load() > 0; });
      sleeps.fetch_add(1);
      return;
    }
    waiting.fetch_sub(1);
    done.fetch_add(1);
    done.notify_all();
  }
  void submit() {
    waiting.fetch_add(1);
    thread.wake_if_asleep();
  }
  void wait_done(int n) {
    for (int d = done.load(); d < n; d = done.load()) done.wait(d);
  }
};

TEST(AudioThread, SleepsUntilARequestAndStopsFromASleep) {
  Jobs jobs;
  ASSERT_TRUE(jobs.thread.ok());
  jobs.thread.start("tambix-test", AudioThread::Timers::ORDINARY, [&jobs] { jobs.turn(); });
  for (int i = 1; i <= 200; ++i) {
    jobs.submit();
    jobs.wait_done(i);  // would hang if a request could slip past a thread going to sleep
  }
  // Asleep with nothing to do: the stop alone ends it.
  jobs.thread.stop();
  EXPECT_TRUE(jobs.thread.stopping());
  EXPECT_EQ(jobs.done.load(), 200);
  jobs.thread.stop();  // a second stop is nothing
}

TEST(AudioThread, TakesNoSignalsAndItsWaitsOnTheDeviceEndAtTheStop) {
  AudioThread thread;
  ASSERT_TRUE(thread.ok());
  std::atomic<bool> all_blocked{false};
  std::atomic<int> woken{0};
  std::atomic<bool> waiting{false};
  thread.start("tambix-test", AudioThread::Timers::PRECISE, [&] {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    all_blocked.store(sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                      sigismember(&mask, SIGPIPE) == 1);
    // As the ALSA thread waits on its device and the wakeup together: here on the wakeup alone.
    pollfd fd{thread.wake_fd(), POLLIN, 0};
    waiting.store(true);
    waiting.notify_all();
    if (poll(&fd, 1, -1) == 1) {
      thread.clear_wake();
      woken.fetch_add(1);
    }
  });
  waiting.wait(false);
  thread.stop();
  EXPECT_TRUE(all_blocked.load());
  EXPECT_EQ(woken.load(), 1);
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0);  // the starting thread's own mask is left as it was
}

}  // namespace
