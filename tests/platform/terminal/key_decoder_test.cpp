// The terminal key decoder, as a table of byte sequences and the Esc timeout.
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::DecodedKey;
using platform::extended_key;
using platform::KeyDecoder;
using platform::KeyEvent;
using platform::ordinary_key;
using platform::pasted_char;
using platform::SCAN_UNNAMED;
namespace scan = platform::scan;

const KeyEvent UNNAMED = extended_key(SCAN_UNNAMED);

std::string show(const std::vector<DecodedKey>& keys) {
  std::string out;
  for (const DecodedKey& d : keys) {
    const KeyEvent k = d.key;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, k.code ? "%u " : "0:%02X ", k.code ? k.code : k.scan);
    out += (d.pasted ? "pasted " : "") + std::string(buffer);
  }
  return out;
}

std::vector<DecodedKey> pasted(std::string_view text) {
  std::vector<DecodedKey> keys;
  for (char c : text) keys.push_back(pasted_char(c));
  return keys;
}

std::vector<DecodedKey> operator+(std::vector<DecodedKey> a, const std::vector<DecodedKey>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Feeds the bytes whole, then lets the Esc timeout pass.
std::vector<DecodedKey> decode(const std::string& bytes) {
  KeyDecoder d;
  std::vector<DecodedKey> keys;
  d.feed(bytes, keys);
  d.timeout(platform::ESC_TIMEOUT_MS, keys);
  return keys;
}

// The same, one byte at a time: a sequence split across reads decodes the same.
std::vector<DecodedKey> decode_bytewise(const std::string& bytes) {
  KeyDecoder d;
  std::vector<DecodedKey> keys;
  for (char c : bytes) d.feed(std::string(1, c), keys);
  d.timeout(platform::ESC_TIMEOUT_MS, keys);
  return keys;
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<DecodedKey> keys;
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
    {"F2-F4 CSI letter", "\x1b[Q\x1b[R\x1b[S", {extended_key(scan::F2), extended_key(scan::F3), extended_key(scan::F4)}},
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
    // st outside keypad-transmit mode: Ins and Del as insert mode and delete character, never F1;
    // its Shift+Ins (reset insert mode) is no key of the table.
    {"st Ins Del", "\x1b[4h\x1b[P\x1b[4l", {extended_key(scan::INSERT), extended_key(scan::DELETE), UNNAMED}},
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
    {"xterm's default Alt+1..Alt+4 in UTF-8: \"±²³´\"", "\xc2\xb1\xc2\xb2\xc2\xb3\xc2\xb4",
     {extended_key(scan::F1), extended_key(scan::F2), extended_key(scan::F3), extended_key(scan::F4)}},
    {"xterm's default Alt+1..Alt+4 in Latin-1", "\xb1\xb2\xb3\xb4",
     {extended_key(scan::F1), extended_key(scan::F2), extended_key(scan::F3), extended_key(scan::F4)}},
    // Alt with a cursor or function key, ESC-prefix style (rxvt, the Linux console): one key, never Esc.
    {"Alt+Up, Alt+F1 as ESC ESC [ and ESC ESC O", "\x1b\x1b[A\x1b\x1bOP", {extended_key(0x98), extended_key(0x68)}},
    {"Alt+Ctrl+Up, Alt+Del, Alt+[ as ESC ESC", "\x1b\x1b[1;5A\x1b\x1b[3~\x1b\x1b[", {UNNAMED, extended_key(0xA3), UNNAMED}},
    // Esc.
    {"Esc alone", "\x1b", {ordinary_key(27)}},
    {"Esc Esc", "\x1b\x1b", {ordinary_key(27), ordinary_key(27)}},
    {"Esc then Alt+Up", "\x1b\x1b\x1b[A", {ordinary_key(27), extended_key(0x98)}},
    {"Esc then Alt+x", "\x1b\x1bx", {ordinary_key(27), extended_key(0x2D)}},
    {"Alt+[ and Alt+O after the timeout", "\x1b[", {UNNAMED}},
    {"unfinished CSI given up", "\x1b[1;", {UNNAMED}},
    // Sequences the system has no use for are consumed whole.
    {"unknown CSI and private forms", "\x1b[99~\x1b[?5Wx", {UNNAMED, UNNAMED, ordinary_key('x')}},
    {"control byte cuts a CSI short", "\x1b[1\r", {UNNAMED, ordinary_key(13)}},
    {"a CSI of any length is one key", "\x1b[" + std::string(40, '1') + ";1A\x1bO" + std::string(40, '2') + "Px",
     {UNNAMED, UNNAMED, ordinary_key('x')}},
    {"control byte cuts a long CSI short", "\x1b[" + std::string(40, '1') + "\r", {UNNAMED, ordinary_key(13)}},
    // Mouse reports and terminal replies are no keys at all.
    {"X10 mouse reports, a click in columns 27 and 30", "\x1b[M ;!\x1b[M#>!x", {ordinary_key('x')}},
    {"X10 mouse report with bytes above 127", "\x1b[M\xe2\x96\x91x", {ordinary_key('x')}},
    {"SGR and urxvt mouse reports", "\x1b[<0;27;1M\x1b[<0;27;1m\x1b[32;27;1Mx", {ordinary_key('x')}},
    // The wheel while mouse reports are on: buttons 64 and 65, never arrows.
    {"wheel up and down, SGR", "\x1b[<64;40;12M\x1b[<65;40;12M\x1b[<65;300;100Mx", {ordinary_key('x')}},
    {"wheel up and down, X10", "\x1b[M`H,\x1b[Ma\xff\xffx", {ordinary_key('x')}},
    {"OSC colour replies to ST and BEL", "\x1b]11;rgb:0000/0000/0000\x1b\\\x1b]10;rgb:aaaa/aaaa/aaaa\x07x",
     {ordinary_key('x')}},
    // The replies to the start-up questions, also where they come late: DECRPM (never a 'y'), DA2, DA1.
    {"DECRPM replies, DEC private and ANSI", "\x1b[?1007;2$y\x1b[?2004;1$y\x1b[34;0$yx", {ordinary_key('x')}},
    {"DA2 and DA1 replies", "\x1b[>83;40900;0c\x1b[?64;1;2;22cx", {ordinary_key('x')}},
    {"rxvt's Shift+F1 and a y are two keys", "\x1b[23$y", {extended_key(0x87), ordinary_key('y')}},
    {"DCS, APC and PM strings", "\x1bP1$r0m\x1b\\\x1b_Gi=1;OK\x1b\\\x1b^note\x1b\\x", {ordinary_key('x')}},
    {"a string cut short by the next sequence", "\x1b]2;title\x1b[A", {extended_key(scan::UP)}},
    {"a string cancelled by CAN", "\x1b]2;ti\x18x", {ordinary_key('x')}},
    // A bracketed paste is pasted text: its printable ASCII only, sequences inside it are text too.
    {"bracketed paste", "a\x1b[200~b c\r\n\t\xc3\xa9\x1b[A~\x1b[201~d",
     std::vector<DecodedKey>{ordinary_key('a')} + pasted("b c[A~") + std::vector<DecodedKey>{ordinary_key('d')}},
    {"paste end marker alone", "\x1b[201~x", {ordinary_key('x')}},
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
  std::vector<DecodedKey> keys;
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
  std::vector<DecodedKey> keys;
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
  std::vector<DecodedKey> keys;
  d.feed("a\x1b[1", keys);
  EXPECT_EQ(show(keys), show({ordinary_key('a')}));
  EXPECT_TRUE(d.pending());
  d.feed("1~b", keys);
  EXPECT_EQ(show(keys), show({ordinary_key('a'), extended_key(scan::F1), ordinary_key('b')}));
  EXPECT_FALSE(d.pending());
}

TEST(KeyDecoder, AStringThatNeverEndsIsGivenUpAfterTheTimeout) {
  KeyDecoder d;
  std::vector<DecodedKey> keys;
  d.feed("\x1b]11;rgb:00", keys);  // a reply cut short, or Alt+]
  EXPECT_TRUE(d.pending());
  d.timeout(platform::ESC_TIMEOUT_MS, keys);
  d.feed("x", keys);
  EXPECT_EQ(show(keys), show({ordinary_key('x')}));
}

TEST(KeyDecoder, APasteWaitsForItsEndMarkerHoweverLong) {
  KeyDecoder d;
  std::vector<DecodedKey> keys;
  d.feed("\x1b[200~ab\x1b[20", keys);
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(d.ms_until_timeout(), -1);
  d.timeout(10 * platform::ESC_TIMEOUT_MS, keys);
  d.feed("1~x", keys);
  EXPECT_EQ(show(keys), show(pasted("ab") + std::vector<DecodedKey>{ordinary_key('x')}));
}

TEST(KeyDecoder, AFloodKeepsNothingButTheStartOfASequence) {
  // A CSI and a paste of a mebibyte each, fed as a terminal delivers them: nothing of them is kept.
  KeyDecoder d;
  std::vector<DecodedKey> keys;
  d.feed("\x1b[", keys);
  for (int i = 0; i < 256; ++i) d.feed(std::string(4096, ';'), keys);
  d.feed("A\x1b[200~", keys);
  for (int i = 0; i < 256; ++i) {
    d.feed(std::string(4096, 'p'), keys);
    EXPECT_EQ(keys.size(), 4096u + 1);
    keys.erase(keys.begin() + 1, keys.end());
  }
  d.feed("\x1b[201~x", keys);
  EXPECT_EQ(show(keys), show({UNNAMED, ordinary_key('x')}));
}

TEST(KeyDecoder, TimeoutWithNothingPendingDoesNothing) {
  KeyDecoder d;
  std::vector<DecodedKey> keys;
  d.timeout(1000, keys);
  d.feed("\x1b", keys);
  d.timeout(49, keys);
  EXPECT_TRUE(keys.empty());  // the idle time before the Esc did not count
}

}  // namespace
