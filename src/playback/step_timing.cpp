// The step timing: the tempo's wait and the two halves of a step.
#include "playback/step_timing.h"

#include <algorithm>

#include "library/records.h"
#include "platform/machine/machine.h"
#include "sound/voices.h"

namespace playback {

std::uint16_t step_delay_ms(int tempo) {
  const int t = std::clamp(tempo, library::MIN_TEMPO, library::MAX_TEMPO);
  return static_cast<std::uint16_t>((68 - t) * 224 / 100);
}

void step_voice(int instrument) { sound::play_voice(static_cast<std::int16_t>(instrument)); }

void step_wait(int tempo) { platform::wait_ms(step_delay_ms(tempo)); }

void sound_step(int instrument, int tempo) {
  step_voice(instrument);
  step_wait(tempo);
}

}  // namespace playback
