// The keyboard as the PC reports it: an ordinary key's character code, or an extended key's scan code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct KeyEvent {
  std::uint8_t code = 0;  // character code; 0 for an extended key
  std::uint8_t scan = 0;  // scan code of an extended key
  bool operator==(const KeyEvent&) const = default;
};

inline constexpr KeyEvent extended_key(std::uint8_t scan) { return KeyEvent{0, scan}; }
inline constexpr KeyEvent ordinary_key(std::uint8_t code) { return KeyEvent{code, 0}; }

// Character codes of the ordinary keys the system names.
namespace code {
inline constexpr std::uint8_t BACKSPACE = 8, RETURN = 13, ESC = 27;
}  // namespace code

// PC scan codes of the extended keys the system names.
namespace scan {
inline constexpr std::uint8_t F1 = 0x3B, F2 = 0x3C, F3 = 0x3D, F4 = 0x3E, F5 = 0x3F, F6 = 0x40, F7 = 0x41,
                              F8 = 0x42, F9 = 0x43, F10 = 0x44, F11 = 0x85, F12 = 0x86;
inline constexpr std::uint8_t HOME = 0x47, UP = 0x48, PGUP = 0x49, LEFT = 0x4B, RIGHT = 0x4D, END = 0x4F,
                              DOWN = 0x50, PGDN = 0x51, INSERT = 0x52, DELETE = 0x53;
}  // namespace scan

// The PC's type-ahead buffer holds this many keys; when it is full the oldest key gives way, so the
// key just pressed is never the one lost.
inline constexpr std::size_t KEY_BUFFER_KEYS = 15;

// Key presses queue in order; the system takes them one at a time.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Blocks until a key is pressed and takes it.
  virtual KeyEvent read() = 0;
  // True when a key press is waiting; never blocks, never takes it.
  virtual bool waiting() = 0;
  // While on, text pasted into a terminal arrives as typed characters (the name entry field is
  // open); otherwise a paste is ignored. Turning it off drops what is left of a paste.
  virtual void set_text_entry(bool) {}
};

}  // namespace platform
