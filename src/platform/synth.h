// Turns stamped speaker requests into band-limited samples of the square wave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/speaker.h"

namespace platform {

inline constexpr int DEFAULT_SAMPLE_RATE = 48000;

class Synth {
 public:
  // Sample k of the output covers the timeline from origin_ns + k / sample_rate seconds on.
  Synth(int sample_rate, std::int64_t origin_ns);

  // Requests in timeline order (stamps never decrease).
  void push(const ToneRequest& request);
  // Renders the next `frames` samples (range -1..1) from the requests pushed so far.
  void render(float* out, std::size_t frames);
  // Timeline position of the next sample to render.
  std::int64_t position_ns() const;
  int sample_rate() const { return sample_rate_; }

 private:
  int sample_rate_;
  std::int64_t origin_ns_;
  std::uint64_t next_sample_ = 0;
  std::deque<ToneRequest> pending_;
  // Oscillator and band-limiting state belong here.
};

}  // namespace platform
