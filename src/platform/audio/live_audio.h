// Live sound: the synthesiser on its own thread, playing through alsa-lib's "default" device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/machine/speaker.h"

namespace platform {

// The audio thread's view of CLOCK_MONOTONIC. Production reads and sleeps on the real clock; a test
// substitutes one that it steps by hand, so what reaches the device is exact and repeatable.
class AudioTimer {
 public:
  virtual ~AudioTimer() = default;
  virtual std::int64_t now_ns() = 0;
  virtual void sleep_until(std::int64_t deadline_ns) = 0;
  // Called once the thread has been asked to stop, so that a sleep in progress ends soon.
  virtual void interrupt() {}
};

struct LiveAudioOptions {
  std::string device = "default";
  AudioTimer* timer = nullptr;  // nullptr: the real monotonic clock
};

struct LiveAudioStats {
  std::string device;
  int sample_rate = 0;
  bool float_samples = false;  // FLOAT_LE, else S16_LE
  std::uint32_t period_frames = 0;
  std::uint32_t buffer_frames = 0;
  std::uint32_t prefill_frames = 0;  // silence written ahead: the device queue kept after each write
  std::int64_t origin_ns = 0;        // timeline position of the first synthesised sample
  std::int64_t lead_ns = 0;          // timeline to sound: render lag + device queue
  std::uint64_t frames_written = 0;  // prefill and corrections included
  std::uint64_t underruns = 0;
  std::uint64_t ring_overflows = 0;  // requests dropped because the ring was full
  std::uint64_t late_requests = 0;   // requests that arrived after their time had been rendered
  std::uint64_t dropped_samples = 0;   // drift corrections: one silent sample left out
  std::uint64_t repeated_samples = 0;  // drift corrections: one silent sample played twice
  std::uint64_t discarded_frames = 0;  // late audio thrown away after an underrun or a full device
  std::uint64_t device_errors = 0;     // writes that failed for another reason
  std::int64_t thread_cpu_ns = 0;      // CPU time used by the audio thread so far
  double queue_frames = 0;             // the device's delay, smoothed
  double queue_baseline_frames = 0;    // the delay the drift correction holds it at
};

// Holds the device's queue at the length it settled at after the start, against the slow drift
// between the sound card's clock and CLOCK_MONOTONIC: when the smoothed queue strays more than a
// millisecond from that baseline, one sample is dropped (card slower) or repeated (card faster)
// inside a run of silence, at most ten times a second. A queue that jumps by more than two
// milliseconds is the device changing its own latency, not drift: the baseline is measured anew.
class DriftCorrector {
 public:
  explicit DriftCorrector(int sample_rate) : sample_rate_(sample_rate) {}
  // Once per wake, after the writes: the device's delay in frames.
  void measure(std::int64_t delay_frames);
  // Corrects a block about to be written when a correction is due and the block has a run of
  // silence; returns its new length (frames - 1, frames or frames + 1). The block must have room
  // for one more sample.
  std::size_t correct(float* block, std::size_t frames);
  // The stream stalled or restarted: the queue settles anew, so its baseline is measured again.
  void restart() {
    measurements_ = 0;
    baseline_sum_ = 0;
  }
  double average() const { return average_; }
  double baseline() const { return baseline_; }
  std::uint64_t dropped() const { return dropped_; }
  std::uint64_t repeated() const { return repeated_; }

 private:
  int sample_rate_;
  std::uint64_t measurements_ = 0;
  double baseline_sum_ = 0;
  double baseline_ = 0;
  double average_ = 0;
  std::uint64_t last_correction_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t repeated_ = 0;
};

class LiveAudio : public ToneSink {
 public:
  // The thread wakes every WAKE_NS and renders the timeline up to RENDER_LAG_NS before now, so every
  // request has RENDER_LAG_NS to arrive (the program issues them on time or early); the device then
  // holds QUEUE_NS of samples after each write. What is heard trails the timeline by LEAD_NS.
  static constexpr std::int64_t WAKE_NS = 5'000'000;
  static constexpr std::int64_t RENDER_LAG_NS = 10'000'000;
  static constexpr std::int64_t QUEUE_NS = 10'000'000;
  static constexpr std::int64_t LEAD_NS = RENDER_LAG_NS + QUEUE_NS;
  // About two seconds of the densest request runs (one per REQUEST_LENGTH_NS); 1 MiB.
  static constexpr std::size_t RING_CAPACITY = 65536;

  // Opens the "default" device, or the one named by the environment variable TAMBIX_AUDIO_DEVICE;
  // nullptr when none can be opened (the program then runs silently).
  // Timeline positions are CLOCK_MONOTONIC nanoseconds.
  static std::unique_ptr<LiveAudio> open();
  static std::unique_ptr<LiveAudio> open(const LiveAudioOptions& options);
  ~LiveAudio() override;

  // Program thread: queues the request for the audio thread. Never blocks or allocates; when the
  // ring is full the request is dropped and counted.
  void submit(const ToneRequest& request) override;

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
