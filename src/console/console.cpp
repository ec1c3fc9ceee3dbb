// The system's console operations on the installed machine.
#include "console/console.h"

#include <span>

#include "platform/machine/cp437.h"
#include "platform/machine/machine.h"

namespace console {
namespace {

// Passes screen, keyboard and timing calls on to the installed machine. Drawing goes through
// screen(), which calls honour_break_request first, as read_key does. An extended key reaches
// callers as two bytes: read_key returns 0 and leaves the scan code in the machine's pending_scan,
// which key_waiting also looks at, until the next read_key hands it out. read_key_name and
// read_yes_no are built on read_key and take both bytes, so neither leaves half a key behind.
platform::Screen& screen() {
  platform::honour_break_request();
  return platform::machine().screen;
}

}  // namespace

void clear_screen() { screen().clear(); }
void move_cursor(int column, int row) { screen().move_cursor(column, row); }
void move_cursor(Place place) { move_cursor(place.column, place.row); }
void park_cursor() { move_cursor(1, 1); }
void write_text(std::string_view utf8) { screen().write_text(platform::utf8_to_cp437(utf8)); }
void write_bytes(std::string_view cp437) { screen().write_text(cp437); }
void write_char(std::uint8_t cp437) { screen().write_char(cp437); }

void write_at(int column, int row, std::string_view utf8) {
  move_cursor(column, row);
  write_text(utf8);
}

void write_at(Place place, std::string_view utf8) { write_at(place.column, place.row, utf8); }

// Zero or a negative n gives an empty string.
std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}
void set_text_colour(int colour) { screen().set_text_colour(colour); }
void set_background_colour(int colour) { screen().set_background_colour(colour); }

// Each preset sets both colours, so the result does not depend on the one in force before.
void use_highlight_colours() {
  set_background_colour(0);
  set_text_colour(15);
}

void use_inverse_colours() {
  set_background_colour(7);
  set_text_colour(0);
}

void use_normal_colours() {
  set_background_colour(0);
  set_text_colour(7);
}

std::uint8_t read_key() {
  platform::Machine& m = platform::machine();
  platform::honour_break_request();
  // The second half of an extended key is handed out without touching the keyboard or the clock,
  // so this call cannot block.
  if (m.pending_scan != 0) {
    const std::uint8_t s = m.pending_scan;
    m.pending_scan = 0;
    return s;
  }
  platform::before_blocking();
  // A read that had to wait left the timeline behind the real time; one that found a key waiting
  // (playback polls between steps) must not move it, or the steps would drift.
  const bool idle = !m.keyboard->waiting();
  // The read consumes the key, so whether one was waiting has to be asked before it.
  const platform::KeyEvent key = m.keyboard->read();
  if (idle) m.clock->catch_up();
  // For the Up key this call stores scan::UP and returns 0; the next call returns scan::UP and
  // clears the store.
  if (key.code == 0) {
    m.pending_scan = key.scan;
    return 0;
  }
  return key.code;
}

bool key_waiting() {
  platform::Machine& m = platform::machine();
  platform::before_blocking();
  return m.pending_scan != 0 || m.keyboard->waiting();
}

void wait_ms(std::uint16_t ms) { platform::wait_ms(ms); }

// The flag is simply set on here and off in the destructor, with no earlier state restored.
TextEntry::TextEntry() { platform::machine().keyboard->set_text_entry(true); }
TextEntry::~TextEntry() { platform::machine().keyboard->set_text_entry(false); }

KeyName read_key_name() {
  namespace scan = platform::scan;
  namespace code = platform::code;
  struct Entry {
    std::uint8_t key;
    std::string_view name;
  };
  // Extended keys in the order they are tested.
  static constexpr Entry EXTENDED[] = {
      {scan::F1, keys::F1},         {scan::F2, keys::F2},         {scan::F3, keys::F3},
      {scan::F4, keys::F4},         {scan::UP, keys::UP},         {scan::DOWN, keys::DOWN},
      {scan::RIGHT, keys::RIGHT},   {scan::LEFT, keys::LEFT},     {scan::DELETE, keys::DELETE},
      {scan::INSERT, keys::INSERT}, {scan::HOME, keys::HOME},     {scan::END, keys::END},
      {scan::PGUP, keys::PGUP},     {scan::PGDN, keys::PGDN},
  };
  static constexpr Entry ORDINARY[] = {
      {code::ESC, keys::ESC},  {code::RETURN, keys::RETURN}, {code::BACKSPACE, keys::BACKSPACE},
      {'1', keys::DIGIT_1},    {'2', keys::DIGIT_2},         {'3', keys::DIGIT_3},
      {'4', keys::DIGIT_4},    {'5', keys::DIGIT_5},
  };
  // Starts empty and stays so for a key in neither table, such as '6'. A name must fit KeyName's
  // 10 bytes, or it would be cut and no longer equal its constant; "Backspace" takes 9.
  KeyName name;
  const std::uint8_t c = read_key();
  // A scan code may have the same value as a character, so the first byte picks the table to
  // search.
  const bool extended = c == 0;
  const std::uint8_t key = extended ? read_key() : c;
  for (const Entry& e : extended ? std::span<const Entry>(EXTENDED) : std::span<const Entry>(ORDINARY)) {
    if (e.key == key) {
      name = e.name;
      break;
    }
  }
  return name;
}

bool read_yes_no() {
  park_cursor();
  for (;;) {
    const std::uint8_t c = read_key();
    if (c == 0) {
      // Drops the scan code; left pending, it would come back as c on the next round and could
      // pass for a letter.
      read_key();
      continue;
    }
    if (c == platform::code::RETURN || c == 'Y' || c == 'y') return true;
    if (c == 'N' || c == 'n') return false;
  }
}

}  // namespace console
