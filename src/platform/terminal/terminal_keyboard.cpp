// The terminal keyboard: poll, non-blocking reads, the pure decoder, and a queue in order of arrival.
#include "platform/terminal/terminal_keyboard.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

#include "platform/machine/machine.h"
#include "platform/terminal/real_clock.h"
#include "platform/terminal/terminal_signals.h"

namespace platform {
namespace {

constexpr int STATUS_END_OF_INPUT = 0;
constexpr int STATUS_HANG_UP = 129;  // as if ended by SIGHUP
constexpr std::uint8_t CTRL_C = 3;

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd, Hooks hooks) : fd_(fd), hooks_(std::move(hooks)) {
  counted_until_ns_ = monotonic_ns();
}

KeyEvent TerminalKeyboard::read() {
  for (;;) {
    hooks_.service();
    drop_if_hidden();
    if (!queue_.empty()) {
      const KeyEvent key = queue_.front();
      queue_.pop_front();
      return key;
    }
    pump(decoder_.ms_until_timeout());
  }
}

bool TerminalKeyboard::waiting() {
  hooks_.service();
  pump(0);
  drop_if_hidden();
  return !queue_.empty();
}

void TerminalKeyboard::drop_if_hidden() {
  if (hooks_.dropping()) queue_.clear();
}

void TerminalKeyboard::pump(int timeout_ms) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}};
  const int ready = poll(fds, signal_wake_fd() >= 0 ? 2 : 1, timeout_ms);
  if (ready < 0 && errno != EINTR) hooks_.end(STATUS_HANG_UP);
  if (ready > 0 && (fds[1].revents & POLLIN)) drain_signal_wake();
  if (ready > 0 && (fds[0].revents & POLLIN)) {
    take_bytes();
  } else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
    hooks_.end(STATUS_HANG_UP);
  }
  // The silence since the last byte counts towards a lone Esc.
  if (decoder_.pending()) {
    const std::int64_t now = monotonic_ns();
    const int idle_ms = static_cast<int>((now - counted_until_ns_) / 1'000'000);
    if (idle_ms > 0) {
      decoder_.timeout(idle_ms, decoded_);
      counted_until_ns_ += static_cast<std::int64_t>(idle_ms) * 1'000'000;
    }
  }
  for (const DecodedKey& decoded : decoded_) {
    if (decoded.pasted) continue;
    const KeyEvent key = decoded.key;
    // Ctrl+C arrives as a byte only when the terminal sends no SIGINT for it: still a break request.
    if (key == ordinary_key(CTRL_C)) {
      note_break_request();
    } else {
      queue_.push_back(key);
    }
  }
  decoded_.clear();
  hooks_.service();
}

// One read for each time poll finds input: a shell may have cleared O_NONBLOCK on the shared
// terminal while the program was stopped, and a read beyond the bytes there would then block.
void TerminalKeyboard::take_bytes() {
  char buffer[512];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), decoded_);
    counted_until_ns_ = monotonic_ns();
    return;
  }
  if (n == 0) hooks_.end(STATUS_END_OF_INPUT);
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
  hooks_.end(STATUS_HANG_UP);  // EIO: the terminal is gone
}

}  // namespace platform
