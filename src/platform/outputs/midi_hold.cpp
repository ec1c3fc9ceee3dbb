// The hold of every MIDI port: a count of holds each port answers once, and a bounded wait for them.
#include "platform/outputs/midi_hold.h"

#include <time.h>

namespace platform {
namespace {

std::atomic<bool> held_flag{false};
std::atomic<std::uint64_t> holds{0};
std::atomic<int> ports_open{0};
std::atomic<int> ports_answered{0};

}  // namespace

// Only atomics and nanosleep: async-signal-safe.
void hold_midi(bool held) {
  if (!held) {
    held_flag.store(false);
    return;
  }
  ports_answered.store(0);
  held_flag.store(true);
  holds.fetch_add(1);
  constexpr long STEP_NS = 2'000'000;
  for (std::int64_t waited = 0; waited < MIDI_HOLD_WAIT_NS && ports_answered.load() < ports_open.load(); waited += STEP_NS) {
    const timespec step{0, STEP_NS};
    nanosleep(&step, nullptr);
  }
}

MidiHoldWatch::MidiHoldWatch() : seen_(holds.load()) { ports_open.fetch_add(1); }

MidiHoldWatch::~MidiHoldWatch() { ports_open.fetch_sub(1); }

bool MidiHoldWatch::end_notes_now() {
  const std::uint64_t now = holds.load(std::memory_order_acquire);
  if (now == seen_) return false;
  seen_ = now;
  ports_answered.fetch_add(1);
  return true;
}

bool MidiHoldWatch::held() { return held_flag.load(std::memory_order_relaxed); }

}  // namespace platform
