// Live sound: the synthesiser on its own thread, playing through alsa-lib's "default" device.
#pragma once

#include <memory>

#include "platform/speaker.h"

namespace platform {

class LiveAudio : public ToneSink {
 public:
  // Opens the "default" device; nullptr when none can be opened (the program then runs silently).
  // Timeline positions are CLOCK_MONOTONIC nanoseconds.
  static std::unique_ptr<LiveAudio> open();
  ~LiveAudio() override = default;
};

}  // namespace platform
