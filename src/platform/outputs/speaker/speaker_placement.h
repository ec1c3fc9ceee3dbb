// When the speaker's thread sets each tone request: at its place on the timeline plus the lead, a
// voice that comes late shifted whole. Apart from the clock, so that a stall can be tried on a
// made-up one.
#pragma once

#include <cstdint>

#include "platform/engine/live_output.h"

namespace platform {

class SpeakerPlacement {
 public:
  // A wake this much behind its time is a stall (the process stopped by Ctrl+Z or a debugger, the
  // host paused), not a busy machine, whose late wakes stay far below it.
  static constexpr std::int64_t STALL_NS = 20'000'000;

  explicit SpeakerPlacement(std::int64_t lead_ns) : lead_ns_(lead_ns) {}

  // The time to set `request` at, the present being `now_ns`. A request that starts a tone from
  // silence starts a voice, which is placed whole: later than its place by as much as it comes late.
  std::int64_t due(const ToneRequest& request, std::int64_t now_ns, LiveFigures& figures);
  // The thread woke at `now_ns` for the request `due` gave, and sets it now. After a stall the rest
  // of the voice is shifted by the stall as well, so that it resumes in time instead of passing all
  // at once; below it, the tones that fell due meanwhile pass at once, keeping the voice's place.
  void woke(std::int64_t now_ns, std::uint32_t divisor, LiveFigures& figures);

 private:
  std::int64_t lead_ns_;
  bool sounding_ = false;
  std::int64_t shift_ns_ = 0;  // how much later than its place the current voice is set
  std::int64_t due_ns_ = 0;
};

}  // namespace platform
