// The terminal keyboard over a pipe: the bounded queue, pastes, draining a flood, the hang-up.
#include "platform/terminal/terminal_keyboard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/terminal/real_clock.h"

namespace {

using platform::extended_key;
using platform::KeyEvent;
using platform::ordinary_key;
namespace scan = platform::scan;

struct HungUp {};

// A pipe in place of the terminal: the test writes what the terminal would send.
struct Pipe {
  Pipe() {
    EXPECT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  int fds[2] = {-1, -1};
};

class TerminalKeyboardTest : public testing::Test {
 protected:
  void send(const std::string& bytes) {
    ASSERT_EQ(write(pipe_.fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void hang_up() {
    close(pipe_.fds[1]);
    pipe_.fds[1] = -1;
  }
  // Every key waiting now, as text: characters as they are, extended keys as <scan code>.
  std::string keys() {
    std::string out;
    while (keyboard.waiting()) {
      const KeyEvent k = keyboard.read();
      if (k.code) {
        out.push_back(static_cast<char>(k.code));
      } else {
        out.append("<").append(std::to_string(k.scan)).append(">");
      }
    }
    return out;
  }

  Pipe pipe_;
  platform::TerminalKeyboard keyboard{
      pipe_.fds[0], {[] {}, [] { return false; }, []() -> void { throw HungUp{}; }}};
};

const std::string F1 = "<59>";

TEST_F(TerminalKeyboardTest, HoldsFifteenKeysTheOldestGivingWay) {
  send("abcdefghijklmnopqrst");
  EXPECT_EQ(keys(), "fghijklmnopqrst");
  // After a flood, F1 is among the fifteen keys read next.
  send(std::string(1000, 'x') + "\x1bOP");
  EXPECT_EQ(keys(), std::string(14, 'x') + F1);
}

TEST_F(TerminalKeyboardTest, ANameTypedInOneReadArrivesWholeWhileTextEntryIsOn) {
  keyboard.set_text_entry(true);
  send("ABCDEFGHIJKLMNOPQRSTUVWXYZ\r");
  EXPECT_EQ(keys(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r");
  // Beyond what any field takes the oldest give way: the key typed last is never the one lost.
  send(std::string(1000, 'x') + "\r");
  EXPECT_EQ(keys(), std::string(platform::TEXT_ENTRY_KEYS - 1, 'x') + "\r");
  // Once the field closes, the PC's fifteen newest are left, and a flood leaves F1 among the next fifteen.
  send(std::string(40, 'y') + "z");
  ASSERT_TRUE(keyboard.waiting());
  keyboard.set_text_entry(false);
  EXPECT_EQ(keys(), std::string(14, 'y') + "z");
  send(std::string(1000, 'x') + "\x1bOP");
  EXPECT_EQ(keys(), std::string(14, 'x') + F1);
}

TEST_F(TerminalKeyboardTest, APasteIsTypedOnlyIntoTextEntry) {
  const std::string paste = "\x1b[200~" + std::string(30, 'n') + "\x1b[201~";
  send(paste + "x");
  EXPECT_EQ(keys(), "x");

  keyboard.set_text_entry(true);
  send(paste + "\r");
  EXPECT_EQ(keys(), std::string(30, 'n') + "\r");  // more than fifteen: a paste is cut, never shifted
  send(paste + "\x1b[200~" + std::string(1000, 'm') + "\x1b[201~");
  EXPECT_EQ(keys(), std::string(30, 'n') + std::string(platform::PASTE_LIMIT - 30, 'm'));

  // What is left of a paste when the field closes is dropped; typed keys stay.
  send("\x1b[200~abc\x1b[201~d");
  ASSERT_TRUE(keyboard.waiting());
  EXPECT_EQ(keyboard.read(), ordinary_key('a'));
  keyboard.set_text_entry(false);
  EXPECT_EQ(keys(), "d");
}

TEST_F(TerminalKeyboardTest, OnePollTakesEverythingTheTerminalHolds) {
  // As much as a pipe holds, then F1: the paste never stands in front of the key.
  send("\x1b[200~" + std::string(60000, 'p') + "\x1b[201~\x1bOP");
  ASSERT_TRUE(keyboard.waiting());
  EXPECT_EQ(keyboard.read(), extended_key(scan::F1));
  EXPECT_FALSE(keyboard.waiting());
}

TEST_F(TerminalKeyboardTest, AnEscIsAKeyOnceItsTimeoutPassesWhileTheProgramSleeps) {
  send("\x1b");
  EXPECT_FALSE(keyboard.waiting());
  const std::int64_t deadline = platform::monotonic_ns() + 2 * platform::ESC_TIMEOUT_MS * 1'000'000;
  while (platform::monotonic_ns() < deadline) keyboard.watch_until(deadline);
  EXPECT_EQ(keys(), "\x1b");
}

TEST_F(TerminalKeyboardTest, TheTerminalGoingAwayIsAHangUp) {
  send("abc");
  hang_up();
  EXPECT_THROW(keyboard.waiting(), HungUp);
  EXPECT_THROW(keyboard.read(), HungUp);
}

}  // namespace
