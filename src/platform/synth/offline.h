// A machine for rendering to files: a virtual clock, no terminal and no keys, the speaker into a synth.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/synth/synth.h"

namespace platform {

class OfflineMachine {
 public:
  // Installs itself until destroyed; the timeline and the synthesiser both start at 0.
  explicit OfflineMachine(int sample_rate = DEFAULT_SAMPLE_RATE);
  OfflineMachine(const OfflineMachine&) = delete;
  OfflineMachine& operator=(const OfflineMachine&) = delete;

  // Appends the samples up to the timeline's present position (Synth::frame_at) to out.
  void render_until_now(std::vector<float>& out);
  Machine& machine() { return machine_; }
  Synth& synth() { return synth_; }
  VirtualClock& clock() { return clock_; }

 private:
  // There is no keyboard: nothing is ever waiting, and a read answers Esc, which leaves any screen.
  class NoKeys final : public Keyboard {
   public:
    KeyEvent read() override { return ordinary_key(27); }
    bool waiting() override { return false; }
  };
  // Reports on stderr and exits, as the program does.
  class ProcessLifecycle final : public Lifecycle {
   public:
    [[noreturn]] void break_request() override;
    [[noreturn]] void runtime_error(int code, const std::string& report) override;
    [[noreturn]] void exit(int status) override;
  };
  class SynthSink final : public ToneSink {
   public:
    explicit SynthSink(Synth& synth) : synth_(synth) {}
    void submit(const ToneRequest& request) override { synth_.push(request); }

   private:
    Synth& synth_;
  };

  VirtualClock clock_;
  NoKeys keyboard_;
  ProcessLifecycle lifecycle_;
  Synth synth_;
  SynthSink sink_{synth_};
  Machine machine_;
  Installation installed_{machine_};
};

}  // namespace platform
