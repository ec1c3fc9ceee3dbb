// The terminal keyboard: poll, non-blocking reads, the pure decoder, and a bounded queue in order of arrival.
#include "platform/terminal/terminal_keyboard.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <poll.h>
#include <unistd.h>

#include "platform/machine/machine.h"
#include "platform/terminal/real_clock.h"
#include "platform/terminal/terminal_signals.h"

namespace platform {
namespace {

constexpr std::uint8_t CTRL_C = 3;
// Bytes taken at one poll at most, so that a flood that never ends still lets the program go on.
constexpr std::size_t DRAIN_LIMIT = 256 * 1024;

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace

void KeyQueue::push(const DecodedKey& key, bool text_entry) {
  if (key.pasted) {
    if (!text_entry || pasted_ >= PASTE_LIMIT) return;
    ++pasted_;
  } else {
    drop_oldest_typed(text_entry ? TEXT_ENTRY_KEYS - 1 : KEY_BUFFER_KEYS - 1);
    ++typed_;
  }
  keys_.push_back(key);
}

void KeyQueue::drop_oldest_typed(std::size_t keep) {
  while (typed_ > keep) {
    keys_.erase(std::find_if(keys_.begin(), keys_.end(), [](const DecodedKey& k) { return !k.pasted; }));
    --typed_;
  }
}

KeyEvent KeyQueue::pop() {
  const DecodedKey key = keys_.front();
  keys_.pop_front();
  --(key.pasted ? pasted_ : typed_);
  return key.key;
}

void KeyQueue::clear() {
  keys_.clear();
  typed_ = pasted_ = 0;
}

void KeyQueue::end_text_entry() {
  std::erase_if(keys_, [](const DecodedKey& k) { return k.pasted; });
  pasted_ = 0;
  drop_oldest_typed(KEY_BUFFER_KEYS);
}

TerminalKeyboard::TerminalKeyboard(int fd, Hooks hooks) : fd_(fd), hooks_(std::move(hooks)) {
  counted_until_ns_ = monotonic_ns();
}

KeyEvent TerminalKeyboard::read() {
  for (;;) {
    hooks_.service();
    drop_if_hidden();
    if (!queue_.empty()) return queue_.pop();
    pump(timeout_deadline());
  }
}

bool TerminalKeyboard::waiting() {
  hooks_.service();
  pump(0);
  drop_if_hidden();
  return !queue_.empty();
}

void TerminalKeyboard::set_text_entry(bool on) {
  text_entry_ = on;
  if (!on) queue_.end_text_entry();
}

void TerminalKeyboard::watch_until(std::int64_t deadline_ns) {
  const std::int64_t timeout = timeout_deadline();
  pump(timeout >= 0 ? std::min(timeout, deadline_ns) : deadline_ns);
  drop_if_hidden();
}

void TerminalKeyboard::feed(std::string_view bytes) {
  decoder_.feed(bytes, decoded_);
  queue_decoded();
  counted_until_ns_ = monotonic_ns();
}

void TerminalKeyboard::drop_if_hidden() {
  if (hooks_.dropping()) queue_.clear();
}

// When the decoder gives up what it holds (a lone Esc becomes a key); -1 when it holds nothing.
std::int64_t TerminalKeyboard::timeout_deadline() const {
  const int ms = decoder_.ms_until_timeout();
  return ms < 0 ? -1 : counted_until_ns_ + static_cast<std::int64_t>(ms) * 1'000'000;
}

void TerminalKeyboard::pump(std::int64_t deadline_ns) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}};
  timespec timeout{};
  if (deadline_ns >= 0) {
    const std::int64_t left = std::max<std::int64_t>(deadline_ns - monotonic_ns(), 0);
    timeout.tv_sec = static_cast<time_t>(left / NS_PER_S);
    timeout.tv_nsec = static_cast<long>(left % NS_PER_S);
  }
  const int ready = ppoll(fds, signal_wake_fd() >= 0 ? 2 : 1, deadline_ns >= 0 ? &timeout : nullptr, nullptr);
  if (ready < 0 && errno != EINTR) hooks_.hang_up();
  if (ready > 0 && (fds[1].revents & POLLIN)) drain_signal_wake();
  if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) hooks_.hang_up();
  if (ready > 0 && (fds[0].revents & POLLIN)) take_bytes();
  // The silence since the last byte counts towards a lone Esc.
  if (decoder_.pending()) {
    const std::int64_t now = monotonic_ns();
    const int idle_ms = static_cast<int>((now - counted_until_ns_) / 1'000'000);
    if (idle_ms > 0) {
      decoder_.timeout(idle_ms, decoded_);
      counted_until_ns_ += static_cast<std::int64_t>(idle_ms) * 1'000'000;
    }
  }
  queue_decoded();
  hooks_.service();
}

// Everything the terminal holds, so that nothing (a Ctrl+C, an F1) waits behind a paste. Each read
// is made only once poll has found bytes: a shell may have cleared O_NONBLOCK on the shared terminal
// while the program was stopped, and a read beyond the bytes there would then block.
void TerminalKeyboard::take_bytes() {
  char buffer[4096];
  std::size_t taken = 0;
  do {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), decoded_);
      queue_decoded();
      counted_until_ns_ = monotonic_ns();
      taken += static_cast<std::size_t>(n);
      continue;
    }
    // On a terminal, 0 bytes means it has gone; so does EIO.
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) hooks_.hang_up();
    return;
  } while (taken < DRAIN_LIMIT && readable_now(fd_));
}

void TerminalKeyboard::queue_decoded() {
  for (const DecodedKey& decoded : decoded_) {
    // Ctrl+C arrives as a byte only when the terminal sends no SIGINT for it: still a break request.
    if (!decoded.pasted && decoded.key == ordinary_key(CTRL_C)) {
      note_break_request();
    } else {
      queue_.push(decoded, text_entry_);
    }
  }
  decoded_.clear();
}

}  // namespace platform
