// The speaker output: every tone request set on the PC speaker or beeper itself, at its place on
// the timeline plus a small constant lead, from a real-time thread that sleeps to each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/live_output.h"
#include "platform/outputs/speaker/speaker_device.h"

namespace platform {

class SpeakerOutput final : public LiveOutput {
 public:
  // Timeline to speaker: a voice's requests are stamped from where the program thread should have
  // woken, so it may wake up to this late (as with the sound cards) before the voice is shifted.
  static constexpr std::int64_t LEAD_NS = PROGRAM_SLACK_NS;
  // A wake this much after its time counts as late (stats only).
  static constexpr std::int64_t WAKE_LATE_NS = 100'000;
  // The longest sleep in one piece, so that closing never waits longer for the thread.
  static constexpr std::int64_t SLEEP_SLICE_NS = 50'000'000;
  // More than the longest voice (the Drip's 1801 requests) and the start of the next.
  static constexpr std::size_t QUEUE_CAPACITY = 8192;

  // The device that TAMBIX_SPEAKER_DEVICE names, else the first event device that takes SND_TONE,
  // else KIOCSOUND on the terminal; or why not, when none may be opened. Timeline
  // positions are CLOCK_MONOTONIC nanoseconds. One at a time.
  static Opened<SpeakerOutput> open();
  static Opened<SpeakerOutput> open(const SpeakerSearch& search);
  // Drops what is still queued and leaves the speaker silent.
  ~SpeakerOutput() override;

  // Program thread: never blocks or allocates.
  void submit(const ToneRequest& request) override;
  LiveStats stats() const override;
  std::string note() const override;

  // Silences the open speaker at once and keeps it silent while held (what falls due meanwhile is
  // dropped). From any thread, and from a signal handler: before the process stops or dies.
  static void hold(bool held);

  struct Impl;

 private:
  explicit SpeakerOutput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
