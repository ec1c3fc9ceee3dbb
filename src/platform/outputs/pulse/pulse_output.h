// The PulseAudio output: a playback stream on libpulse's threaded main loop, whose write callback
// renders exactly what the server asks for, timed by the server's own timing reports.
#pragma once

#include <memory>
#include <string>

#include "platform/engine/live_output.h"

namespace platform {

class PulseOutput final : public LiveOutput {
 public:
  // The stream's whole latency asked of the server (its target length, with the sink's latency
  // adjusted to it): what the ALSA output asks of a device. TAMBIX_AUDIO_LATENCY_MS asks for more:
  // half of the lead asked for.
  static constexpr int WANTED_BUFFER_MS = 40;
  // How often timing reports are asked for while playing; once more after every start.
  static constexpr std::int64_t TIMING_EVERY_NS = 200'000'000;

  // Connects to the PulseAudio server (PULSE_SERVER names another; none is ever spawned); or says
  // why not, when none answers or the stream cannot start. Timeline positions are CLOCK_MONOTONIC
  // nanoseconds.
  static Opened<PulseOutput> open();
  // True when a PulseAudio server answers; `name` then holds the name it gives itself (PipeWire's
  // pipewire-pulse says "PulseAudio (on PipeWire ...)").
  static bool server_answers(std::string* name = nullptr);
  ~PulseOutput() override;

  // Program thread: never blocks or allocates; a request to a corked stream wakes it.
  void submit(const ToneRequest& request) override;
  void settle(std::int64_t until_ns) override;
  LiveStats stats() const override;
  std::string note() const override;

  struct Impl;

 private:
  explicit PulseOutput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
