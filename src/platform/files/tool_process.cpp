// Options, signals, the terminal test and file room on POSIX.
#include "platform/files/tool_process.h"

#include <getopt.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform {
namespace {

// Lets a tool stop cleanly, read its options and foresee a full disk. The signal handler only
// stores a number, since little else is permitted inside one; the tool polls it with
// interruption(), cleans up in ordinary code and hands it to end_by_signal. The first signal stays
// recorded for the life of the process. Options are parsed through getopt_long's global variables,
// so parsing must stay on one thread.
volatile sig_atomic_t first_signal = 0;

extern "C" void note_signal(int signal) {
  if (first_signal == 0) first_signal = signal;
}

}  // namespace

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // Restartable calls such as read resume instead of failing with EINTR, so a tool notices a
  // signal only when it asks.
  action.sa_flags = SA_RESTART;
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
  signal(SIGXFSZ, SIG_IGN);
}

int interruption() { return first_signal; }

void end_by_signal(int signal_number) {
  // The default action must be back and the signal unblocked before raise, or note_signal would
  // run again or the signal stay pending. The exit is reached only if the process survives: SIGINT
  // gives 128 + 2 = 130.
  signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  std::_Exit(128 + signal_number);
}

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

std::vector<ToolArgument> read_command_line(int argc, char** argv, const std::vector<ToolOption>& options,
                                            std::vector<std::string>& operands) {
  std::vector<option> long_options;
  // Leading ':' reports a missing value apart from an unknown option, and nothing is printed.
  std::string short_options = ":";
  for (const ToolOption& o : options) {
    long_options.push_back({o.name, o.takes_value ? required_argument : no_argument, nullptr, o.id});
    if (o.id > 0 && o.id < 128 && std::isalpha(o.id))
      short_options += static_cast<char>(o.id) + std::string(o.takes_value ? ":" : "");
  }
  long_options.push_back({nullptr, 0, nullptr, 0});
  auto long_name = [&options](int id) {
    for (const ToolOption& o : options)
      if (o.id == id) return "--" + std::string(o.name);
    return std::string("-") + static_cast<char>(id);
  };

  std::vector<ToolArgument> arguments;
  opterr = 0;
  optind = 1;
  int index = -1;
  // getopt_long sets index only for a long option, so it goes back to -1 each round; otherwise -o
  // after --rate would be reported as --rate.
  for (int c; (c = getopt_long(argc, argv, short_options.c_str(), long_options.data(), &index)) != -1; index = -1) {
    const std::string written = argv[optind - 1];
    const bool is_long = written.rfind("--", 0) == 0;
    const std::string as_written = written.substr(0, written.find('='));
    if (c == '?' || c == ':') {
      std::string message;
      if (c == ':') {
        message = "option '" + (is_long ? long_name(optopt) : std::string("-") + static_cast<char>(optopt)) +
                  "' needs a value";
      } else if (optopt > 0 && optopt < 128 && short_options.find(static_cast<char>(optopt)) == std::string::npos) {
        message = std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
      } else if (optopt != 0) {
        // A known option's id: a long one written with a value it does not take.
        message = "option '" + long_name(optopt) + "' takes no value";
      } else {
        // No single long name fits. With names rate and raw, --ra counts 2 and is ambiguous, while
        // --x counts 0 and is unrecognized.
        int matches = 0;
        const std::string prefix = as_written.substr(std::min<std::size_t>(2, as_written.size()));
        for (const ToolOption& o : options) matches += std::string(o.name).rfind(prefix, 0) == 0;
        message = (matches > 1 ? "ambiguous option '" : "unrecognized option '") + as_written + "'";
      }
      // Id 0 marks the error; operands is left unfilled.
      arguments.push_back({0, as_written, message});
      return arguments;
    }
    const std::string name =
        index >= 0 ? "--" + std::string(long_options[index].name) : std::string("-") + static_cast<char>(c);
    arguments.push_back({c, name, optarg ? optarg : ""});
  }
  for (int i = optind; i < argc; ++i) operands.emplace_back(argv[i]);
  return arguments;
}

std::optional<std::uint64_t> room_for_file(const std::string& path) {
  std::optional<std::uint64_t> room;
  const auto slash = path.rfind('/');
  // /a.wav gives /, a.wav gives ., and out/a.wav gives out; the file itself may not exist yet.
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs fs {};
  if (statvfs(directory.c_str(), &fs) == 0) {
    // Root may also fill the blocks kept back for it.
    const auto blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    room = static_cast<std::uint64_t>(blocks) * fs.f_frsize;
  }
  struct rlimit limit {};
  // When statvfs failed, UINT64_MAX lets the size limit decide alone.
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    room = std::min<std::uint64_t>(room.value_or(UINT64_MAX), limit.rlim_cur);
  return room;
}

}  // namespace platform
