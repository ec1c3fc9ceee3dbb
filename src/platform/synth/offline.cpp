// The offline machine.
#include "platform/synth/offline.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace platform {

void OfflineMachine::ProcessLifecycle::break_request() {
  std::fputs("^C\n", stderr);
  // 130 is the shell's convention for a process ended by Ctrl+C: 128 plus signal number 2.
  std::exit(130);
}

void OfflineMachine::ProcessLifecycle::runtime_error(int code, const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  std::exit(code);
}

void OfflineMachine::ProcessLifecycle::exit(int status) { std::exit(status); }

OfflineMachine::OfflineMachine(int sample_rate)
    : synth_(sample_rate, 0), machine_(keyboard_, clock_, lifecycle_) {
  machine_.speaker.set_sink(&sink_);
  // Real time from the host, in microseconds since the epoch, not the virtual clock that drives
  // rendering.
  machine_.time_of_day = [] {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count());
  };
}

void OfflineMachine::render_until_now(std::vector<float>& out) {
  const std::uint64_t end = synth_.frame_at(clock_.position_ns());
  // Also keeps the unsigned subtraction below from wrapping. At 48000 Hz with 48 frames rendered,
  // a clock at 1.5 ms gives end 72 and appends 24; a second call at the same time appends nothing.
  if (end <= synth_.frames_rendered()) return;
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(end - synth_.frames_rendered()));
  synth_.render(out.data() + start, out.size() - start);
}

}  // namespace platform
