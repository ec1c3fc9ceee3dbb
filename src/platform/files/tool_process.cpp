// Signals, the terminal test and file room on POSIX.
#include "platform/files/tool_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace platform {
namespace {

volatile sig_atomic_t first_signal = 0;

extern "C" void note_signal(int signal) {
  if (first_signal == 0) first_signal = signal;
}

}  // namespace

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

int interruption() { return first_signal; }

void end_by_signal(int signal_number) {
  signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  std::_Exit(128 + signal_number);
}

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::optional<std::uint64_t> room_for_file(const std::string& path) {
  std::optional<std::uint64_t> room;
  const auto slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs fs {};
  if (statvfs(directory.c_str(), &fs) == 0) {
    // Root may also fill the blocks kept back for it.
    const auto blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    room = static_cast<std::uint64_t>(blocks) * fs.f_frsize;
  }
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    room = std::min<std::uint64_t>(room.value_or(UINT64_MAX), limit.rlim_cur);
  return room;
}

}  // namespace platform
