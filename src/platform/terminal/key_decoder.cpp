// The terminal key decoder.
#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <optional>

#include "platform/machine/cp437.h"

namespace platform {
namespace {

constexpr char ESC = '\x1b';
constexpr char BEL = '\x07', CAN = '\x18', SUB = '\x1a';
constexpr std::size_t MAX_SEQUENCE = 32;  // longer than any key sequence: the rest is dropped
constexpr std::string_view PASTE_END = "\x1b[201~";

using Mode = KeyDecoder::Mode;

// The PC's codes for a key alone and with Shift, Ctrl or Alt (SCAN_UNNAMED where it has none).
struct ModifiedCodes {
  std::uint8_t base, shift, ctrl, alt;
};

constexpr std::uint8_t U = SCAN_UNNAMED;
constexpr ModifiedCodes MODIFIED[] = {
    {scan::F1, 0x54, 0x5E, 0x68},     {scan::F2, 0x55, 0x5F, 0x69},    {scan::F3, 0x56, 0x60, 0x6A},
    {scan::F4, 0x57, 0x61, 0x6B},     {scan::F5, 0x58, 0x62, 0x6C},    {scan::F6, 0x59, 0x63, 0x6D},
    {scan::F7, 0x5A, 0x64, 0x6E},     {scan::F8, 0x5B, 0x65, 0x6F},    {scan::F9, 0x5C, 0x66, 0x70},
    {scan::F10, 0x5D, 0x67, 0x71},    {scan::F11, 0x87, 0x89, 0x8B},   {scan::F12, 0x88, 0x8A, 0x8C},
    {scan::UP, U, 0x8D, 0x98},        {scan::DOWN, U, 0x91, 0xA0},     {scan::LEFT, U, 0x73, 0x9B},
    {scan::RIGHT, U, 0x74, 0x9D},     {scan::HOME, U, 0x77, 0x97},     {scan::END, U, 0x75, 0x9F},
    {scan::PGUP, U, 0x84, 0x99},      {scan::PGDN, U, 0x76, 0xA1},     {scan::INSERT, U, 0x92, 0xA2},
    {scan::DELETE, U, 0x93, 0xA3},
};

// xterm's modifier parameter is 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8); 1 or none means plain.
KeyEvent with_modifier(std::uint8_t base, int modifier) {
  if (base == SCAN_UNNAMED || modifier <= 1) return extended_key(base);
  const int bits = modifier - 1;
  for (const ModifiedCodes& m : MODIFIED) {
    if (m.base != base) continue;
    if (bits & 4) return extended_key(m.ctrl);
    if (bits & 10) return extended_key(m.alt);
    return extended_key(m.shift);
  }
  return extended_key(SCAN_UNNAMED);
}

// Alt with a cursor or function key sent as ESC and the key's own sequence (rxvt, the Linux console).
KeyEvent with_alt(KeyEvent key) {
  return key.code == 0 ? with_modifier(key.scan, 3) : extended_key(SCAN_UNNAMED);
}

// Alt with an ordinary key, sent as ESC and the key. Alt+1..Alt+4 stand in for F1..F4.
KeyEvent alt_key(unsigned char c) {
  static constexpr std::string_view LETTER_ROWS[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr std::uint8_t ROW_START[] = {0x10, 0x1E, 0x2C};
  if (c >= '1' && c <= '4') return extended_key(static_cast<std::uint8_t>(scan::F1 + (c - '1')));
  if (c >= '5' && c <= '9') return extended_key(static_cast<std::uint8_t>(0x7C + (c - '5')));
  if (c == '0') return extended_key(0x81);
  const unsigned char lower = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  for (int r = 0; r < 3; ++r) {
    const std::size_t at = LETTER_ROWS[r].find(static_cast<char>(lower));
    if (at != std::string_view::npos) return extended_key(static_cast<std::uint8_t>(ROW_START[r] + at));
  }
  return extended_key(SCAN_UNNAMED);
}

// The key of a VT-style "ESC [ n ~" sequence.
std::uint8_t tilde_key(int n) {
  switch (n) {
    case 1: case 7: return scan::HOME;
    case 2: return scan::INSERT;
    case 3: return scan::DELETE;
    case 4: case 8: return scan::END;
    case 5: return scan::PGUP;
    case 6: return scan::PGDN;
    case 11: return scan::F1;
    case 12: return scan::F2;
    case 13: return scan::F3;
    case 14: return scan::F4;
    case 15: return scan::F5;
    case 17: return scan::F6;
    case 18: return scan::F7;
    case 19: return scan::F8;
    case 20: return scan::F9;
    case 21: return scan::F10;
    case 23: return scan::F11;
    case 24: return scan::F12;
    default: return SCAN_UNNAMED;
  }
}

// The key of a final letter shared by CSI and SS3: arrows, Home, End, F1..F4.
std::uint8_t letter_key(char f) {
  switch (f) {
    case 'A': return scan::UP;
    case 'B': return scan::DOWN;
    case 'C': return scan::RIGHT;
    case 'D': return scan::LEFT;
    case 'H': return scan::HOME;
    case 'F': return scan::END;
    case 'P': return scan::F1;
    case 'Q': return scan::F2;
    case 'R': return scan::F3;
    case 'S': return scan::F4;
    default: return SCAN_UNNAMED;
  }
}

// Result of one decoding step over the pending bytes.
struct Step {
  bool complete = false;        // false: wait for more bytes
  std::size_t used = 0;         // bytes taken
  std::optional<KeyEvent> key;  // none: the bytes are dropped
  Mode next = Mode::KEYS;       // what the bytes after them are
};

Step wait() { return {}; }
Step take(std::size_t used, std::optional<KeyEvent> key, Mode next = Mode::KEYS) {
  return {true, used, key, next};
}

// Parameters of a CSI sequence: numbers split by ';' (empty ones as 0); nullopt for private forms.
std::optional<std::vector<int>> csi_parameters(std::string_view p) {
  std::vector<int> numbers{0};
  for (char c : p) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 10000);
    } else {
      return std::nullopt;
    }
  }
  return numbers;
}

Step decode_csi(std::string_view s) {
  if (s.size() < 3) return wait();
  if (s[2] == '[') {  // Linux console: ESC [ [ A..E are F1..F5
    if (s.size() < 4) return wait();
    if (s[3] >= 'A' && s[3] <= 'E') return take(4, extended_key(static_cast<std::uint8_t>(scan::F1 + (s[3] - 'A'))));
    return take(4, extended_key(SCAN_UNNAMED));
  }
  if (s[2] == 'M') {  // X10 mouse report: three raw bytes follow
    if (s.size() < 6) return wait();
    return take(6, std::nullopt);
  }
  std::size_t i = 2;
  while (i < s.size() && i < MAX_SEQUENCE && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
  const std::size_t params_end = i;
  const std::string_view parameters = s.substr(2, params_end - 2);
  // rxvt ends its modified keys with '$' (Shift), '^' (Ctrl), '@' (Ctrl+Shift) after one number;
  // after anything else '$' is an intermediate byte, as in a DECRPM reply (CSI ? Pm ; Ps $ y).
  const bool dollar_ends = parameters.find_first_not_of("0123456789") == std::string_view::npos;
  while (i < s.size() && i < MAX_SEQUENCE && s[i] >= 0x20 && s[i] <= 0x2F && !(s[i] == '$' && dollar_ends)) ++i;
  if (i >= MAX_SEQUENCE) return take(i, extended_key(SCAN_UNNAMED), Mode::CSI_TAIL);
  if (i == s.size()) return wait();
  const char f = s[i];
  const bool final_byte = f == '$' || (f >= 0x40 && f <= 0x7E);
  // A control byte cuts the sequence short; it is decoded on its own.
  if (!final_byte) return take(i, extended_key(SCAN_UNNAMED));
  const std::size_t used = i + 1;
  // SGR mouse reports (ESC [ < b ; x ; y M or m) are no keys.
  if (parameters.starts_with('<') && (f == 'M' || f == 'm')) return take(used, std::nullopt);
  // Nor are the replies to the questions asked at start-up: DECRPM, DA1 and DA2.
  const std::string_view intermediates = s.substr(params_end, i - params_end);
  if (f == 'y' && intermediates == "$") return take(used, std::nullopt);
  if (f == 'c' && (parameters.starts_with('?') || parameters.starts_with('>'))) return take(used, std::nullopt);
  const auto params = csi_parameters(parameters);
  if (!params || params_end != i) return take(used, extended_key(SCAN_UNNAMED));
  const int first = (*params)[0];
  const int modifier = params->size() >= 2 ? (*params)[1] : 1;
  if (f == 'M' && params->size() == 3) return take(used, std::nullopt);  // urxvt mouse report
  if (f == '~' && first == 200 && params->size() == 1) return take(used, std::nullopt, Mode::PASTE);
  if (f == '~' && first == 201 && params->size() == 1) return take(used, std::nullopt);
  // st outside keypad-transmit mode: Ins as "set insert mode", Del as "delete character". A bare
  // ESC [ P is never F1.
  if (f == 'h' && first == 4 && params->size() == 1) return take(used, extended_key(scan::INSERT));
  if (f == 'P' && parameters.empty()) return take(used, extended_key(scan::DELETE));
  switch (f) {
    case '~': return take(used, with_modifier(tilde_key(first), modifier));
    case '$': return take(used, with_modifier(tilde_key(first), 2));
    case '^': return take(used, with_modifier(tilde_key(first), 5));
    case '@': return take(used, with_modifier(tilde_key(first), 6));
    case 'Z': return take(used, extended_key(0x0F));  // Shift+Tab
    case 'a': case 'b': case 'c': case 'd':  // rxvt Shift+arrows
      return take(used, with_modifier(letter_key(static_cast<char>(f - 'a' + 'A')), 2));
    default: return take(used, with_modifier(letter_key(f), modifier));
  }
}

Step decode_ss3(std::string_view s) {
  std::size_t i = 2;
  int modifier = 0;  // some terminals put the modifier between O and the letter
  while (i < s.size() && i < MAX_SEQUENCE && s[i] >= '0' && s[i] <= '9') {
    modifier = std::min(modifier * 10 + (s[i] - '0'), 10000);
    ++i;
  }
  if (i >= MAX_SEQUENCE) return take(i, extended_key(SCAN_UNNAMED), Mode::CSI_TAIL);
  if (i == s.size()) return wait();
  const char f = s[i];
  const std::size_t used = i + 1;
  if (f < 0x40 || f > 0x7E) return take(i, extended_key(SCAN_UNNAMED));
  // The keypad in application mode.
  static constexpr std::string_view KEYPAD = "pqrstuvwxyjklmnoX";
  static constexpr std::string_view KEYPAD_CHARS = "0123456789*+,-./=";
  if (modifier == 0) {
    if (f == 'M') return take(used, ordinary_key(13));
    const std::size_t k = KEYPAD.find(f);
    if (k != std::string_view::npos) return take(used, ordinary_key(static_cast<std::uint8_t>(KEYPAD_CHARS[k])));
    if (f >= 'a' && f <= 'd') return take(used, with_modifier(letter_key(static_cast<char>(f - 'a' + 'A')), 5));
  }
  return take(used, with_modifier(letter_key(f), modifier == 0 ? 1 : modifier));
}

// "±", "²", "³", "´": what xterm's Alt+1..Alt+4 send by default (Alt sets the eighth bit), so F1..F4.
KeyEvent latin1_alt_digit(std::uint8_t c) { return extended_key(static_cast<std::uint8_t>(scan::F1 + (c - 0xB1))); }

// One UTF-8 character: a code page 437 byte from 128 up, else dropped (ASCII arrives as single bytes,
// and a glyph that maps to a control code must not act as one).
Step decode_utf8(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else if (lead >= 0xB1 && lead <= 0xB4) {
    return take(1, latin1_alt_digit(lead));  // a Latin-1 "±²³´" on its own
  } else {
    return take(1, std::nullopt);  // a stray continuation byte or an impossible lead
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i == s.size()) return wait();
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return take(i, std::nullopt);
    cp = (cp << 6) | (c & 0x3F);
  }
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return take(length, std::nullopt);
  if (cp >= 0xB1 && cp <= 0xB4) return take(length, latin1_alt_digit(static_cast<std::uint8_t>(cp)));
  const std::uint8_t b = unicode_to_cp437(cp);
  if (b < 0x80) return take(length, std::nullopt);
  return take(length, ordinary_key(b));
}

Step decode_one(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ESC) {
    if (s.size() < 2) return wait();
    const auto next = static_cast<unsigned char>(s[1]);
    if (next == '[') return decode_csi(s);
    if (next == 'O') return decode_ss3(s);
    // OSC, DCS, APC and PM: a terminal's reply, never a key.
    if (next == ']' || next == 'P' || next == '_' || next == '^') return take(2, std::nullopt, Mode::STRING);
    if (next == ESC) {
      if (s.size() < 3) return wait();
      // Alt with a cursor or function key, ESC-prefix style: one key, never Esc.
      if (s[2] == '[' || s[2] == 'O') {
        Step inner = decode_one(s.substr(1));
        if (!inner.complete) return inner;
        ++inner.used;
        if (inner.key) inner.key = with_alt(*inner.key);
        return inner;
      }
    }
    // Esc then another Esc or a non-ASCII character: the first Esc stands alone.
    if (next == ESC || next >= 0x80) return take(1, ordinary_key(27));
    return take(2, alt_key(next));
  }
  if (c == 0) return take(1, extended_key(0x03));  // Ctrl+@, as the PC reports it
  if (c == '\n' || c == '\r') return take(1, ordinary_key(13));
  if (c == 0x7F) return take(1, ordinary_key(8));
  if (c < 0x80) return take(1, ordinary_key(c));
  return decode_utf8(s);
}

// Inside a CSI (or SS3) sequence too long for a key: parameter and intermediate bytes up to the final byte.
std::size_t skip_csi_tail(std::string_view s, Mode& mode) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c <= 0x3F) continue;
    mode = Mode::KEYS;
    // The final byte ends it; a control byte cuts it short and is decoded on its own.
    return c >= 0x40 && c <= 0x7E ? i + 1 : i;
  }
  return s.size();
}

// Inside a terminal's string: everything up to BEL or ST (ESC \); CAN and SUB cancel it, and an ESC
// that does not begin ST begins the next sequence.
std::size_t skip_string(std::string_view s, Mode& mode) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == BEL || s[i] == CAN || s[i] == SUB) {
      mode = Mode::KEYS;
      return i + 1;
    }
    if (s[i] != ESC) continue;
    if (i + 1 == s.size()) return i;  // wait for the byte after it
    mode = Mode::KEYS;
    return s[i + 1] == '\\' ? i + 2 : i;
  }
  return s.size();
}

// Inside a paste: its printable ASCII is pasted text, every other byte is dropped, and the end
// marker ends it.
std::size_t paste_text(std::string_view s, Mode& mode, std::vector<DecodedKey>& keys) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ESC) {
      const std::string_view rest = s.substr(i);
      if (rest.starts_with(PASTE_END)) {
        mode = Mode::KEYS;
        return i + PASTE_END.size();
      }
      if (PASTE_END.starts_with(rest)) return i;  // the marker may be arriving
    } else if (c >= 0x20 && c <= 0x7E) {
      keys.push_back(pasted_char(c));
    }
  }
  return s.size();
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes, std::vector<DecodedKey>& keys) {
  if (bytes.empty()) return;
  idle_ms_ = 0;
  pending_.append(bytes);
  decode(keys);
}

void KeyDecoder::decode(std::vector<DecodedKey>& keys) {
  const std::string_view bytes = pending_;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::string_view s = bytes.substr(at);
    const Mode before = mode_;
    std::size_t used = 0;
    switch (mode_) {
      case Mode::KEYS: {
        const Step step = decode_one(s);
        if (step.complete) {
          if (step.key) keys.push_back(*step.key);
          used = step.used;
          mode_ = step.next;
        }
        break;
      }
      case Mode::CSI_TAIL: used = skip_csi_tail(s, mode_); break;
      case Mode::STRING: used = skip_string(s, mode_); break;
      case Mode::PASTE: used = paste_text(s, mode_, keys); break;
    }
    // Nothing taken and nothing changed: the rest waits for more bytes.
    if (used == 0 && mode_ == before) break;
    at += used;
  }
  pending_.erase(0, at);
}

bool KeyDecoder::pending() const {
  switch (mode_) {
    case Mode::KEYS: return !pending_.empty();
    case Mode::CSI_TAIL: case Mode::STRING: return true;
    case Mode::PASTE: return false;
  }
  return false;
}

void KeyDecoder::timeout(int elapsed_ms, std::vector<DecodedKey>& keys) {
  if (!pending()) return;
  idle_ms_ += std::max(elapsed_ms, 0);
  if (idle_ms_ < ESC_TIMEOUT_MS) return;
  idle_ms_ = 0;
  if (mode_ == Mode::KEYS && pending_[0] == ESC) {
    if (pending_.size() == 1) {
      keys.push_back(ordinary_key(27));
    } else if (pending_ == "\x1b\x1b") {
      keys.push_back(ordinary_key(27));
      keys.push_back(ordinary_key(27));
    } else if (pending_.size() == 2) {
      keys.push_back(alt_key(static_cast<unsigned char>(pending_[1])));  // Alt+[ or Alt+O
    } else {
      keys.push_back(extended_key(SCAN_UNNAMED));
    }
  }
  // An unfinished UTF-8 character is dropped; a sequence or string that never ended is given up.
  pending_.clear();
  mode_ = Mode::KEYS;
}

int KeyDecoder::ms_until_timeout() const {
  if (!pending()) return -1;
  return std::max(ESC_TIMEOUT_MS - idle_ms_, 0);
}

}  // namespace platform
