// The ALSA output: the synthesiser on its own thread, paced by the sound device through alsa-lib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/engine/live_output.h"

namespace platform {


class AlsaOutput final : public LiveOutput {
 public:
  // Frames are rendered QUEUE_NS ahead of the present and heard LEAD_NS after their timeline
  // position, so the program thread may wake up to LEAD_NS - QUEUE_NS late before a voice is moved.
  // A device that takes its samples in periods longer than QUEUE_NS - PERIOD_MARGIN_NS gets a
  // longer queue and lead, fixed when it opens.
  static constexpr std::int64_t QUEUE_NS = 30'000'000;
  static constexpr std::int64_t LEAD_NS = 40'000'000;
  static constexpr std::int64_t PERIOD_MARGIN_NS = 8'000'000;
  // What is asked of the device; it may choose otherwise.
  static constexpr unsigned PERIOD_US = 10'000;
  static constexpr unsigned BUFFER_US = 40'000;
  // While the timeline rather than the device sets the pace, frames are rendered this many at a time.
  static constexpr std::int64_t CHUNK_NS = 10'000'000;
  // A wake on the clock this much after its time counts as late (stats only).
  static constexpr std::int64_t WAKE_LATE_NS = 10'000'000;

  // Opens the "default" device, or the one named by the environment variable TAMBIX_AUDIO_DEVICE;
  // nullptr when none can be opened (the program then runs silently).
  // Timeline positions are CLOCK_MONOTONIC nanoseconds.
  static std::unique_ptr<AlsaOutput> open();
  // The device open() opens.
  static std::string device_name();
  static std::unique_ptr<AlsaOutput> open(const std::string& device);
  ~AlsaOutput() override;

  // Program thread: never blocks or allocates. A request to a stopped stream wakes the audio thread.
  void submit(const ToneRequest& request) override;
  void settle(std::int64_t until_ns) override;

  // Safe from any thread while the audio runs.
  LiveStats stats() const override;
  // The last message alsa-lib reported (it is kept off the screen), for a diagnostic.
  static std::string last_alsa_message();

  struct Impl;

 private:
  explicit AlsaOutput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
