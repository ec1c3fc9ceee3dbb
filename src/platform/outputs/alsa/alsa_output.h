// The ALSA output: the synthesiser on its own thread, paced by the sound device through alsa-lib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/live_output.h"

namespace platform {


class AlsaOutput final : public LiveOutput {
 public:
  // The device is asked for AlsaStream's period and buffer, or a buffer as long as the lead that
  // TAMBIX_AUDIO_LATENCY_MS asks for; its buffer is kept full, and the lead is what it then holds
  // plus PROGRAM_SLACK_NS (AlsaStream says how).
  // A wake on the clock this much after its time counts as late (stats only).
  static constexpr std::int64_t WAKE_LATE_NS = 10'000'000;

  // Opens the "default" device, or the one named by the environment variable TAMBIX_AUDIO_DEVICE;
  // or says why it did not open, with the last message alsa-lib reported (which is kept off the
  // screen). Timeline positions are CLOCK_MONOTONIC nanoseconds.
  static Opened<AlsaOutput> open();
  static Opened<AlsaOutput> open(const std::string& device);
  ~AlsaOutput() override;

  // Program thread: never blocks or allocates. A request to a stopped stream wakes the audio thread.
  void submit(const ToneRequest& request) override;
  void settle(std::int64_t until_ns) override;

  // Safe from any thread while the audio runs.
  LiveStats stats() const override;
  struct Impl;

 private:
  explicit AlsaOutput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
