// The live output that outlasts its server: the keeper's thread sleeps until the output that plays
// goes away, ends it (a JACK client must be closed before another opens), then tries to open
// another every retry_ns; the program thread takes the new one up between voices. No open and no
// close ever runs on the program thread.
#include "platform/outputs/reconnect/reconnecting_output.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace platform {

ReconnectingOutput::ReconnectingOutput(std::unique_ptr<LiveOutput> first, Opener reopen, void (*changed)(),
                                       std::int64_t retry_ns)
    : reopen_(std::move(reopen)), changed_(changed), retry_ns_(retry_ns), current_(std::move(first)) {
  sem_init(&wake_, 0, 0);
  current_name_ = current_->stats().output;
  live_.store(current_.get());
  current_->watch_gone(this);
  // The thread takes no signals, nor do the outputs' threads it starts: they belong to the program
  // thread, whose sleeps they interrupt.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  keeper_ = std::thread([this] { keep(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_setname_np(keeper_.native_handle(), "tambix-keeper");
}

ReconnectingOutput::~ReconnectingOutput() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake();
  keeper_.join();
  live_.store(nullptr);
  for (auto* output : {&ready_, &current_}) {
    if (*output) (*output)->watch_gone(nullptr);
    output->reset();
  }
  sem_destroy(&wake_);
}

void ReconnectingOutput::submit(const ToneRequest& request) {
  if (request.divisor != 0 && !sounding_) take_over();
  sounding_ = request.divisor != 0;
  busy_.store(true);
  if (LiveOutput* output = live_.load(); output && !output->gone()) output->submit(request);
  busy_.store(false, std::memory_order_release);
}

void ReconnectingOutput::settle(std::int64_t until_ns) {
  if (!sounding_) take_over();
  busy_.store(true);
  if (LiveOutput* output = live_.load()) output->settle(until_ns);
  busy_.store(false, std::memory_order_release);
}

void ReconnectingOutput::take_over() {
  if (!ready_waiting_.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  // The keeper opens one only once it has ended the one before.
  if (!ready_ || current_) return;
  current_ = std::move(ready_);
  current_name_ = std::move(ready_name_);
  ready_waiting_.store(false);
  live_.store(current_.get());
  reconnections_.fetch_add(1);
}

LiveStats ReconnectingOutput::stats() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  LiveStats s = current_ ? current_->stats() : last_stats_;
  s.reconnections = reconnections_.load();
  return s;
}

ReconnectingOutput::State ReconnectingOutput::state() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  State s;
  s.missing = (!current_ || current_->gone()) && !ready_;
  // An output that has gone but is not yet taken away is the one lost.
  s.lost = current_ && current_->gone() ? current_name_ : lost_name_;
  s.output = ready_ ? ready_name_ : current_name_;
  s.reconnections = reconnections_.load();
  return s;
}

std::string ReconnectingOutput::note() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (losses_ == 0) return current_ ? current_->note() : std::string();
  std::string line = lost_note_.empty() ? "the output " + lost_name_ + " went away" : lost_note_;
  if (losses_ > 1) line += " (the last of " + std::to_string(losses_) + " times)";
  if ((!current_ || current_->gone()) && !ready_) {
    line += ": Tambix played on silently";
    if (!last_why_.empty()) line += " (the last try: " + last_why_ + ")";
    return line;
  }
  line += "; Tambix played again through " + (ready_ ? ready_name_ : current_name_);
  if (current_) {
    if (const std::string more = current_->note(); !more.empty()) line += "; " + more;
  }
  return line;
}

void ReconnectingOutput::output_gone() {
  wake();
  tell_changed();
}

void ReconnectingOutput::wake() { sem_post(&wake_); }

void ReconnectingOutput::tell_changed() {
  if (changed_) changed_();
}

void ReconnectingOutput::end_lost() {
  std::unique_ptr<LiveOutput> lost;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!current_ || !current_->gone()) return;
    live_.store(nullptr);
    ++losses_;
    lost_name_ = current_name_;
    lost_note_ = current_->note();
    last_stats_ = current_->stats();
    lost = std::move(current_);
  }
  // A call that took it before it was taken away is soon over: the program thread never blocks
  // there (unless the whole process is stopped, which this waits out without spinning).
  while (busy_.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  lost->watch_gone(nullptr);
  lost.reset();
}

void ReconnectingOutput::keep() {
  for (;;) {
    end_lost();
    std::unique_ptr<LiveOutput> ready_gone;
    bool open_one = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      if (ready_ && ready_->gone()) {
        ready_gone = std::move(ready_);
        ready_name_.clear();
        ready_waiting_.store(false);
      }
      open_one = !current_ && !ready_;
    }
    if (ready_gone) {
      ready_gone->watch_gone(nullptr);
      ready_gone.reset();
      tell_changed();
    }
    if (!open_one) {
      while (sem_wait(&wake_) != 0 && errno == EINTR) {
      }
      continue;
    }

    Opened<LiveOutput> opened = reopen_();
    if (opened) {
      const std::string name = opened.output->stats().output;
      opened.output->watch_gone(this);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ready_ = std::move(opened.output);
        ready_name_ = name;
        ready_waiting_.store(true, std::memory_order_release);
      }
      tell_changed();
      continue;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      last_why_ = opened.why;
    }
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const std::int64_t ns = static_cast<std::int64_t>(until.tv_nsec) + retry_ns_;
    until.tv_sec += static_cast<time_t>(ns / NS_PER_S);
    until.tv_nsec = static_cast<long>(ns % NS_PER_S);
    while (sem_clockwait(&wake_, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
    }
  }
}

}  // namespace platform
