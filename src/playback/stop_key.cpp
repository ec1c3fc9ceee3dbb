// The stop keys by their codes.
#include "playback/stop_key.h"

#include "platform/machine/keyboard.h"
#include "sound/voices.h"

namespace playback {

// One switch takes both character and scan codes, so the five case values must stay distinct to
// compile.
std::optional<StopKey> stop_key_of(int code) {
  namespace scan = platform::scan;
  switch (code) {
    case platform::code::ESC: return StopKey::ESC;
    case scan::F1: return StopKey::F1;
    case scan::F2: return StopKey::F2;
    case scan::F3: return StopKey::F3;
    case scan::F4: return StopKey::F4;
    default: return std::nullopt;
  }
}

StopKey stop_playing(StopKey key) {
  // Silences first, so the caller can act on the returned key at once.
  sound::notes_off();
  return key;
}

}  // namespace playback
