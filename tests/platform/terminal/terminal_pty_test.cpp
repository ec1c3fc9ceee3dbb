// The program on a pty, with the test as its terminal: each mode it changes is given back as the
// terminal had it, on every way out, whether the terminal answers its questions or not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A mode as the terminal holds it: its number, and true for a DEC private one.
using Mode = std::pair<int, bool>;
using Modes = std::map<Mode, bool>;

// How a terminal answers DECRQM and the device attributes (DA1, DA2).
enum class Answers {
  ALL,          // xterm, VTE, kitty: every question
  SCREEN,       // GNU screen: DA1 and DA2 (as GNU screen), no DECRQM
  DA1_ONLY,     // the Linux console
  NONE,         // a terminal that never answers
  LATE,         // all of them, but after the program has stopped waiting
};

// xterm as it starts: the modes it knows (the program asks for all of these but 1049), the cursor
// shown, everything else off (alternate scroll among them, as xterm has it by default).
Modes xterm_modes() {
  Modes modes;
  for (int n : {1, 12, 25, 1000, 1006, 1007, 1049, 2004}) modes[{n, true}] = n == 25;
  return modes;
}

// The test's end of a pty with the real program on the other, as an interactive shell runs it: in
// a process group of its own in the foreground, so that Ctrl+Z stops it. The test plays the
// terminal: it keeps the modes the program sets and answers its questions as told.
class PtyTerminal {
 public:
  PtyTerminal(Answers answers, Modes modes, const fs::path& dir) : answers_(answers), modes_(std::move(modes)) {
    int events[2], commands[2];
    EXPECT_EQ(pipe(events), 0);
    EXPECT_EQ(pipe(commands), 0);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t shell = forkpty(&master_, nullptr, nullptr, &size);
    if (shell == 0) {
      close(events[0]);
      close(commands[1]);
      run_shell(dir, events[1], commands[0]);
    }
    shell_ = shell;
    close(events[1]);
    close(commands[0]);
    events_ = events[0];
    commands_ = commands[1];
    EXPECT_GT(shell_, 0);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    tcgetattr(master_, &tty_before_);
    EXPECT_EQ(read_event(&program_, sizeof program_), ssize_t(sizeof program_));
  }

  ~PtyTerminal() {
    if (shell_ > 0) {
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    if (program_ > 0 && status_ < 0) kill(program_, SIGKILL);
    for (int fd : {master_, events_, commands_}) close(fd);
  }

  // Reads and answers what the program sends until its output holds text (any text when empty).
  bool wait_for(const std::string& text) {
    return pump_until([&] { return output_.find(text) != std::string::npos; });
  }
  void type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void signal(int sig) { kill(program_, sig); }

  // The program has stopped (Ctrl+Z) and the shell has the terminal; continue() is fg.
  bool wait_stopped() {
    return pump_until([&] { return event_ == 'S'; });
  }
  void continue_program() {
    event_ = 0;
    output_.clear();
    ASSERT_EQ(write(commands_, "c", 1), 1);
  }
  // The program's exit status (128 + the signal that ended it), or -1 when it did not end.
  int wait_exit() {
    if (!pump_until([&] { return event_ == 'E'; })) return -1;
    return status_;
  }

  // Sends the replies held back by a terminal that answers late, and lets the program read them.
  void deliver_late_replies() {
    if (late_replies_.empty()) return;
    pump_until([&] { return late_replies_.empty(); });
    const auto read_by = Clock::now() + 200ms;
    pump_until([&] { return Clock::now() >= read_by; });
  }

  const Modes& modes() const { return modes_; }
  bool keypad_application() const { return keypad_application_; }
  bool tty_as_before() {
    termios now{};
    tcgetattr(master_, &now);
    return now.c_iflag == tty_before_.c_iflag && now.c_oflag == tty_before_.c_oflag &&
           now.c_lflag == tty_before_.c_lflag && std::memcmp(now.c_cc, tty_before_.c_cc, sizeof now.c_cc) == 0;
  }

 private:
  // The forked side: an interactive shell's job control around the program.
  [[noreturn]] static void run_shell(const fs::path& dir, int events, int commands) {
    ::signal(SIGTTOU, SIG_IGN);
    int go[2];
    if (pipe(go) != 0) _exit(120);
    const pid_t program = fork();
    if (program == 0) {
      close(go[1]);
      setpgid(0, 0);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(121);  // until it is the terminal's foreground
      ::signal(SIGTTOU, SIG_DFL);
      if (chdir(dir.c_str()) != 0) _exit(122);
      const char* argv[] = {TAMBIX_BINARY_DIR "/tambix", nullptr};
      const char* envp[] = {"TERM=xterm-256color", "LANG=C.UTF-8", "TAMBIX_AUDIO=none", "PATH=/usr/bin:/bin", nullptr};
      execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
      _exit(127);
    }
    setpgid(program, program);
    tcsetpgrp(STDIN_FILENO, program);
    if (write(events, &program, sizeof program) != sizeof program || write(go[1], "g", 1) != 1) _exit(123);
    for (;;) {
      int status = 0;
      if (waitpid(program, &status, WUNTRACED) != program) _exit(124);
      if (WIFSTOPPED(status)) {
        tcsetpgrp(STDIN_FILENO, getpgrp());
        char c;
        if (write(events, "S", 1) != 1 || read(commands, &c, 1) != 1) _exit(125);
        tcsetpgrp(STDIN_FILENO, program);
        kill(-program, SIGCONT);
        continue;
      }
      const char exit_event[2] = {'E', static_cast<char>(WIFEXITED(status) ? WEXITSTATUS(status)
                                                                           : 128 + WTERMSIG(status))};
      [[maybe_unused]] const ssize_t n = write(events, exit_event, 2);
      _exit(0);
    }
  }

  ssize_t read_event(void* into, std::size_t size) {
    pollfd p{events_, POLLIN, 0};
    if (poll(&p, 1, 10'000) <= 0) return -1;
    return read(events_, into, size);
  }

  template <typename Done>
  bool pump_until(Done done) {
    const auto deadline = Clock::now() + 10s;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      pollfd fds[2] = {{master_, POLLIN, 0}, {events_, POLLIN, 0}};
      poll(fds, 2, 20);
      char buffer[4096];
      for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) take(std::string_view(buffer, n));
      if (fds[1].revents & POLLIN) {
        char event[2] = {};
        const ssize_t n = read(events_, event, 1);
        if (n == 1 && event[0] == 'E' && read(events_, event + 1, 1) == 1) status_ = static_cast<unsigned char>(event[1]);
        if (n == 1) event_ = event[0];
      }
      if (!late_replies_.empty() && Clock::now() >= late_at_) {
        type(late_replies_);
        late_replies_.clear();
      }
    }
    return true;
  }

  // The program's output: text kept to be looked for, SM and RM kept, questions answered.
  void take(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t at = 0;
    while (at < pending_.size()) {
      if (pending_[at] != '\x1b') {
        output_ += pending_[at++];
        continue;
      }
      if (at + 1 == pending_.size()) break;
      if (pending_[at + 1] != '[') {
        if (pending_[at + 1] == '=') keypad_application_ = true;
        if (pending_[at + 1] == '>') keypad_application_ = false;
        at += 2;
        continue;
      }
      std::size_t i = at + 2;
      while (i < pending_.size() && pending_[i] >= 0x20 && pending_[i] <= 0x3F) ++i;
      if (i == pending_.size()) break;
      control(pending_.substr(at + 2, i - at - 2), pending_[i]);
      at = i + 1;
    }
    pending_.erase(0, at);
  }

  void control(const std::string& body, char final_byte) {
    const bool dec = body.starts_with('?');
    const bool secondary = body.starts_with('>');
    std::string numbers = body.substr(dec || secondary ? 1 : 0);
    const bool request = numbers.ends_with('$');
    if (request) numbers.pop_back();
    std::vector<int> parameters;
    for (std::size_t at = 0; at <= numbers.size();) {
      const std::size_t end = std::min(numbers.find(';', at), numbers.size());
      parameters.push_back(std::atoi(numbers.substr(at, end - at).c_str()));
      at = end + 1;
    }
    if ((final_byte == 'h' || final_byte == 'l') && !request) {
      for (int n : parameters)
        if (modes_.contains({n, dec})) modes_[{n, dec}] = final_byte == 'h';
    } else if (final_byte == 'p' && request && (answers_ == Answers::ALL || answers_ == Answers::LATE)) {
      const Mode mode{parameters[0], dec};
      const int state = modes_.contains(mode) ? (modes_.at(mode) ? 1 : 2) : 0;
      answer(std::string("\x1b[") + (dec ? "?" : "") + std::to_string(mode.first) + ";" + std::to_string(state) + "$y");
    } else if (final_byte == 'c' && secondary) {
      if (answers_ == Answers::ALL || answers_ == Answers::LATE) answer("\x1b[>41;390;0c");
      if (answers_ == Answers::SCREEN) answer("\x1b[>83;40900;0c");
    } else if (final_byte == 'c' && !dec && answers_ != Answers::NONE) {
      answer("\x1b[?64;1;2;22c");
    }
  }

  void answer(const std::string& reply) {
    if (answers_ != Answers::LATE) return type(reply);
    if (late_replies_.empty()) late_at_ = Clock::now() + 600ms;
    late_replies_ += reply;
  }

  Answers answers_;
  Modes modes_;
  bool keypad_application_ = false;
  int master_ = -1, events_ = -1, commands_ = -1;
  pid_t shell_ = -1, program_ = -1;
  char event_ = 0;
  int status_ = -1;
  termios tty_before_{};
  std::string pending_, output_, late_replies_;
  Clock::time_point late_at_;
};

struct Terminal {
  const char* what;
  Answers answers;
  Modes found;
  bool mouse;  // the mouse taken while the program runs
};

std::vector<Terminal> terminals() {
  Modes lit = xterm_modes();  // VTE's alternate scroll; a shell's paste marks and blinking cursor left on
  lit[{1007, true}] = lit[{2004, true}] = lit[{12, true}] = true;
  Modes scrolling = xterm_modes();
  scrolling[{1007, true}] = true;
  return {
      {"xterm, alternate scroll off", Answers::ALL, xterm_modes(), true},
      {"a terminal with alternate scroll, paste marks and a blinking cursor on", Answers::ALL, lit, true},
      {"GNU screen", Answers::SCREEN, scrolling, false},
      {"a terminal that answers DA1 only", Answers::DA1_ONLY, scrolling, true},
      {"a terminal that never answers", Answers::NONE, xterm_modes(), true},
      {"a terminal that answers after the wait", Answers::LATE, scrolling, true},
  };
}

std::string show(const Modes& modes) {
  std::string out;
  for (const auto& [mode, on] : modes) {
    if (mode.second) out += '?';
    out += std::to_string(mode.first);
    out += on ? "h " : "l ";
  }
  return out;
}

class TerminalOnAPty : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tambix-pty-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    fs::create_directories(dir_ / "library");
    fs::create_directories(dir_ / "bad");
    fs::copy_file(TAMBIX_SOURCE_DIR "/examples/TAMBIX.DAT", dir_ / "library/TAMBIX.DAT");
    std::FILE* bad = std::fopen((dir_ / "bad/TAMBIX.DAT").c_str(), "w");
    ASSERT_NE(bad, nullptr);
    std::fputs("name\r\nnot a number\r\n", bad);
    std::fclose(bad);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// While it runs the wheel is kept from becoming cursor keys: mouse reports on (not inside GNU
// screen), alternate scroll off where it was on and the terminal said so.
void expect_running(const PtyTerminal& t, const Terminal& terminal, const std::string& where) {
  EXPECT_EQ(t.modes().at({1000, true}), terminal.mouse) << where;
  EXPECT_EQ(t.modes().at({1006, true}), terminal.mouse) << where;
  EXPECT_TRUE(t.modes().at({2004, true})) << where;
  EXPECT_TRUE(t.keypad_application()) << where;
  if (terminal.answers == Answers::ALL) {
    EXPECT_FALSE(t.modes().at({1007, true})) << where;
  }
}

void expect_as_found(PtyTerminal& t, const Terminal& terminal, const std::string& where) {
  EXPECT_EQ(show(t.modes()), show(terminal.found)) << where;
  EXPECT_FALSE(t.keypad_application()) << where;
  EXPECT_TRUE(t.tty_as_before()) << where;
}

TEST_F(TerminalOnAPty, EveryModeIsGivenBackAsFoundOnEveryWayOut) {
  struct WayOut {
    const char* what;
    int status;
    void (*leave)(PtyTerminal&);
  };
  const WayOut ways_out[] = {
      {"Esc", 0, [](PtyTerminal& t) { t.type("\x1b"); }},
      {"Ctrl+C", 130, [](PtyTerminal& t) { t.type("\x03"); }},
      {"SIGTERM", 143, [](PtyTerminal& t) { t.signal(SIGTERM); }},
      {"SIGHUP", 129, [](PtyTerminal& t) { t.signal(SIGHUP); }},
      {"a crash", 128 + SIGSEGV, [](PtyTerminal& t) { t.signal(SIGSEGV); }},
  };
  for (const Terminal& terminal : terminals()) {
    for (const WayOut& way : ways_out) {
      const std::string where = std::string(terminal.what) + ", " + way.what;
      PtyTerminal t(terminal.answers, terminal.found, dir_ / "library");
      ASSERT_TRUE(t.wait_for("Root Menu")) << where;
      t.deliver_late_replies();  // no keys: Esc still quits, as a first key
      expect_running(t, terminal, where);
      way.leave(t);
      EXPECT_EQ(t.wait_exit(), way.status) << where;
      expect_as_found(t, terminal, where);
    }

    // Ctrl+Z: as found while the shell has the terminal, taken again after fg.
    const std::string where = std::string(terminal.what) + ", Ctrl+Z";
    PtyTerminal stopped(terminal.answers, terminal.found, dir_ / "library");
    ASSERT_TRUE(stopped.wait_for("Root Menu")) << where;
    stopped.type("\x1a");
    ASSERT_TRUE(stopped.wait_stopped()) << where;
    expect_as_found(stopped, terminal, where + " (stopped)");
    stopped.continue_program();
    ASSERT_TRUE(stopped.wait_for("Root Menu")) << where;
    expect_running(stopped, terminal, where + " (after fg)");
    stopped.type("\x1b");
    EXPECT_EQ(stopped.wait_exit(), 0) << where;
    expect_as_found(stopped, terminal, where);

    // A run-time error report while the library is read.
    PtyTerminal failed(terminal.answers, terminal.found, dir_ / "bad");
    EXPECT_EQ(failed.wait_exit(), 7) << terminal.what << ", a run-time error";
    expect_as_found(failed, terminal, std::string(terminal.what) + ", a run-time error");
  }
}

}  // namespace
