// The keyboard of a real terminal: bytes from standard input, decoded into PC key events.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/machine/keyboard.h"
#include "platform/terminal/key_decoder.h"

namespace platform {

class TerminalKeyboard final : public Keyboard {
 public:
  struct Hooks {
    // Answers the signals that have arrived (break, resize, suspension, hang-up); called at every
    // blocking point and whenever a signal wakes the poll. It may end the program.
    std::function<void()> service;
    // True while keys are to be dropped (the terminal is too small for the screen).
    std::function<bool()> dropping;
    // Ends the program: end of input (status 0) or a hang-up (129).
    std::function<void(int status)> end;
  };

  // fd must be non-blocking.
  TerminalKeyboard(int fd, Hooks hooks);
  KeyEvent read() override;
  bool waiting() override;

 private:
  // Waits up to timeout_ms (-1: no limit) for bytes or a signal, then takes every byte there is.
  void pump(int timeout_ms);
  void take_bytes();
  void drop_if_hidden();

  int fd_;
  Hooks hooks_;
  KeyDecoder decoder_;
  std::deque<KeyEvent> queue_;
  std::vector<DecodedKey> decoded_;
  std::int64_t counted_until_ns_ = 0;  // idle time before this is already told to the decoder
};

}  // namespace platform
