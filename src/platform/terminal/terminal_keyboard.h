// The keyboard of a real terminal: bytes from standard input, decoded into PC key events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/machine/keyboard.h"
#include "platform/terminal/key_decoder.h"

namespace platform {

// Pasted characters waiting for the name entry field: more than any field takes. A paste is text,
// so beyond this it is cut, not shifted.
inline constexpr std::size_t PASTE_LIMIT = 256;
// Typed keys waiting while the name entry field is open. A terminal hands over in one read what was
// typed while the program was not reading (over ssh, a whole word); on the PC each key would have
// reached the field as it was pressed, so a burst that fills the field, with its corrections and its
// RETURN, must arrive whole.
inline constexpr std::size_t TEXT_ENTRY_KEYS = 256;

// Keys in order of arrival: at most KEY_BUFFER_KEYS typed keys, or TEXT_ENTRY_KEYS while text entry
// is on (either way the oldest gives way), and, while text entry is on, at most PASTE_LIMIT pasted
// characters (the newest are dropped).
class KeyQueue {
 public:
  void push(const DecodedKey& key, bool text_entry);
  bool empty() const { return keys_.empty(); }
  KeyEvent pop();
  void clear();
  // Text entry ends: what is left of a paste goes, and the typed keys are the PC's KEY_BUFFER_KEYS
  // newest again.
  void end_text_entry();

 private:
  void drop_oldest_typed(std::size_t keep);

  std::deque<DecodedKey> keys_;
  std::size_t typed_ = 0;
  std::size_t pasted_ = 0;
};

class TerminalKeyboard final : public Keyboard {
 public:
  struct Hooks {
    // Answers the signals that have arrived (break, resize, suspension, hang-up); called at every
    // blocking point and whenever a signal wakes the poll. It may end the program.
    std::function<void()> service;
    // True while keys are to be dropped (the terminal is too small for the screen).
    std::function<bool()> dropping;
    // The terminal has gone (a hang-up, or a read of 0 bytes): ends the program.
    std::function<void()> hang_up;
  };

  // fd must be non-blocking.
  TerminalKeyboard(int fd, Hooks hooks);
  KeyEvent read() override;
  bool waiting() override;
  void set_text_entry(bool on) override;
  // Waits until deadline_ns on the monotonic clock, or less when bytes or a signal arrive, and
  // answers them: the clock's sleep, so that the terminal is read whatever the program is doing.
  void watch_until(std::int64_t deadline_ns);
  // Bytes read from the terminal before the keyboard was made (keys typed while its replies to
  // the start-up questions were awaited): the first input, as if they came now.
  void feed(std::string_view bytes);

 private:
  // Waits until deadline_ns (-1: no limit) for bytes or a signal, then takes every byte there is.
  void pump(std::int64_t deadline_ns);
  void take_bytes();
  void queue_decoded();
  void drop_if_hidden();
  std::int64_t timeout_deadline() const;

  int fd_;
  Hooks hooks_;
  KeyDecoder decoder_;
  KeyQueue queue_;
  bool text_entry_ = false;
  std::vector<DecodedKey> decoded_;
  std::int64_t counted_until_ns_ = 0;  // idle time before this is already told to the decoder
};

}  // namespace platform
