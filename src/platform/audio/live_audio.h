// Live sound: the synthesiser on its own thread, paced by the sound device through alsa-lib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/live_engine.h"
#include "platform/machine/speaker.h"

namespace platform {

struct LiveAudioStats {
  std::string device;
  int sample_rate = 0;
  bool float_samples = false;  // FLOAT_LE, else S16_LE
  std::uint32_t period_frames = 0;
  std::uint32_t buffer_frames = 0;
  std::int64_t queue_ns = 0;  // how far ahead of the present frames are rendered
  std::int64_t lead_ns = 0;   // timeline to sound
  std::int64_t origin_ns = 0;  // the synthesiser counts its samples from here
  std::uint64_t frames_written = 0;
  std::uint64_t underruns = 0;
  std::uint64_t device_errors = 0;  // writes or reports that failed for another reason
  int last_error = 0;               // the latest of them (a negative errno)
  std::uint64_t wakes = 0;          // times the audio thread woke
  std::uint64_t starts = 0;         // the stream started: at the first sound, after idle, after an underrun
  std::uint64_t idle_stops = 0;     // the stream stopped for want of sound
  bool running = false;             // the stream is running now
  std::uint64_t delay_reports = 0;  // device delays fed to the clock estimate
  double rate_error_ppm = 0;        // the device's clock against the monotonic one
  std::uint64_t clock_jumps = 0;    // reports that moved the estimate at once
  bool realtime = false;            // the audio thread was granted real-time priority
  std::int64_t thread_cpu_ns = 0;   // CPU time used by the audio thread so far
  // Waits on the clock that ended late: the system let the thread run only this long after its time.
  std::int64_t wake_late_max_ns = 0;
  std::uint64_t wakes_late = 0;  // more than WAKE_LATE_NS late
  LiveEngineStats engine;
};

class LiveAudio : public ToneSink {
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
  static std::unique_ptr<LiveAudio> open();
  static std::unique_ptr<LiveAudio> open(const std::string& device);
  ~LiveAudio() override;

  // Program thread: never blocks or allocates. A request to a stopped stream wakes the audio thread.
  void submit(const ToneRequest& request) override;
  void settle(std::int64_t until_ns) override;

  // Safe from any thread while the audio runs.
  LiveAudioStats stats() const;
  // The last message alsa-lib reported (it is kept off the screen), for a diagnostic.
  static std::string last_alsa_message();

  struct Impl;

 private:
  explicit LiveAudio(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
