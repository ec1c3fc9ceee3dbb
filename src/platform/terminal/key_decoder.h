// Turns the bytes a terminal sends for key presses into PC key events: a pure function of bytes and time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/keyboard.h"

namespace platform {

// A lone Esc is told from the start of a sequence by this much silence after it.
inline constexpr int ESC_TIMEOUT_MS = 50;

// Scan code of an extended key the PC has no code of its own for (Shift+arrow, Alt+punctuation,
// an unknown sequence): read as an extended key outside every table, so it is consumed and ignored.
inline constexpr std::uint8_t SCAN_UNNAMED = 0xFF;

// Decodes xterm and its kin (VTE, konsole, tmux, screen), rxvt and the Linux console: CSI and SS3
// sequences with and without modifiers, Alt as an ESC prefix, UTF-8 characters mapped to code page 437.
class KeyDecoder {
 public:
  // Takes the bytes that arrived; every key they complete is appended to keys, in order.
  void feed(std::string_view bytes, std::vector<KeyEvent>& keys);
  // Time passed without a new byte. Once ESC_TIMEOUT_MS has passed in all, a lone Esc is a key of
  // its own and an unfinished sequence is given up.
  void timeout(int elapsed_ms, std::vector<KeyEvent>& keys);
  // True while bytes wait for the rest of their sequence.
  bool pending() const { return !pending_.empty(); }
  // Milliseconds until timeout() would give up the pending bytes; -1 when nothing is pending.
  int ms_until_timeout() const;

 private:
  void decode(std::vector<KeyEvent>& keys);

  std::string pending_;
  int idle_ms_ = 0;
};

}  // namespace platform
