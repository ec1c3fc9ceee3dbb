// A simulated sound card on the virtual clock, and the tones the engine's and the device clock's
// tests play on it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/audio/engine/live_engine.h"

namespace engine_test {

using platform::LiveEngine;
using platform::ToneRequest;

inline constexpr std::int64_t MS = 1'000'000;
inline constexpr std::int64_t QUEUE = 30 * MS;
inline constexpr std::int64_t LEAD = 40 * MS;
inline constexpr std::int64_t T0 = 1'000'000 * MS;  // an arbitrary monotonic time

inline std::uint32_t divisor(std::uint32_t hz) { return platform::TONE_CLOCK_HZ / hz; }

// A sound card on the virtual clock. Once started by a write it plays rate * (1 + ppm) frames a
// second from latency_ns after the write, reports how long until the next frame written will be
// heard, and keeps every frame with the time it was heard. Running dry is an underrun: it stops
// until the next write.
class SimulatedCard {
 public:
  SimulatedCard(int rate, double ppm, std::size_t buffer, std::int64_t latency_ns = 2 * MS)
      : frames_per_ns_(rate * (1 + ppm * 1e-6) / 1e9), buffer_(buffer), latency_ns_(latency_ns) {}

  double queued(std::int64_t now) const {
    if (start_ns_ < 0) return static_cast<double>(samples.size() - run_first_);
    return static_cast<double>(samples.size() - run_first_) - static_cast<double>(now - start_ns_) * frames_per_ns_;
  }

  // One wake of the audio thread at `now`: the card's report, then what the engine renders for it.
  // Returns the frames written.
  std::size_t wake(LiveEngine& engine, std::int64_t now, double report_jitter_ns = 0) {
    if (start_ns_ >= 0 && queued(now) < 0) {
      ++underruns;
      start_ns_ = -1;
      run_first_ = samples.size();
      engine.restart(now);
    }
    const double q = std::max(0.0, queued(now));
    if (start_ns_ >= 0) {
      double delay = q + report_jitter_ns * frames_per_ns_;
      if (stale_ > 0) {
        --stale_;
        delay -= stale_shift_ns_ * frames_per_ns_;
      }
      engine.report(now, static_cast<std::int64_t>(std::llround(delay)));
    }
    const auto room = static_cast<std::size_t>(static_cast<double>(buffer_) - std::ceil(q));
    const std::size_t due = engine.due(now, room);
    std::vector<float> block(due);
    const std::size_t n = engine.render(block.data(), due, now);
    if (n > 0 && start_ns_ < 0) {
      start_ns_ = now + latency_ns_;
      run_first_ = samples.size();
    }
    for (std::size_t i = 0; i < n; ++i) {
      heard_ns.push_back(static_cast<double>(start_ns_) + static_cast<double>(samples.size() - run_first_) / frames_per_ns_);
      samples.push_back(block[i]);
    }
    largest_write = std::max(largest_write, n);
    return n;
  }

  // The stream pauses at `now`: nothing more is played until resume.
  void pause(std::int64_t now) {
    paused_at_ = now;
    played_ = static_cast<double>(now - start_ns_) * frames_per_ns_;
  }
  // It plays on from where it stopped, latency_ns after `now` (before it, when negative: the
  // frames it held come sooner). Its first `stale` reports still give the position from before the
  // pause, moved on by the pause alone, as a sound server's do until its timing arrives.
  void resume(std::int64_t now, std::int64_t latency_ns, int stale) {
    const std::int64_t moved = now + latency_ns - paused_at_;
    start_ns_ += moved;
    for (std::size_t i = run_first_ + static_cast<std::size_t>(played_); i < heard_ns.size(); ++i)
      heard_ns[i] += static_cast<double>(moved);
    stale_shift_ns_ = static_cast<double>(latency_ns);
    stale_ = stale;
  }

  std::vector<float> samples;
  std::vector<double> heard_ns;
  int underruns = 0;
  std::size_t largest_write = 0;

 private:
  double frames_per_ns_;
  std::size_t buffer_;
  std::int64_t latency_ns_;
  std::int64_t start_ns_ = -1;
  std::size_t run_first_ = 0;
  std::int64_t paused_at_ = 0;
  double played_ = 0;
  double stale_shift_ns_ = 0;
  int stale_ = 0;
};

// A 2 kHz tone of `ms` milliseconds at `at`.
inline std::vector<ToneRequest> tone(std::int64_t at, int ms) { return {{at, divisor(2000)}, {at + ms * MS, 0}}; }

inline void submit(LiveEngine& engine, const std::vector<ToneRequest>& voice) {
  for (const ToneRequest& r : voice) engine.submit(r);
  engine.settle(voice.back().at_ns);
}

// The first sounding frame at or after `from`, or samples.size().
inline std::size_t onset_from(const std::vector<float>& s, std::size_t from) {
  while (from < s.size() && std::abs(s[from]) < 1e-6f) ++from;
  return from;
}
inline std::size_t silence_from(const std::vector<float>& s, std::size_t from, std::size_t run = 200) {
  std::size_t quiet = 0;
  for (; from < s.size(); ++from) {
    quiet = std::abs(s[from]) < 1e-6f ? quiet + 1 : 0;
    if (quiet == run) return from + 1 - run;
  }
  return s.size();
}

}  // namespace engine_test
