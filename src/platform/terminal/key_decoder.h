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

// One key press, or one character of a bracketed paste (printable ASCII only).
struct DecodedKey {
  // Implicit: a key press converts as it is.
  DecodedKey(KeyEvent k, bool from_paste = false) : key(k), pasted(from_paste) {}
  KeyEvent key;
  bool pasted;
  bool operator==(const DecodedKey&) const = default;
};

inline DecodedKey pasted_char(char c) { return {ordinary_key(static_cast<std::uint8_t>(c)), true}; }

// Decodes xterm and its kin (VTE, konsole, tmux, screen), rxvt, st and the Linux console: CSI and SS3
// sequences with and without modifiers, Alt as an ESC prefix, UTF-8 characters mapped to code page 437.
// Mouse reports, terminal replies (OSC, DCS, APC, PM strings; DECRPM, DA1, DA2) and CSI sequences of
// any length are consumed whole; the text between the bracketed-paste markers comes out as pasted
// characters.
class KeyDecoder {
 public:
  // Takes the bytes that arrived; every key they complete is appended to keys, in order.
  void feed(std::string_view bytes, std::vector<DecodedKey>& keys);
  // Time passed without a new byte. Once ESC_TIMEOUT_MS has passed in all, a lone Esc is a key of
  // its own and an unfinished sequence is given up. A paste waits for its end marker.
  void timeout(int elapsed_ms, std::vector<DecodedKey>& keys);
  // True while bytes wait for the rest of their sequence (and the timeout applies).
  bool pending() const;
  // Milliseconds until timeout() would give up the pending bytes; -1 when nothing is pending.
  int ms_until_timeout() const;

  // What the bytes read so far are in the middle of.
  enum class Mode {
    KEYS,      // keys and the sequences they send
    CSI_TAIL,  // a CSI sequence too long for a key, dropped up to its final byte
    STRING,    // an OSC, DCS, APC or PM string, dropped up to BEL or ST
    PASTE,     // a bracketed paste, up to its end marker
  };

 private:
  void decode(std::vector<DecodedKey>& keys);

  std::string pending_;  // the start of an unfinished sequence: at most a few dozen bytes
  Mode mode_ = Mode::KEYS;
  int idle_ms_ = 0;
};

}  // namespace platform
