// The PipeWire output: a playback stream whose process callback, on the graph's own thread,
// renders what each cycle takes, timed by the stream's own report of the graph's clock.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/live_output.h"

namespace platform {

class PipewireOutput final : public LiveOutput {
 public:
  // What the stream asks of the graph: its default quantum, so that it never drags the graph to
  // smaller blocks (and more wakeups) than the graph would run at by itself.
  static constexpr int WANTED_QUANTUM = 1024;

  // Connects to the PipeWire daemon; or why not, when none answers or the stream
  // cannot start. Timeline positions are CLOCK_MONOTONIC nanoseconds.
  static Opened<PipewireOutput> open(const OutputPorts& ports = {});
  // True when a PipeWire daemon answers on this user's socket.
  static bool daemon_answers();
  ~PipewireOutput() override;

  // Program thread: never blocks or allocates; a request to an inactive stream wakes it.
  void submit(const ToneRequest& request) override;
  void settle(std::int64_t until_ns) override;
  LiveStats stats() const override;
  std::string note() const override;

  struct Impl;

 private:
  explicit PipewireOutput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
