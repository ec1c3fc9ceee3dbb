// Placeholder until live sound lands: no device, so the program runs silently.
#include "platform/live_audio.h"

namespace platform {

std::unique_ptr<LiveAudio> LiveAudio::open() { return nullptr; }

}  // namespace platform
