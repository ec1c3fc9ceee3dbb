// The signals a terminal program must answer: flags set by the handlers, read at the blocking points.
#pragma once

#include <string_view>

#include <csignal>

#include <termios.h>

namespace platform {

// SOUND_CHANGED is no signal: the sound output's state changed, as another thread tells.
enum class TerminalSignal { RESIZE, HANGUP, TERMINATE, SUSPEND, RESUMED, SOUND_CHANGED, COUNT };

// Installs the handlers (SIGINT notes a break request; SIGWINCH, SIGHUP, SIGTERM, SIGTSTP and SIGCONT
// set flags; crash signals restore the terminal and re-raise) and the wake-up pipe. Install them before
// curses starts, so that it installs none of its own.
void install_signal_handlers();
// Puts back the handlers that were there before.
void restore_signal_handlers();

// Takes a flag: true once for every time its signal arrived since the last take.
bool take_signal(TerminalSignal signal);
// Raises a flag and wakes the poll, as its signal would: from any thread, async-signal-safe.
void raise_signal_flag(TerminalSignal signal);
// Readable once a signal has arrived, so that a poll wakes for it; drain it after waking.
int signal_wake_fd();
void drain_signal_wake();

// While one is alive, the handled signals are blocked in this thread, so that a thread started
// meanwhile (the audio thread) inherits a mask that keeps them for the main thread, whose poll and
// sleep they must wake.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Stops the process as SIGTSTP would (the caller has left curses mode) and returns once it continues.
void stop_process();

// What the crash path puts back before it re-raises: bytes for the terminal (leave the alternate
// screen, show the cursor, plain colours, keypad, paste and mouse modes off), the tty modes, and
// standard input's file flags.
void set_crash_restore(std::string_view reset_bytes, const termios& modes, int input_flags);
// What the crash path calls first, with true: silences the sound (async-signal-safe).
void set_crash_hold(void (*hold)(bool held));
// The shell's standard error, which the crash path puts back while the run keeps stderr elsewhere.
void set_crash_stderr(int fd);
// The crash path's restore alone (async-signal-safe): for another way out that cannot take the usual
// one, such as running out of memory. Does nothing before the terminal is set up.
void restore_terminal_at_crash();

}  // namespace platform
