// The MIDI port's buffer, built with SPA's POD builder.
#include "platform/outputs/pipewire/midi_sequence.h"

#include <spa/control/control.h>
#include <spa/pod/builder.h>

namespace platform {

std::uint32_t write_midi_sequence(void* data, std::uint32_t size, const MidiBlock& block, std::size_t& written) {
  written = 0;
  // The sequence's header, and for each message its control header and its bytes, padded to 8.
  constexpr std::uint32_t SEQUENCE_BYTES = sizeof(spa_pod_sequence);
  constexpr std::uint32_t CONTROL_BYTES = sizeof(spa_pod_control) + 8;
  if (size < SEQUENCE_BYTES) return 0;
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, data, size);
  spa_pod_frame frame{};
  spa_pod_builder_push_sequence(&builder, &frame, 0);
  for (const MidiEvent& e : block) {
    if (builder.state.offset + CONTROL_BYTES > size) break;
    spa_pod_builder_control(&builder, e.frame, SPA_CONTROL_Midi);
    spa_pod_builder_bytes(&builder, e.bytes, e.size);
    ++written;
  }
  spa_pod_builder_pop(&builder, &frame);
  return builder.state.offset;
}

}  // namespace platform
