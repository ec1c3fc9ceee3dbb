// The graph's time, kept on its position across a change of quantum.
#include "platform/outputs/pipewire/graph_time.h"

namespace platform {

double GraphTime::heard(std::uint64_t ticks, std::uint64_t frames, double reported_ns, double ns_per_tick) {
  double heard = reported_ns + offset_ns_;
  // At least the last cycle's block gone by (more when cycles passed the stream by), and not a
  // leap to another driver's position.
  const double gone_ns = static_cast<double>(ticks - ticks_) * ns_per_tick;
  const bool follows = linked_ && ticks >= ticks_ + frames_ && gone_ns <= MAX_GONE_NS;
  if (!follows) {
    change_cycles_ = 0;
  } else {
    if (frames != frames_) change_cycles_ = CHANGE_CYCLES;
    if (change_cycles_ > 0) {
      --change_cycles_;
      const double kept = heard_ns_ + gone_ns;
      offset_ns_ += kept - heard;
      heard = kept;
    }
  }
  linked_ = true;
  ticks_ = ticks;
  frames_ = frames;
  heard_ns_ = heard;
  return heard;
}

}  // namespace platform
