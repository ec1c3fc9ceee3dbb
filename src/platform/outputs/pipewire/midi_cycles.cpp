// The audio stream's MIDI, carried to the MIDI node's cycle.
#include "platform/outputs/pipewire/midi_cycles.h"

#include <algorithm>

namespace platform {

std::size_t MidiCycles::put(std::int64_t cycle_ns, std::uint32_t ahead, const MidiBlock& block) {
  std::size_t refused = 0;
  for (const MidiEvent& e : block)
    if (!queue_.try_push({cycle_ns, static_cast<std::uint64_t>(ahead) + e.frame, e})) ++refused;
  return refused;
}

void MidiCycles::take(std::int64_t cycle_ns, std::uint32_t frames, bool first, MidiBlock& out, std::size_t& late) {
  out.clear();
  if (first) pending_count_ = 0;
  // What waited is now counted from this cycle's first frame.
  for (std::size_t i = 0; i < pending_count_; ++i) {
    Pending& p = pending_[(pending_head_ + i) % CAPACITY];
    if (p.frame < last_frames_) {
      p.frame = 0;
      ++late;
    } else {
      p.frame -= last_frames_;
    }
  }
  while (pending_count_ < CAPACITY) {
    const Handed* h = queue_.front();
    if (!h) break;
    std::uint64_t frame = h->frame;
    bool keep = true;
    if (h->cycle_ns < cycle_ns) {
      keep = !first;
      frame = 0;
      if (keep) ++late;
    }
    if (keep) {
      // In order: a message never goes before the one handed before it.
      if (pending_count_ > 0) frame = std::max(frame, pending_[(pending_head_ + pending_count_ - 1) % CAPACITY].frame);
      pending_[(pending_head_ + pending_count_) % CAPACITY] = {frame, h->event};
      ++pending_count_;
    }
    queue_.pop();
  }
  while (pending_count_ > 0) {
    const Pending& p = pending_[pending_head_];
    if (p.frame >= frames) break;
    MidiEvent e = p.event;
    e.frame = static_cast<std::uint32_t>(p.frame);
    if (!out.push(e)) break;
    pending_head_ = (pending_head_ + 1) % CAPACITY;
    --pending_count_;
  }
  last_frames_ = frames;
}

}  // namespace platform
