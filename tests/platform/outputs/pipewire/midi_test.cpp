// The MIDI port's side of the PipeWire output: the sequence a cycle's buffer carries, and the
// audio stream's MIDI carried to the MIDI node's cycle.
#include <gtest/gtest.h>
#include <spa/control/control.h>
#include <spa/pod/iter.h>

#include <cstdint>
#include <vector>

#include "platform/outputs/pipewire/midi_cycles.h"
#include "platform/outputs/pipewire/midi_sequence.h"

namespace {

using platform::MidiBlock;
using platform::MidiCycles;
using platform::MidiEvent;

MidiBlock block_of(std::initializer_list<MidiEvent> events) {
  MidiBlock b;
  for (const MidiEvent& e : events) b.push(e);
  return b;
}

struct Read {
  std::uint32_t offset;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Read&) const = default;
};

// What a reader of the port finds in the buffer.
std::vector<Read> read_sequence(const void* data, std::uint32_t size) {
  std::vector<Read> found;
  const auto* pod = static_cast<const spa_pod*>(data);
  EXPECT_TRUE(spa_pod_is_sequence(pod));
  EXPECT_LE(SPA_POD_SIZE(pod), size);
  const auto* seq = reinterpret_cast<const spa_pod_sequence*>(pod);
  spa_pod_control* c;
  SPA_POD_SEQUENCE_FOREACH(seq, c) {
    EXPECT_EQ(c->type, SPA_CONTROL_Midi);
    const auto* body = static_cast<const std::uint8_t*>(SPA_POD_BODY(&c->value));
    found.push_back({c->offset, std::vector<std::uint8_t>(body, body + SPA_POD_BODY_SIZE(&c->value))});
  }
  return found;
}

TEST(MidiSequence, CarriesEachMessageAtItsFrameAndLeavesOutWhatDoesNotFit) {
  const MidiBlock block = block_of({{0, 3, {0x99, 36, 100}}, {17, 3, {0x89, 36, 0}}, {1023, 3, {0xB9, 123, 0}}});
  alignas(8) std::uint8_t buffer[4096];
  std::size_t written = 0;
  std::uint32_t size = platform::write_midi_sequence(buffer, sizeof buffer, block, written);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(read_sequence(buffer, size), (std::vector<Read>{{0, {0x99, 36, 100}}, {17, {0x89, 36, 0}}, {1023, {0xB9, 123, 0}}}));

  // Room for the sequence and one message: the first alone, the sequence still whole.
  size = platform::write_midi_sequence(buffer, 16 + 24 + 10, block, written);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(read_sequence(buffer, size), (std::vector<Read>{{0, {0x99, 36, 100}}}));

  // An empty block: an empty sequence; no room even for that: nothing.
  size = platform::write_midi_sequence(buffer, sizeof buffer, MidiBlock{}, written);
  EXPECT_TRUE(read_sequence(buffer, size).empty());
  EXPECT_EQ(platform::write_midi_sequence(buffer, 8, block, written), 0u);
  EXPECT_EQ(written, 0u);
}

std::vector<std::pair<std::uint32_t, std::uint8_t>> frames_and_keys(const MidiBlock& b) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> v;
  for (const MidiEvent& e : b) v.emplace_back(e.frame, e.bytes[1]);
  return v;
}

constexpr std::int64_t CYCLE_NS = 21'333'333;

TEST(MidiCycles, EachMessageLeavesInTheCycleAndAtTheFrameOfItsAudio) {
  MidiCycles cycles;
  MidiBlock out;
  std::size_t late = 0;
  // The audio's first frame leaves in its own cycle (ahead 0), or behind 100 frames still queued:
  // what falls past the cycle's 1024 frames goes out in the next, at its frame there.
  cycles.put(CYCLE_NS, 0, block_of({{5, 3, {0x99, 36, 100}}, {700, 3, {0x89, 36, 0}}}));
  cycles.put(CYCLE_NS, 100, block_of({{1000, 3, {0x99, 38, 100}}}));
  cycles.take(CYCLE_NS, 1024, true, out, late);
  EXPECT_EQ(frames_and_keys(out), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{5, 36}, {700, 36}}));
  cycles.take(2 * CYCLE_NS, 1024, false, out, late);
  EXPECT_EQ(frames_and_keys(out), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{76, 38}}));
  EXPECT_EQ(late, 0u);
  EXPECT_EQ(cycles.waiting(), 0u);

  // The MIDI node missed the cycle the audio ran in: its messages go out first in the next, late
  // and in order; on the node's first cycle they are dropped.
  cycles.put(3 * CYCLE_NS, 0, block_of({{900, 3, {0x99, 40, 100}}}));
  cycles.put(4 * CYCLE_NS, 0, block_of({{10, 3, {0x99, 42, 100}}}));
  cycles.take(4 * CYCLE_NS, 1024, false, out, late);
  EXPECT_EQ(frames_and_keys(out), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{0, 40}, {10, 42}}));
  EXPECT_EQ(late, 1u);
  cycles.put(5 * CYCLE_NS, 0, block_of({{900, 3, {0x99, 40, 100}}}));
  cycles.take(6 * CYCLE_NS, 1024, true, out, late);
  EXPECT_EQ(out.size(), 0u);
  EXPECT_EQ(late, 1u);
}

TEST(MidiCycles, AFullBlockLeavesTheRestLateForTheNextCycle) {
  MidiCycles cycles;
  MidiBlock many;
  for (std::size_t i = 0; i < MidiBlock::CAPACITY; ++i) many.push({static_cast<std::uint32_t>(i), 3, {0x99, 36, 100}});
  cycles.put(CYCLE_NS, 0, many);
  cycles.put(CYCLE_NS, 0, block_of({{600, 3, {0x99, 50, 100}}, {601, 3, {0x99, 51, 100}}}));
  MidiBlock out;
  std::size_t late = 0;
  cycles.take(CYCLE_NS, 1024, true, out, late);
  EXPECT_EQ(out.size(), MidiBlock::CAPACITY);
  cycles.take(2 * CYCLE_NS, 1024, false, out, late);
  EXPECT_EQ(frames_and_keys(out), (std::vector<std::pair<std::uint32_t, std::uint8_t>>{{0, 50}, {0, 51}}));
  EXPECT_EQ(late, 2u);
}

}  // namespace
