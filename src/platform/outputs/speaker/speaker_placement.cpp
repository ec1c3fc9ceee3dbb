// A voice is shifted whole when it comes late, and again by a stall that cuts it.
#include "platform/outputs/speaker/speaker_placement.h"

#include <algorithm>

namespace platform {

std::int64_t SpeakerPlacement::due(const ToneRequest& request, std::int64_t now_ns, LiveFigures& figures) {
  const std::int64_t place = request.at_ns + lead_ns_;
  if (!sounding_ && request.divisor != 0) {
    const std::int64_t late = now_ns - place;
    shift_ns_ = std::max<std::int64_t>(0, late);
    figures.voices_placed.add();
    if (late > 0) {
      figures.late_voices.add();
      figures.late_max_ns.raise_to(late);
    }
  }
  due_ns_ = place + shift_ns_;
  return due_ns_;
}

void SpeakerPlacement::woke(std::int64_t now_ns, std::uint32_t divisor, LiveFigures& figures) {
  const std::int64_t behind = now_ns - due_ns_;
  if (behind > STALL_NS) {
    shift_ns_ += behind;
    figures.skips.add();
  }
  sounding_ = divisor != 0;
}

}  // namespace platform
