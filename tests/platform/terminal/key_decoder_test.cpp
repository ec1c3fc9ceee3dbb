// The terminal key decoder, as a table of byte sequences and the Esc timeout.
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::extended_key;
using platform::KeyDecoder;
using platform::KeyEvent;
using platform::ordinary_key;
using platform::SCAN_UNNAMED;
namespace scan = platform::scan;

const KeyEvent UNNAMED = extended_key(SCAN_UNNAMED);

std::string show(const std::vector<KeyEvent>& keys) {
  std::string out;
  for (const KeyEvent& k : keys) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, k.code ? "%u " : "0:%02X ", k.code ? k.code : k.scan);
    out += buffer;
  }
  return out;
}

// Feeds the bytes whole, then lets the Esc timeout pass.
std::vector<KeyEvent> decode(const std::string& bytes) {
  KeyDecoder d;
  std::vector<KeyEvent> keys;
  d.feed(bytes, keys);
  d.timeout(platform::ESC_TIMEOUT_MS, keys);
  return keys;
}

// The same, one byte at a time: a sequence split across reads decodes the same.
std::vector<KeyEvent> decode_bytewise(const std::string& bytes) {
  KeyDecoder d;
  std::vector<KeyEvent> keys;
  for (char c : bytes) d.feed(std::string(1, c), keys);
  d.timeout(platform::ESC_TIMEOUT_MS, keys);
  return keys;
}

std::vector<KeyEvent> runaway_keys() {
  std::vector<KeyEvent> keys{UNNAMED};
  keys.insert(keys.end(), 10, ordinary_key('1'));
  keys.push_back(ordinary_key('~'));
  return keys;
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<KeyEvent> keys;
};

const Case CASES[] = {
    // Function keys: SS3 (xterm, VTE, konsole, tmux), CSI n~ (rxvt, screen), Linux console ESC [ [.
    {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS",
     {extended_key(scan::F1), extended_key(scan::F2), extended_key(scan::F3), extended_key(scan::F4)}},
    {"F1-F4 CSI ~", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~",
     {extended_key(scan::F1), extended_key(scan::F2), extended_key(scan::F3), extended_key(scan::F4)}},
    {"F1-F5 Linux console", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {extended_key(scan::F1), extended_key(scan::F2), extended_key(scan::F3), extended_key(scan::F4),
      extended_key(scan::F5)}},
    {"F1-F4 CSI letter", "\x1b[P\x1b[Q\x1b[R\x1b[S",
     {extended_key(scan::F1), extended_key(scan::F2), extended_key(scan::F3), extended_key(scan::F4)}},
    {"F5-F12", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {extended_key(scan::F5), extended_key(scan::F6), extended_key(scan::F7), extended_key(scan::F8),
      extended_key(scan::F9), extended_key(scan::F10), extended_key(scan::F11), extended_key(scan::F12)}},
    // Modified function keys are other extended keys, never F1.
    {"Shift/Alt/Ctrl+F1 xterm", "\x1b[1;2P\x1b[1;3P\x1b[1;5P",
     {extended_key(0x54), extended_key(0x68), extended_key(0x5E)}},
    {"Shift+F2 SS3 with modifier", "\x1bO2Q", {extended_key(0x55)}},
    {"Ctrl+F5, Shift+F12", "\x1b[15;5~\x1b[24;2~", {extended_key(0x62), extended_key(0x88)}},
    {"rxvt Shift+F1 (F11 form) and Ctrl+Del", "\x1b[23$\x1b[3^", {extended_key(0x87), extended_key(0x93)}},
    // Cursor keys in CSI (normal) and SS3 (application) mode.
    {"arrows CSI", "\x1b[A\x1b[B\x1b[C\x1b[D",
     {extended_key(scan::UP), extended_key(scan::DOWN), extended_key(scan::RIGHT), extended_key(scan::LEFT)}},
    {"arrows SS3", "\x1bOA\x1bOB\x1bOC\x1bOD",
     {extended_key(scan::UP), extended_key(scan::DOWN), extended_key(scan::RIGHT), extended_key(scan::LEFT)}},
    {"Ctrl+Up, Alt+Left, Shift+Right", "\x1b[1;5A\x1b[1;3D\x1b[1;2C",
     {extended_key(0x8D), extended_key(0x9B), UNNAMED}},
    {"rxvt Shift+Up, Ctrl+Down", "\x1b[a\x1bOb", {UNNAMED, extended_key(0x91)}},
    // Home and End in every form.
    {"Home/End CSI letter", "\x1b[H\x1b[F", {extended_key(scan::HOME), extended_key(scan::END)}},
    {"Home/End 1~ 4~", "\x1b[1~\x1b[4~", {extended_key(scan::HOME), extended_key(scan::END)}},
    {"Home/End rxvt 7~ 8~", "\x1b[7~\x1b[8~", {extended_key(scan::HOME), extended_key(scan::END)}},
    {"Home/End SS3", "\x1bOH\x1bOF", {extended_key(scan::HOME), extended_key(scan::END)}},
    {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
     {extended_key(scan::INSERT), extended_key(scan::DELETE), extended_key(scan::PGUP), extended_key(scan::PGDN)}},
    {"Ctrl+PgUp, Alt+Del", "\x1b[5;5~\x1b[3;3~", {extended_key(0x84), extended_key(0xA3)}},
    // Ordinary keys.
    {"Enter CR and LF", "\r\n", {ordinary_key(13), ordinary_key(13)}},
    {"Backspace 8 and 127", "\x08\x7f", {ordinary_key(8), ordinary_key(8)}},
    {"Tab, digits, letters, space", "\t15a Z", {ordinary_key(9), ordinary_key('1'), ordinary_key('5'),
                                               ordinary_key('a'), ordinary_key(' '), ordinary_key('Z')}},
    {"Ctrl+@ is never a bare 0", std::string(1, '\0'), {extended_key(0x03)}},
    {"keypad application mode", "\x1bOM\x1bOp\x1bOy\x1bOk", {ordinary_key(13), ordinary_key('0'),
                                                           ordinary_key('9'), ordinary_key('+')}},
    // Alt: Alt+1..Alt+4 stand in for F1..F4; other Alt keys are extended keys outside the table.
    {"Alt+1..Alt+4", "\x1b" "1\x1b" "2\x1b" "3\x1b" "4",
     {extended_key(scan::F1), extended_key(scan::F2), extended_key(scan::F3), extended_key(scan::F4)}},
    {"Alt+5, Alt+a, Alt+Q, Alt+;", "\x1b" "5\x1b" "a\x1bQ\x1b;",
     {extended_key(0x7C), extended_key(0x1E), extended_key(0x10), UNNAMED}},
    // Esc.
    {"Esc alone", "\x1b", {ordinary_key(27)}},
    {"Esc Esc", "\x1b\x1b", {ordinary_key(27), ordinary_key(27)}},
    {"Esc then an arrow", "\x1b\x1b[A", {ordinary_key(27), extended_key(scan::UP)}},
    {"Alt+[ and Alt+O after the timeout", "\x1b[", {UNNAMED}},
    {"unfinished CSI given up", "\x1b[1;", {UNNAMED}},
    // Sequences the system has no use for are consumed whole.
    {"unknown CSI and private forms", "\x1b[99~\x1b[?1;2c\x1b[200~x", {UNNAMED, UNNAMED, UNNAMED, ordinary_key('x')}},
    {"control byte cuts a CSI short", "\x1b[1\r", {UNNAMED, ordinary_key(13)}},
    // A runaway sequence is cut at 32 bytes; what follows is read as keys again.
    {"endless CSI is bounded", "\x1b[" + std::string(40, '1') + "~", runaway_keys()},
    // UTF-8 characters become code page 437 bytes where the set has them.
    {"UTF-8 in code page 437", "\xc3\xa9\xc3\x84\xe2\x96\x91", {ordinary_key(0x82), ordinary_key(0x8E),
                                                               ordinary_key(0xB0)}},
    {"UTF-8 outside code page 437 dropped", "\xe2\x82\xac\xf0\x9f\x8e\xb5x", {ordinary_key('x')}},
    {"glyph of a control code dropped", "\xe2\x99\xaa\xe2\x8c\x82", {}},
    {"invalid UTF-8 dropped", "\x80\xc0\xaf\xc3x\xed\xa0\x80y", {ordinary_key('x'), ordinary_key('y')}},
    {"unfinished UTF-8 dropped", "\xe2\x96", {}},
};

TEST(KeyDecoder, DecodesEveryForm) {
  for (const Case& c : CASES) {
    EXPECT_EQ(show(decode(c.bytes)), show(c.keys)) << c.what;
    EXPECT_EQ(show(decode_bytewise(c.bytes)), show(c.keys)) << c.what << " (byte by byte)";
  }
}

TEST(KeyDecoder, LoneEscWaitsFiftyMilliseconds) {
  KeyDecoder d;
  std::vector<KeyEvent> keys;
  d.feed("\x1b", keys);
  EXPECT_TRUE(d.pending());
  EXPECT_EQ(d.ms_until_timeout(), 50);
  d.timeout(49, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(d.ms_until_timeout(), 1);
  d.timeout(1, keys);
  EXPECT_EQ(show(keys), show({ordinary_key(27)}));
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(d.ms_until_timeout(), -1);
}

TEST(KeyDecoder, ANewByteRestartsTheTimeout) {
  KeyDecoder d;
  std::vector<KeyEvent> keys;
  d.feed("\x1b", keys);
  d.timeout(40, keys);
  d.feed("[", keys);
  d.timeout(40, keys);
  EXPECT_TRUE(keys.empty());
  d.feed("A", keys);
  EXPECT_EQ(show(keys), show({extended_key(scan::UP)}));
}

TEST(KeyDecoder, PartialSequenceWaitsForItsRest) {
  KeyDecoder d;
  std::vector<KeyEvent> keys;
  d.feed("a\x1b[1", keys);
  EXPECT_EQ(show(keys), show({ordinary_key('a')}));
  EXPECT_TRUE(d.pending());
  d.feed("1~b", keys);
  EXPECT_EQ(show(keys), show({ordinary_key('a'), extended_key(scan::F1), ordinary_key('b')}));
  EXPECT_FALSE(d.pending());
}

TEST(KeyDecoder, TimeoutWithNothingPendingDoesNothing) {
  KeyDecoder d;
  std::vector<KeyEvent> keys;
  d.timeout(1000, keys);
  d.feed("\x1b", keys);
  d.timeout(49, keys);
  EXPECT_TRUE(keys.empty());  // the idle time before the Esc did not count
}

}  // namespace
