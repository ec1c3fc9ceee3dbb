// The production machine: the real terminal (terminfo), keyboard, clock and files, and the sound it is given.
#pragma once

#include <memory>
#include <string>

#include "platform/machine/sound_state.h"
#include "platform/machine/speaker.h"

namespace platform {

// The sound the program chose: opened once the terminal is set up, closed first on every way out.
struct Sound {
  // The speaker's sink, or nullptr to run silently.
  std::unique_ptr<ToneSink> (*open)() = nullptr;
  // A line for stderr once the terminal is restored (why there was no sound, say), or empty.
  // Asked just before the sink closes.
  std::string (*note)() = nullptr;
  // Silences the sound at once and keeps it silent while held (a speaker would sound on by itself):
  // before a suspend, and on the crash path, so async-signal-safe.
  void (*hold)(bool held) = nullptr;
  // What the screens may say of the sound now: asked once it is open, and after each sound_changed.
  SoundLine (*line)() = nullptr;
};

// The sound's state has changed: the machine asks `line` again at the program thread's next
// blocking point, and shows what the screen then draws. From any thread, async-signal-safe.
void sound_changed();

// Sets up the terminal and the sound, installs the machine, runs program and ends the process:
// exit status 0 when program returns, 1 when standard input or output is not a terminal.
// The terminal is restored on every way out; while it runs, what libraries write on stderr is kept
// off the screen.
[[noreturn]] void run_in_terminal(void (*program)(), Sound sound);

}  // namespace platform
