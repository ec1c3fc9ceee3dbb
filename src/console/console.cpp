// The system's console operations on the installed machine.
#include "console/console.h"

#include "platform/machine/cp437.h"
#include "platform/machine/machine.h"

namespace console {
namespace {

platform::Screen& screen() {
  platform::honour_break_request();
  return platform::machine().screen;
}

}  // namespace

void clear_screen() { screen().clear(); }
void move_cursor(int column, int row) { screen().move_cursor(column, row); }
void write_text(std::string_view utf8) { screen().write_text(platform::utf8_to_cp437(utf8)); }
void write_bytes(std::string_view cp437) { screen().write_text(cp437); }
void write_char(std::uint8_t cp437) { screen().write_char(cp437); }

void write_at(int column, int row, std::string_view utf8) {
  move_cursor(column, row);
  write_text(utf8);
}

std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}
void set_text_colour(int colour) { screen().set_text_colour(colour); }
void set_background_colour(int colour) { screen().set_background_colour(colour); }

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
  if (m.pending_scan != 0) {
    const std::uint8_t s = m.pending_scan;
    m.pending_scan = 0;
    return s;
  }
  platform::before_blocking();
  // A read that had to wait left the timeline behind the real time; one that found a key waiting
  // (playback polls between steps) must not move it, or the steps would drift.
  const bool idle = !m.keyboard->waiting();
  const platform::KeyEvent key = m.keyboard->read();
  if (idle) m.clock->catch_up();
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

void wait_ms(std::uint16_t ms) {
  platform::before_blocking();
  platform::machine().clock->wait_ms(ms);
}

KeyName read_key_name() {
  KeyName name;
  const std::uint8_t c = read_key();
  if (c == 0) {
    struct Entry {
      std::uint8_t scan;
      std::string_view name;
    };
    static constexpr Entry EXTENDED[] = {
        {0x3B, "F1"},   {0x3C, "F2"},    {0x3D, "F3"},     {0x3E, "F4"},     {0x48, "Up"},
        {0x50, "Down"}, {0x4D, "Right"}, {0x4B, "Left"},   {0x53, "Delete"}, {0x52, "Insert"},
        {0x47, "Home"}, {0x4F, "End"},   {0x49, "PgUp"},   {0x51, "PgDn"},
    };
    const std::uint8_t s = read_key();
    for (const Entry& e : EXTENDED) {
      if (e.scan == s) {
        name = e.name;
        break;
      }
    }
    return name;
  }
  if (c > 48 && c < 54) name = std::string_view(reinterpret_cast<const char*>(&c), 1);
  if (c == 27) name = "Esc";
  if (c == 13) name = "RETURN";
  if (c == 8) name = "Backspace";
  return name;
}

bool read_yes_no() {
  move_cursor(1, 1);
  for (;;) {
    const std::uint8_t c = read_key();
    if (c == 0) {
      read_key();
      continue;
    }
    if (c == platform::code::RETURN || c == 'Y' || c == 'y') return true;
    if (c == 'N' || c == 'n') return false;
  }
}

}  // namespace console
