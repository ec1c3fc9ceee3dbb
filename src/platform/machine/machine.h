// The machine the system runs on: one screen, keyboard, clock, speaker and random generator,
// installed once by the program (or by a test) and reached through the system's own operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/machine/clock.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/random.h"
#include "platform/machine/screen.h"
#include "platform/machine/sound_state.h"
#include "platform/machine/speaker.h"

namespace platform {

// Shows the screen model somewhere (the terminal); called whenever the program blocks or polls.
class Display {
 public:
  virtual ~Display() = default;
  virtual void present(const Screen& screen) = 0;
};

// Ends the program: restores what the run changed, reports, exits. A test machine throws instead.
class Lifecycle {
 public:
  virtual ~Lifecycle() = default;
  // Ctrl+C: "^C" and a line break, exit status 130, nothing saved.
  [[noreturn]] virtual void break_request() = 0;
  // Run-time error report: one line on stderr, exit status = code.
  [[noreturn]] virtual void runtime_error(int code, const std::string& report) = 0;
  // Normal end with the given status.
  [[noreturn]] virtual void exit(int status) = 0;
};

// The name that begins the program's reports.
inline constexpr const char* PROGRAM_NAME = "tambix";

struct Machine {
  Machine(Keyboard& keys, Clock& timeline, Lifecycle& ending)
      : keyboard(&keys), clock(&timeline), lifecycle(&ending), speaker(timeline) {}

  Screen screen;
  Keyboard* keyboard;
  Clock* clock;
  Lifecycle* lifecycle;
  Speaker speaker;
  SoundState sound;
  Random random;
  Display* display = nullptr;
  // The scan code that read_key holds between the two reads of an extended key; 0 when none.
  std::uint8_t pending_scan = 0;
  // Microseconds since the epoch; the seed source of reseed_random.
  std::function<std::uint64_t()> time_of_day;
  // The program its run-time error reports name.
  std::string_view program_name = PROGRAM_NAME;
};

// Installs a machine for as long as it lives, then puts back the one installed before it
// (installations nest: the last one made is the first one ended).
class Installation {
 public:
  explicit Installation(Machine& machine);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

 private:
  Machine* previous_;
};

// The installed machine; none installed is a programming error and stops the program.
Machine& machine();

// While one lives, the installed clock runs a burst (Clock::begin_burst): a drum voice's requests
// reach the sound side together, however late this thread is woken inside the voice.
class ToneBurst {
 public:
  ToneBurst() { machine().clock->begin_burst(); }
  ~ToneBurst() { machine().clock->end_burst(); }
  ToneBurst(const ToneBurst&) = delete;
  ToneBurst& operator=(const ToneBurst&) = delete;
};

// Set from a signal handler; honoured at the next key read, poll, wait or screen write.
void note_break_request();
void honour_break_request();
// Presents the screen (if a display is installed) and honours a pending break.
void before_blocking();
// The millisecond wait: a blocking point, then the installed clock's wait.
void wait_ms(std::uint16_t ms);

// Error codes of the run-time error report (the exit status). 1 is left to the terminal set-up.
enum ErrorCode : int {
  ERROR_FILE_OPEN = 2,    // the data file cannot be opened for reading
  ERROR_FILE_READ = 3,    // reading the data file failed
  ERROR_FILE_CREATE = 4,  // a save may not or cannot begin: read-only or not a regular file, new file not created
  ERROR_FILE_WRITE = 5,   // writing or flushing the new file failed (disk full, size limit, I/O error)
  ERROR_FILE_CLOSE = 6,   // closing the new file, renaming it over the old one or flushing the directory failed
  ERROR_BAD_NUMBER = 7,   // an integer line of the data file is not a whole number
  ERROR_DIRECTORY = 8,    // the current directory can be neither listed nor asked for the data file
};

// The text with everything but plain printable ASCII (and the backslash) as \xNN, so that no name,
// path or link target in a message can send control sequences to a terminal.
std::string printable(std::string_view text);

// One line: "tambix: error 7: reading TAMBIX.DAT: line 37: ...". The file name is shown printable.
std::string error_report(std::string_view program, ErrorCode code, std::string_view operation,
                         std::string_view file, std::string_view reason);
// Ends the program with the report, naming the installed machine's program, and the code as status.
[[noreturn]] void runtime_error(ErrorCode code, std::string_view operation, std::string_view file,
                                std::string_view reason);

}  // namespace platform
