// Render speed of the voices and the synthesiser, in times real time.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/audio/offline.h"
#include "platform/machine/monotonic.h"
#include "sound/voices.h"

namespace {

// Plays `voices` on a fresh offline machine, renders it in 5 ms blocks as the live output does,
// and returns the seconds of audio and of work.
void measure(const char* label, const std::function<void()>& voices, int repeats) {
  double audio_s = 0, work_s = 0;
  for (int r = 0; r < repeats; ++r) {
    const std::int64_t start = platform::monotonic_ns();
    platform::OfflineMachine m;
    voices();
    const std::uint64_t frames = m.synth().frame_at(m.clock().position_ns());
    std::vector<float> block(240);
    for (std::uint64_t done = 0; done < frames; done += block.size()) m.synth().render(block.data(), block.size());
    work_s += static_cast<double>(platform::monotonic_ns() - start) / platform::NS_PER_S;
    audio_s += static_cast<double>(frames) / m.synth().sample_rate();
  }
  std::printf("%-32s %8.2f s of audio in %7.3f s: %7.0f x real time\n", label, audio_s, work_s, audio_s / work_s);
}

}  // namespace

int main() {
  {
    platform::OfflineMachine warm;  // builds the step table once, outside the measurements
  }
  measure("all ten voices, 100 times", [] {
    for (int i = 0; i < 100; ++i)
      for (std::int16_t n = 1; n <= 10; ++n) sound::play_voice(n);
  }, 5);
  for (std::int16_t n = 1; n <= 10; ++n) {
    char label[40];
    std::snprintf(label, sizeof label, "voice %d, 1000 times", n);
    measure(label, [n] {
      for (int i = 0; i < 1000; ++i) sound::play_voice(n);
    }, 1);
  }
  measure("a minute of Snare and Shaker", [] {
    // 34.5 + 38 ms a pair: 828 pairs are a minute.
    for (int i = 0; i < 828; ++i) {
      sound::play_voice(8);
      sound::play_voice(4);
    }
  }, 3);
}
