// The MIDI of the audio stream's cycles, handed to the MIDI node that the graph runs after it in
// the same cycle: each message goes out in the cycle, and at the frame, at which its voice's frame
// leaves the audio port.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/engine/midi_block.h"
#include "platform/engine/spsc_queue.h"

namespace platform {

class MidiCycles {
 public:
  static constexpr std::size_t CAPACITY = 1024;

  // Audio side: the block rendered in the cycle that began at cycle_ns (the graph's time of the
  // cycle, the same for both nodes), its first frame leaving the audio port `ahead` frames after
  // that cycle's first. Returns the messages refused for want of room.
  std::size_t put(std::int64_t cycle_ns, std::uint32_t ahead, const MidiBlock& block);

  // MIDI side, once a cycle: the messages due in the cycle that began at cycle_ns and takes
  // `frames` frames, into out at their offsets, in order; what falls after it waits for the next.
  // A message of an earlier cycle (one this node did not run in) goes out first, late: counted
  // in late. On the node's first cycle (first), messages of earlier cycles are dropped instead.
  void take(std::int64_t cycle_ns, std::uint32_t frames, bool first, MidiBlock& out, std::size_t& late);

  // Messages waiting, either side's snapshot.
  std::size_t waiting() const { return queue_.size() + pending_count_; }

 private:
  struct Handed {
    std::int64_t cycle_ns;
    std::uint64_t frame;  // from that cycle's first frame
    MidiEvent event;
  };
  struct Pending {
    std::uint64_t frame;  // from the first frame of the cycle last taken
    MidiEvent event;
  };
  SpscQueue<Handed, CAPACITY> queue_;
  // MIDI side: messages taken from the queue that fall after the cycle last taken.
  std::array<Pending, CAPACITY> pending_{};
  std::size_t pending_head_ = 0, pending_count_ = 0;
  std::uint32_t last_frames_ = 0;
};

}  // namespace platform
