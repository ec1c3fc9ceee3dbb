// The JACK output: a client whose process callback, on the server's own thread, renders what each
// cycle takes, timed by the cycle times of the server's clock.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/live_output.h"

namespace platform {

class JackOutput final : public LiveOutput {
 public:
  // Joins the JACK server already running (JACK_DEFAULT_SERVER names another; none is ever
  // started); or why not, when none answers. Its port is connected to the first
  // physical playback ports. Timeline positions are CLOCK_MONOTONIC nanoseconds.
  static Opened<JackOutput> open(const OutputPorts& ports = {});
  // True when a JACK server is running for this user.
  static bool server_runs();
  ~JackOutput() override;

  // Program thread: never blocks or allocates.
  void submit(const ToneRequest& request) override;
  void settle(std::int64_t until_ns) override;
  LiveStats stats() const override;
  std::string note() const override;

  struct Impl;

 private:
  explicit JackOutput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
