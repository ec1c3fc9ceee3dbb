// When a PipeWire cycle's first frame is heard, kept on the graph's position across a change of
// quantum.
#pragma once

#include <cstdint>

namespace platform {

// A sink driven by a timer (the null sink) times the first cycle of a new quantum by the old one:
// from then on the time its cycles report runs the difference off its position (later after a
// shorter quantum, earlier after a longer one), though the samples it plays stay back to back. A
// voice placed by the reported time would move by that much in the sound. So over the first
// CHANGE_CYCLES of a new quantum each cycle is timed from the one before and the graph's position
// gone by, and what that sets the reports off by is kept from then on; a cycle whose position
// went back, or on by more than MAX_GONE_NS (another driver's), is taken as it reports. A sink
// whose reports keep to its position is left as it is.
class GraphTime {
 public:
  static constexpr int CHANGE_CYCLES = 4;
  static constexpr double MAX_GONE_NS = 1e9;

  // A cycle at the graph's position `ticks` takes `frames` frames, the first heard at
  // reported_ns by the server; each tick is ns_per_tick. Returns when that frame is heard.
  double heard(std::uint64_t ticks, std::uint64_t frames, double reported_ns, double ns_per_tick);
  // The stream stopped: its next cycle follows none.
  void stopped() { linked_ = false; }
  // What the reports are set off by.
  double offset_ns() const { return offset_ns_; }

 private:
  double offset_ns_ = 0;
  bool linked_ = false;
  int change_cycles_ = 0;
  std::uint64_t ticks_ = 0, frames_ = 0;
  double heard_ns_ = 0;
};

}  // namespace platform
