// The modes a string changes, the replies to the start-up questions, and the modes given back.
#include "platform/terminal/terminal_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::ModeState;
using platform::modes_as_found;
using platform::modes_changed_by;
using platform::ReplyReader;
using platform::TerminalMode;
using platform::TerminalReport;

TEST(TerminalModes, TheModesAStringChanges) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<TerminalMode> modes;
  };
  const Case cases[] = {
      {"xterm's cnorm and smkx, paste marks, the mouse, alternate scroll",
       "\x1b[?12l\x1b[?25h\x1b[?1h\x1b=\x1b[?2004h\x1b[?1000h\x1b[?1006h\x1b[?1007l",
       {{12}, {25}, {1}, {2004}, {1000}, {1006}, {1007}}},
      {"tmux's and screen's cnorm: an ANSI mode", "\x1b[34h\x1b[?25h", {{34, false}, {25}}},
      {"several in one, each once", "\x1b[?1000;1006h\x1b[?1006l\x1b[4;20h", {{1000}, {1006}, {4, false}, {20, false}}},
      {"only SM and RM count", "\x1b[?25h\x1b[?0c\x1b[?1$p\x1b[12h\x1b[?1;2c\x1b[H\x1b[?h", {{25}, {12, false}}},
      {"rxvt's smkx, nothing", "\x1b=", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(modes_changed_by(c.bytes), c.modes) << c.what;
}

TEST(TerminalModes, TheQuestionsEndWithDa1) {
  EXPECT_EQ(platform::report_queries({{1007}, {34, false}}), "\x1b[?1007$p\x1b[34$p\x1b[>c\x1b[c");
}

// xterm's replies with alternate scroll off, keys typed before and among them.
const std::string XTERM_REPLIES = "a\x1b[?1007;2$y\x1b[?2004;1$y\x1b[34;0$y\x1b[Ab\x1b[?25;3$y\x1b[?12;4$y"
                                  "\x1b[>41;390;0c\x1b[?64;1;2;22c";

TEST(TerminalModes, RepliesAreTakenOutAndKeysKeptInOrder) {
  for (const bool bytewise : {false, true}) {
    ReplyReader reader;
    if (bytewise) {
      for (std::size_t i = 0; i < XTERM_REPLIES.size(); ++i) {
        EXPECT_FALSE(reader.done()) << i;
        reader.feed(XTERM_REPLIES.substr(i, 1));
      }
    } else {
      reader.feed(XTERM_REPLIES);
    }
    ASSERT_TRUE(reader.done()) << bytewise;
    const TerminalReport& report = reader.report();
    EXPECT_EQ(report.state({1007}), ModeState::RESET);
    EXPECT_EQ(report.state({2004}), ModeState::SET);
    EXPECT_EQ(report.state({34, false}), ModeState::UNKNOWN);
    EXPECT_EQ(report.state({25}), ModeState::ALWAYS_SET);
    EXPECT_EQ(report.state({12}), ModeState::ALWAYS_RESET);
    EXPECT_EQ(report.state({1000}), ModeState::UNKNOWN);  // not answered for
    EXPECT_EQ(report.state({1007, false}), ModeState::UNKNOWN);
    EXPECT_EQ(report.kind, 41);
    EXPECT_FALSE(report.is_gnu_screen());
    EXPECT_EQ(reader.take_rest(), "a\x1b[Ab");
  }
}

TEST(TerminalModes, ATerminalThatAnswersLittleOrNothing) {
  ReplyReader screen;  // GNU screen: DA2 and DA1, no DECRQM
  screen.feed("\x1b[>83;40900;0c\x1b[?1;2c");
  EXPECT_TRUE(screen.done());
  EXPECT_TRUE(screen.report().is_gnu_screen());
  EXPECT_TRUE(screen.report().modes.empty());

  ReplyReader silent;  // only keys, the last of them unfinished when the wait ends
  silent.feed("x\x1b[200~pasted\x1b[201~\x1bOP\x1b[1;5");
  EXPECT_FALSE(silent.done());
  EXPECT_EQ(silent.report().kind, -1);
  EXPECT_EQ(silent.take_rest(), "x\x1b[200~pasted\x1b[201~\x1bOP\x1b[1;5");
  EXPECT_EQ(silent.take_rest(), "");

  ReplyReader flood;  // a sequence too long for a reply goes on as it came
  const std::string long_sequence = "\x1b[" + std::string(100, '1');
  flood.feed(long_sequence);
  flood.feed("~\x1b[?1;2c");
  EXPECT_TRUE(flood.done());
  EXPECT_EQ(flood.take_rest(), long_sequence + "~");
}

TEST(TerminalModes, EachModeIsGivenBackAsFound) {
  ReplyReader reader;
  reader.feed(XTERM_REPLIES + "\x1b[?1000;2$y\x1b[4;1$y");
  const std::vector<TerminalMode> changed = {{1007}, {2004}, {34, false}, {25}, {12}, {1000}, {4, false}, {1006}};
  // Set and reset as reported; nothing for a mode not recognised, permanent or not answered for.
  EXPECT_EQ(modes_as_found(reader.report(), changed), "\x1b[?1007l\x1b[?2004h\x1b[?1000l\x1b[4h");
  EXPECT_EQ(modes_as_found(TerminalReport{}, changed), "");
}

}  // namespace
