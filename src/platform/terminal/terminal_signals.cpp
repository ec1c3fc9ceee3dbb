// Signal handlers that only set flags and wake the poll, and the one crash path that restores the terminal.
#include "platform/terminal/terminal_signals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include "platform/machine/machine.h"

namespace platform {
namespace {

// Turns signals into flags that ordinary code collects later, and puts the terminal back when a
// signal is about to end the process. on_signal raises a flag (for SIGINT it calls
// note_break_request instead) and writes a byte to wake_pipe, so that a poll on signal_wake_fd
// returns and take_signal can be asked. on_crash relies on what the set_crash functions stored
// beforehand, since a handler cannot gather it then. Installing saves the former handlers for
// restore_signal_handlers.
constexpr int HANDLED[] = {SIGINT, SIGWINCH, SIGHUP, SIGTERM, SIGTSTP, SIGCONT};
constexpr int CRASHES[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

std::atomic<int> flags[static_cast<int>(TerminalSignal::COUNT)];
int wake_pipe[2] = {-1, -1};

struct sigaction previous_handled[std::size(HANDLED)];
struct sigaction previous_crashes[std::size(CRASHES)];
bool installed = false;

// The crash path's data: written once before the handlers can need it, read only by the handler.
char reset_buffer[256];
std::size_t reset_length = 0;
termios crash_modes;
bool have_crash_modes = false;
int crash_input_flags = -1;
int crash_stderr = -1;
std::atomic<void (*)(bool)> crash_hold{nullptr};

void wake() {
  if (wake_pipe[1] >= 0) {
    const char byte = 1;
    // The result is ignored on purpose: when the pipe is full, the bytes already in it wake the
    // poll just as well.
    [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
  }
}

void raise_flag(TerminalSignal s) { flags[static_cast<int>(s)].fetch_add(1, std::memory_order_relaxed); }

void on_signal(int sig) {
  // The write in wake may change errno, and the interrupted code may be about to read it.
  const int saved_errno = errno;
  switch (sig) {
    case SIGINT: note_break_request(); break;
    case SIGWINCH: raise_flag(TerminalSignal::RESIZE); break;
    case SIGHUP: raise_flag(TerminalSignal::HANGUP); break;
    case SIGTERM: raise_flag(TerminalSignal::TERMINATE); break;
    case SIGTSTP: raise_flag(TerminalSignal::SUSPEND); break;
    case SIGCONT: raise_flag(TerminalSignal::RESUMED); break;
    default: break;
  }
  wake();
  errno = saved_errno;
}

void on_crash(int sig) {
  restore_terminal_at_crash();
  // SA_RESETHAND has put the default action back: the signal now ends the process as it would have.
  raise(sig);
}

}  // namespace

// Only async-signal-safe calls: the sound's hold (a write or an ioctl), write, tcsetattr, fcntl, dup2.
void restore_terminal_at_crash() {
  // Each step is skipped while its data is unset, so a crash during start-up undoes only what has
  // been registered so far.
  if (const auto hold = crash_hold.load()) hold(true);
  if (reset_length > 0) {
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, reset_buffer, reset_length);
  }
  if (have_crash_modes) tcsetattr(STDIN_FILENO, TCSANOW, &crash_modes);
  if (crash_input_flags >= 0) fcntl(STDIN_FILENO, F_SETFL, crash_input_flags);
  if (crash_stderr >= 0) dup2(crash_stderr, STDERR_FILENO);
}

void install_signal_handlers() {
  // A second installation would save our own handlers as the previous ones, and the real ones
  // would be lost.
  if (installed) return;
  if (pipe(wake_pipe) == 0) {
    for (int fd : wake_pipe) {
      // Non-blocking at both ends: a handler must not hang on a full pipe, and drain_signal_wake
      // relies on a failing read to end its loop.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_signal;
  action.sa_flags = 0;  // no SA_RESTART: a blocking poll or sleep wakes up for the signal
  for (std::size_t i = 0; i < std::size(HANDLED); ++i) sigaction(HANDLED[i], &action, &previous_handled[i]);

  struct sigaction crash {};
  sigemptyset(&crash.sa_mask);
  crash.sa_handler = on_crash;
  // SA_NODEFER leaves the signal unblocked inside on_crash, so its raise takes effect at once;
  // SA_RESETHAND makes a second fault of the same kind during the restoring end the process
  // instead of looping.
  crash.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (std::size_t i = 0; i < std::size(CRASHES); ++i) sigaction(CRASHES[i], &crash, &previous_crashes[i]);
  installed = true;
}

void restore_signal_handlers() {
  if (!installed) return;
  for (std::size_t i = 0; i < std::size(CRASHES); ++i) sigaction(CRASHES[i], &previous_crashes[i], nullptr);
  for (std::size_t i = 0; i < std::size(HANDLED); ++i) sigaction(HANDLED[i], &previous_handled[i], nullptr);
  installed = false;
}

bool take_signal(TerminalSignal s) {
  // Reads and clears in one step, so a signal landing in between is not lost. Several of one kind
  // since the last call count as one.
  return flags[static_cast<int>(s)].exchange(0, std::memory_order_relaxed) != 0;
}

void raise_signal_flag(TerminalSignal signal) {
  // The flag goes up before the wake, so whoever the pipe wakes finds it set.
  raise_flag(signal);
  wake();
}

int signal_wake_fd() { return wake_pipe[0]; }

void drain_signal_wake() {
  char buffer[64];
  while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], buffer, sizeof buffer) > 0) {
  }
}

SignalsHeld::SignalsHeld() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : HANDLED) sigaddset(&handled, sig);
  // Blocked signals stay pending and arrive once the destructor puts the old mask back. As the
  // whole mask is saved, an inner SignalsHeld leaves the signals blocked for the outer one. The
  // crash signals are not held.
  pthread_sigmask(SIG_BLOCK, &handled, &previous_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void stop_process() {
  struct sigaction stop {}, ours {};
  sigemptyset(&stop.sa_mask);
  stop.sa_handler = SIG_DFL;
  // With on_signal in place SIGTSTP would only raise a flag, so the default action has to be back
  // for the process to stop.
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  // A caller may hold SIGTSTP blocked, through SignalsHeld for one; the raise below would then
  // stay pending and not stop here.
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  sigaction(SIGTSTP, &ours, nullptr);
}

void set_crash_hold(void (*hold)(bool held)) { crash_hold.store(hold); }

void set_crash_stderr(int fd) { crash_stderr = fd; }

void set_crash_restore(std::string_view reset_bytes, const termios& modes, int input_flags) {
  // Copied into a fixed buffer, at most 256 bytes, so the handler needs neither the caller's
  // string nor an allocation.
  reset_length = std::min(reset_bytes.size(), sizeof reset_buffer);
  std::memcpy(reset_buffer, reset_bytes.data(), reset_length);
  crash_modes = modes;
  have_crash_modes = true;
  crash_input_flags = input_flags;
}

}  // namespace platform
