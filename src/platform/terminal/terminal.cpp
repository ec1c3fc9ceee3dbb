// The production machine on a real terminal: set-up, the blocking points' signal service, every way out.
#include "platform/terminal/terminal.h"

#include <cerrno>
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
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include "platform/files/files.h"
#include "platform/machine/machine.h"
#include "platform/terminal/presenter.h"
#include "platform/terminal/real_clock.h"
#include "platform/terminal/terminal_keyboard.h"
#include "platform/terminal/terminal_modes.h"
#include "platform/terminal/terminal_signals.h"
#include "platform/terminal/terminfo.h"

namespace platform {
namespace {

constexpr int STATUS_NOT_A_TERMINAL = 1;
constexpr int STATUS_BREAK = 130;
constexpr int STATUS_HANG_UP = 129;
constexpr int STATUS_TERMINATED = 143;

// Bracketed paste: the terminal marks what is pasted, so that it is never taken for keys.
constexpr std::string_view PASTE_MARKS_ON = "\x1b[?2004h";
constexpr std::string_view PASTE_MARKS_OFF = "\x1b[?2004l";
// The wheel does nothing: mouse reports on (SGR encoding), which the decoder drops, so that the
// terminal never sends it as cursor keys.
constexpr std::string_view MOUSE_ON = "\x1b[?1000h\x1b[?1006h";
constexpr std::string_view MOUSE_OFF = "\x1b[?1006l\x1b[?1000l";
// Alternate scroll (the wheel as cursor keys), turned off as well only where the terminal says it is
// on: where it does not say, the mouse reports already keep the wheel.
constexpr std::string_view ALTERNATE_SCROLL_OFF = "\x1b[?1007l";
constexpr TerminalMode ALTERNATE_SCROLL{1007, true};
// The longest wait for the terminal's replies at start-up: past the round trip of most remote
// links, and short where a terminal never answers.
constexpr std::int64_t REPLY_WAIT_NS = 300'000'000;

std::uint64_t time_of_day_us() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_usec);
}

bool locale_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

TerminalStrings terminal_strings() {
  TerminalStrings s;
  s.cursor_address = terminfo::string("cup");
  s.clear_screen = terminfo::string("clear");
  s.plain = terminfo::string("sgr0");
  s.bold = terminfo::string("bold");
  s.blink = terminfo::string("blink");
  s.reverse = terminfo::string("rev");
  s.foreground = terminfo::string("setaf");
  s.background = terminfo::string("setab");
  // Where setaf is the ANSI SGR, so is the bright range (aixterm's, which xterm and its kin, VTE,
  // konsole, kitty, alacritty, st, rxvt, tmux, GNU screen and the Linux console read).
  if (terminfo::format(s.foreground, 7) == "\x1b[37m") s.bright_foreground = "\x1b[9%p1%dm";
  s.last_cell_scrolls = terminfo::flag("am") && !terminfo::flag("xenl");
  return s;
}

std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

ColourKind terminal_colour_kind(const TerminalStrings& s) {
  const int colours = s.foreground.empty() || s.background.empty() ? -1 : terminfo::number("colors");
  const bool inside_screen = !environment("STY").empty() || environment("TERM").starts_with("screen");
  return colour_kind(colours, terminfo::flag("RGB") || terminfo::flag("Tc"), environment("COLORTERM"),
                     inside_screen, environment("NO_COLOR"));
}

// Asks the terminal how it has the modes (the tty already in program modes: no echo, bytes at
// once) and waits for its DA1 reply, REPLY_WAIT_NS at most; a reply coming later is dropped by the
// key decoder. What is no reply is left in typed_ahead for the keyboard.
TerminalReport ask_terminal(int in_fd, int out_fd, const std::vector<TerminalMode>& modes,
                            std::string& typed_ahead) {
  ReplyReader reader;
  write_all(out_fd, report_queries(modes));
  const std::int64_t deadline = monotonic_ns() + REPLY_WAIT_NS;
  while (!reader.done()) {
    const std::int64_t left_ms = (deadline - monotonic_ns() + 999'999) / 1'000'000;
    if (left_ms <= 0) break;
    pollfd p{in_fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    char buffer[512];
    const ssize_t n = ::read(in_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // the terminal has gone: the keyboard finds out
    reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  typed_ahead = reader.take_rest();
  return reader.report();
}

// GNU screen holds a lone Esc while mouse reports are on (until the next key comes), so there the
// mouse is left alone. It says what it is in its DA2 reply; without one, STY names it.
bool inside_gnu_screen(const TerminalReport& report) {
  return report.is_gnu_screen() || (report.kind < 0 && !environment("STY").empty());
}

// The modes a full-screen program needs: characters at once, no echo, CR as it is; signals from
// the keyboard kept (Ctrl+C, Ctrl+Z), the queue not flushed by them.
termios program_modes(termios modes) {
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_lflag |= ISIG | NOFLSH;
  modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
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
  termios shell_modes{};
  int original_input_flags = 0;
  std::string enter_screen;  // the alternate screen, a visible cursor
  std::string leave_screen;  // plain attributes, the main screen
  std::string modes_on;      // keypad transmit, paste marks, the mouse taken, alternate scroll off
  std::string modes_off;     // the same undone, then every mode changed as the terminal had it

  void present(const Screen& screen) override {
    service();
    show(screen);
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
      show(machine().screen);
    }
    // A screen that shows the sound's state draws it as it is set: shown at once.
    if (take_signal(TerminalSignal::SOUND_CHANGED) && sound_line) {
      machine().sound.set(sound_line());
      show(machine().screen);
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

  // The program's own end: what it left on the screen (the root menu has cleared it) stays, the
  // cursor where it put it, also on a terminal without an alternate screen.
  [[noreturn]] void finish_as_shown() {
    if (presenter) {
      std::string bytes;
      presenter->leave(machine().screen, bytes);
      write_all(out_fd_, bytes);
    }
    leave_in_place_ = true;
    finish(0);
  }

  void restore() {
    undo.run();
    if (!closing_note.empty()) std::fprintf(stderr, "%s\n", closing_note.c_str());
    closing_note.clear();
  }

  std::string closing_note;  // for stderr once the terminal is restored
  void (*hold_sound)(bool held) = nullptr;
  SoundLine (*sound_line)() = nullptr;

  // Characters at once, no echo: also while the terminal's replies are read at start-up.
  void take_tty() { set_modes(program_modes(shell_modes), original_input_flags | O_NONBLOCK); }

  void start() {
    take_tty();
    write_all(out_fd_, enter_screen + modes_on);
  }

  // Leaves the screen to the shell: below what is shown, unless the program ended as it meant to.
  void stop() {
    std::string bytes = leave_screen;
    if (!leave_in_place_ && presenter) bytes = presenter->move_to(0, rows_ - 1) + bytes;
    write_all(out_fd_, bytes + modes_off);
    set_modes(shell_modes, original_input_flags);
  }

  void update_size() {
    winsize size{};
    if (ioctl(out_fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      rows_ = size.ws_row;
      columns_ = size.ws_col;
    }
    if (presenter) presenter->set_size(columns_, rows_);
  }

  bool dropping_keys() const { return presenter && presenter->too_small(); }

 private:
  void show(const Screen& screen) {
    if (!presenter) return;
    std::string bytes;
    presenter->present(screen, bytes);
    write_all(out_fd_, bytes);
  }

  void set_modes(const termios& modes, int input_flags) {
    tcsetattr(in_fd_, TCSADRAIN, &modes);
    fcntl(in_fd_, F_SETFL, input_flags);
  }

  // Ctrl+Z: the shell gets its terminal back while we are stopped; the whole model comes back after.
  void suspend() {
    if (hold_sound) hold_sound(true);
    stop();
    stop_process();
    if (hold_sound) hold_sound(false);
    take_signal(TerminalSignal::RESUMED);
    start();
    if (presenter) presenter->invalidate();
    // Whatever happened while stopped must not be played back as one long catch-up.
    if (clock) clock->catch_up();
  }

  // A continue after a stop from outside (SIGSTOP, then fg): the shell has had the terminal and may
  // have put back its own modes, blocking input and the terminal's modes meanwhile; the screen is
  // still ours.
  void resume() {
    set_modes(program_modes(shell_modes), original_input_flags | O_NONBLOCK);
    write_all(out_fd_, modes_on);
    if (presenter) presenter->invalidate();
    if (clock) clock->catch_up();
  }

  int in_fd_;
  int out_fd_;
  int rows_ = SCREEN_ROWS;
  int columns_ = SCREEN_COLUMNS;
  bool leave_in_place_ = false;
};

}  // namespace

void sound_changed() { raise_signal_flag(TerminalSignal::SOUND_CHANGED); }

void run_in_terminal(void (*program)(), Sound sound) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: standard input and output must be a terminal\n", PROGRAM_NAME);
    std::exit(STATUS_NOT_A_TERMINAL);
  }
  std::setlocale(LC_ALL, "");

  static Session session(STDIN_FILENO, STDOUT_FILENO);
  tcgetattr(STDIN_FILENO, &session.shell_modes);
  session.original_input_flags = fcntl(STDIN_FILENO, F_GETFL);

  install_signal_handlers();
  session.undo.push([] { restore_signal_handlers(); });

  // Without cursor addressing (TERM=dumb) the screen would come out as one run of garbled lines.
  const bool described = terminfo::load(STDOUT_FILENO);
  if (described) session.undo.push([] { terminfo::unload(); });
  TerminalStrings strings = terminal_strings();
  if (!described || strings.cursor_address.empty()) {
    session.restore();
    const char* term = std::getenv("TERM");
    std::fprintf(stderr, "%s: cannot drive this terminal (TERM=%s)\n", PROGRAM_NAME, printable(term ? term : "").c_str());
    std::exit(STATUS_NOT_A_TERMINAL);
  }
  const std::string cursor_normal = terminfo::string("cnorm");
  session.enter_screen = terminfo::string("smcup") + cursor_normal;
  session.leave_screen = strings.plain + terminfo::string("rmcup");
  // Keypad transmit, as curses programs have it: without it st sends Ins and Del as editing commands.
  const std::string keypad_on = terminfo::string("smkx");

  // Every mode the run may change is asked for first, so that each is given back as it was found.
  set_crash_restore("", session.shell_modes, session.original_input_flags);
  session.take_tty();
  std::string typed_ahead;
  const TerminalReport found =
      ask_terminal(STDIN_FILENO, STDOUT_FILENO,
                   modes_changed_by(cursor_normal + keypad_on + std::string(PASTE_MARKS_ON) + std::string(MOUSE_ON) +
                                    std::string(ALTERNATE_SCROLL_OFF)),
                   typed_ahead);
  const bool mouse = !inside_gnu_screen(found);
  session.modes_on = keypad_on + std::string(PASTE_MARKS_ON) + std::string(mouse ? MOUSE_ON : "") +
                     std::string(found.state(ALTERNATE_SCROLL) == ModeState::SET ? ALTERNATE_SCROLL_OFF : "");
  session.modes_off = std::string(mouse ? MOUSE_OFF : "") + std::string(PASTE_MARKS_OFF) + terminfo::string("rmkx") +
                      modes_as_found(found, modes_changed_by(cursor_normal + session.modes_on));
  set_crash_restore(session.leave_screen + cursor_normal + session.modes_off, session.shell_modes,
                    session.original_input_flags);

  session.start();
  session.undo.push([] { session.stop(); });

  const ColourKind kind = terminal_colour_kind(strings);
  session.presenter = std::make_unique<Presenter>(std::move(strings), kind, locale_is_utf8(), SCREEN_COLUMNS,
                                                  SCREEN_ROWS);
  session.update_size();

  static TerminalKeyboard keyboard(
      STDIN_FILENO, TerminalKeyboard::Hooks{[] { session.service(); }, [] { return session.dropping_keys(); },
                                            [] { session.finish(STATUS_HANG_UP); }});
  keyboard.feed(typed_ahead);
  static RealClock clock;
  session.clock = &clock;
  clock.watch = [](std::int64_t deadline_ns) { keyboard.watch_until(deadline_ns); };

  static Machine m(keyboard, clock, session);
  m.display = &session;
  m.time_of_day = time_of_day_us;

  // Libraries (a sound server's client among them) write their complaints on stderr, which is the
  // terminal: while the screen is ours they go to a file of their own that is thrown away.
  static int shell_stderr = -1;
  if (const int kept = memfd_create("tambix-stderr", MFD_CLOEXEC); kept >= 0) {
    shell_stderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (shell_stderr >= 0 && dup2(kept, STDERR_FILENO) >= 0) {
      set_crash_stderr(shell_stderr);
      session.undo.push([] {
        set_crash_stderr(-1);
        dup2(shell_stderr, STDERR_FILENO);
      });
    }
    close(kept);
  }

  // Sound stops first on the way out, so that no audio thread outlives the run.
  static Sound chosen = sound;
  session.hold_sound = chosen.hold;
  set_crash_hold(chosen.hold);
  static std::unique_ptr<ToneSink> audio = [] {
    const SignalsHeld held;
    return chosen.open ? chosen.open() : nullptr;
  }();
  m.speaker.set_sink(audio.get());
  session.sound_line = chosen.line;
  if (chosen.line) m.sound.set(chosen.line());
  session.undo.push([] {
    if (chosen.note) session.closing_note = chosen.note();
    m.speaker.set_sink(nullptr);
    audio.reset();
  });

  // Also a way out: an exit from anywhere else still puts the terminal back.
  std::atexit([] { session.restore(); });
  // The process ends in program() or finish(), never by leaving this scope: installed to the end.
  const Installation installed(m);
  program();
  session.finish_as_shown();
}

}  // namespace platform
