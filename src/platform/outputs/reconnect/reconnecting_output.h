// The live output that outlasts its server: when the output it plays through goes away, a thread of
// its own opens another, and the program thread takes it up between two voices.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/live_output.h"

namespace platform {

class ReconnectingOutput final : public LiveOutput, private GoneListener {
 public:
  // How long it waits between two tries to open an output while it has none.
  static constexpr std::int64_t RETRY_NS = 250'000'000;

  // Opens the output that takes over (the same one again, or another); called on the thread of
  // this output's own, never on the program thread.
  using Opener = std::function<Opened<LiveOutput>()>;
  // What the screens may say of the sound.
  struct State {
    bool missing = false;        // it has no output that plays
    std::string lost;            // the output that went away last, as its figures name it, or empty
    std::string output;          // the output that plays (or takes over at the next voice)
    std::int64_t reconnections = 0;
  };

  // `first` plays until it goes; then `reopen` is tried every retry_ns until an output opens.
  // `changed`, when given, is called whenever the state may have changed: from any thread, as a
  // signal handler would be (it must only set a flag or write to a pipe).
  ReconnectingOutput(std::unique_ptr<LiveOutput> first, Opener reopen, void (*changed)() = nullptr,
                     std::int64_t retry_ns = RETRY_NS);
  ~ReconnectingOutput() override;
  ReconnectingOutput(const ReconnectingOutput&) = delete;
  ReconnectingOutput& operator=(const ReconnectingOutput&) = delete;

  // Program thread: to the output that plays; dropped while there is none. An output that has
  // opened meanwhile takes over where a voice begins, or at a settle between voices, so that no
  // voice is cut in two. Neither blocks: the lock they may take is held only for moments.
  void submit(const ToneRequest& request) override;
  void settle(std::int64_t until_ns) override;

  // Any thread.
  LiveStats stats() const override;
  std::string note() const override;
  State state() const;

 private:
  void output_gone() override;
  // The program thread, between voices: the output opened meanwhile takes over.
  void take_over();
  // The keeper's thread: ends the output that has gone and opens another.
  void keep();
  // The keeper's thread: the output that went away, taken from the program thread and ended.
  void end_lost();
  void wake();
  void tell_changed();

  Opener reopen_;
  void (*changed_)();
  std::int64_t retry_ns_;

  // Program thread.
  bool sounding_ = false;  // the last request submitted left the speaker sounding

  // What the program thread plays to: the output, or nullptr while there is none. It marks each
  // call in busy_, and the keeper ends an output only once it has taken it from live_ and found no
  // call under way.
  std::atomic<LiveOutput*> live_{nullptr};
  std::atomic<bool> busy_{false};

  mutable std::mutex mutex_;
  std::unique_ptr<LiveOutput> current_;  // what live_ points to, when it points to one
  std::unique_ptr<LiveOutput> ready_;    // opened, waiting for the program thread to take it up
  std::atomic<bool> ready_waiting_{false};
  std::string current_name_, ready_name_;
  LiveStats last_stats_;               // of the output that went away, while there is none
  std::string lost_name_, lost_note_;  // the last output that went away, and its word for the user
  std::string last_why_;               // why the last try opened nothing
  std::int64_t losses_ = 0;
  std::atomic<std::int64_t> reconnections_{0};
  bool stopping_ = false;

  sem_t wake_;  // posted by the outputs' threads (async-signal-safe), and at the end
  std::thread keeper_;
};

}  // namespace platform
