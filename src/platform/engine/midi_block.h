// The MIDI messages of one block of frames, each at its frame: what an output writes into its
// server's MIDI port beside the audio of the same frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

struct MidiEvent {
  std::uint32_t frame = 0;  // offset in the block
  std::uint8_t size = 0;
  std::uint8_t bytes[3] = {};
};

// Fixed capacity: nothing is allocated on the audio thread.
class MidiBlock {
 public:
  static constexpr std::size_t CAPACITY = 512;
  void clear() { size_ = 0; }
  // False (and nothing kept) when full.
  bool push(const MidiEvent& e) {
    if (size_ == CAPACITY) return false;
    events_[size_++] = e;
    return true;
  }
  const MidiEvent* begin() const { return events_.data(); }
  const MidiEvent* end() const { return events_.data() + size_; }
  std::size_t size() const { return size_; }
  bool full() const { return size_ == CAPACITY; }

 private:
  std::array<MidiEvent, CAPACITY> events_{};
  std::size_t size_ = 0;
};

}  // namespace platform
