// The production machine on a real terminal: set-up, the blocking points' signal service, every way out.
#include "platform/terminal/terminal.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include "platform/audio/live_audio.h"
#include "platform/machine/machine.h"
#include "platform/terminal/presenter.h"
#include "platform/terminal/real_clock.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/terminal/terminal_signals.h"

// After the platform headers: curses defines macros (clear, move, timeout) that would clash with them.
#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

namespace platform {
namespace {

constexpr int STATUS_NOT_A_TERMINAL = 1;
constexpr int STATUS_BREAK = 130;
constexpr int STATUS_HANG_UP = 129;
constexpr int STATUS_TERMINATED = 143;

std::uint64_t time_of_day_us() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_usec);
}

bool locale_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// A terminfo string, or empty when the terminal has none.
std::string capability(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the run changed, undone in reverse order, once, on every way out.
class UndoList {
 public:
  void push(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void run() {
    while (!steps_.empty()) {
      std::function<void()> step = std::move(steps_.back());
      steps_.pop_back();
      step();
    }
  }

 private:
  std::vector<std::function<void()>> steps_;
};

class Session final : public Display, public Lifecycle {
 public:
  Session(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

  UndoList undo;
  std::unique_ptr<Presenter> presenter;
  RealClock* clock = nullptr;

  void present(const Screen& screen) override {
    service();
    if (presenter) presenter->present(screen);
  }

  // The flags the signal handlers set, answered here at a blocking point (never inside a handler).
  void service() {
    honour_break_request();
    if (take_signal(TerminalSignal::HANGUP)) finish(STATUS_HANG_UP);
    if (take_signal(TerminalSignal::TERMINATE)) finish(STATUS_TERMINATED);
    bool redraw = false;
    if (take_signal(TerminalSignal::SUSPEND)) {
      suspend();
      redraw = true;
    }
    if (take_signal(TerminalSignal::RESUMED)) {
      resume();
      redraw = true;
    }
    if (take_signal(TerminalSignal::RESIZE)) redraw = true;
    if (redraw && presenter) {
      update_size();
      presenter->present(machine().screen);
    }
  }

  [[noreturn]] void break_request() override {
    restore();
    write_all(out_fd_, "^C\n");
    std::exit(STATUS_BREAK);
  }

  [[noreturn]] void runtime_error(int code, const std::string& report) override {
    restore();
    std::fprintf(stderr, "%s\n", report.c_str());
    std::exit(code);
  }

  [[noreturn]] void exit(int status) override { finish(status); }

  [[noreturn]] void finish(int status) {
    restore();
    std::exit(status);
  }

  void restore() { undo.run(); }

  void update_size() {
    winsize size{};
    if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      resizeterm(size.ws_row, size.ws_col);
    }
    int rows = 0, columns = 0;
    getmaxyx(stdscr, rows, columns);
    presenter->set_size(columns, rows);
  }

  bool dropping_keys() const { return presenter && presenter->too_small(); }

  void set_input_flags(int flags) { fcntl(in_fd_, F_SETFL, flags); }

  int original_input_flags = 0;

 private:
  // Ctrl+Z: the shell gets its terminal back while we are stopped; the whole model comes back after.
  void suspend() {
    endwin();
    set_input_flags(original_input_flags);
    stop_process();
    set_input_flags(original_input_flags | O_NONBLOCK);
    take_signal(TerminalSignal::RESUMED);
    // Whatever happened while stopped must not be played back as one long catch-up.
    if (clock) clock->catch_up();
  }

  // A continue after a stop from outside (SIGSTOP, then fg): the shell has had the terminal and may
  // have put back its own modes and blocking input meanwhile.
  void resume() {
    reset_prog_mode();
    set_input_flags(original_input_flags | O_NONBLOCK);
    if (clock) clock->catch_up();
  }

  int in_fd_;
  int out_fd_;
};

}  // namespace

void run_in_terminal(void (*program)()) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: standard input and output must be a terminal\n", PROGRAM_NAME);
    std::exit(STATUS_NOT_A_TERMINAL);
  }
  std::setlocale(LC_ALL, "");

  static Session session(STDIN_FILENO, STDOUT_FILENO);

  termios shell_modes{};
  tcgetattr(STDIN_FILENO, &shell_modes);
  session.original_input_flags = fcntl(STDIN_FILENO, F_GETFL);

  // Before curses starts, so that it installs no handlers of its own.
  install_signal_handlers();
  session.undo.push([] { restore_signal_handlers(); });

  SCREEN* terminal = newterm(nullptr, stdout, stdin);
  if (terminal != nullptr) {
    set_term(terminal);
    session.undo.push([terminal] {
      endwin();
      delscreen(terminal);
    });
  }
  // Without cursor addressing (TERM=dumb) the screen would come out as one run of garbled lines.
  if (terminal == nullptr || capability("cup").empty()) {
    session.restore();
    const char* term = std::getenv("TERM");
    std::fprintf(stderr, "%s: cannot drive this terminal (TERM=%s)\n", PROGRAM_NAME, term ? term : "");
    std::exit(STATUS_NOT_A_TERMINAL);
  }
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);  // the key decoder reads the bytes itself
  set_crash_restore(capability("sgr0") + capability("cnorm") + capability("rmcup"), shell_modes,
                    session.original_input_flags);

  session.set_input_flags(session.original_input_flags | O_NONBLOCK);
  session.undo.push([] { session.set_input_flags(session.original_input_flags); });

  session.presenter = std::make_unique<Presenter>(locale_is_utf8());
  session.update_size();

  static TerminalKeyboard keyboard(
      STDIN_FILENO, TerminalKeyboard::Hooks{[] { session.service(); }, [] { return session.dropping_keys(); },
                                            [] { session.finish(STATUS_HANG_UP); }});
  static RealClock clock;
  session.clock = &clock;
  clock.watch = [](std::int64_t deadline_ns) { keyboard.watch_until(deadline_ns); };

  static Machine m(keyboard, clock, session);
  m.display = &session;
  m.time_of_day = time_of_day_us;

  // Sound stops first on the way out, so that no audio thread outlives the run.
  static std::unique_ptr<LiveAudio> audio = [] {
    const SignalsHeld held;
    return LiveAudio::open();
  }();
  if (audio) {
    m.speaker.set_sink(audio.get());
    session.undo.push([] {
      m.speaker.set_sink(nullptr);
      audio.reset();
    });
  }

  // Also a way out: an exit from anywhere else still puts the terminal back.
  std::atexit([] { session.restore(); });
  // The process ends in program() or finish(), never by leaving this scope: installed to the end.
  const Installation installed(m);
  program();
  session.finish(0);
}

}  // namespace platform
