// The terminal's own modes: which ones a string changes, asking the terminal how it has them
// (DECRQM) and what it is (DA2), and the bytes that give each mode back as it was found.
#pragma once

#include <compare>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A mode as set and reset by SM and RM: a DEC private one (CSI ? n h) or an ANSI one (CSI n h).
struct TerminalMode {
  int number = 0;
  bool dec_private = true;
  auto operator<=>(const TerminalMode&) const = default;
};

// The modes that bytes set or reset (CSI [?] Pm h, CSI [?] Pm l), in order of first appearance.
std::vector<TerminalMode> modes_changed_by(std::string_view bytes);

// What a DECRQM reply says of a mode (its Ps).
enum class ModeState { UNKNOWN = 0, SET = 1, RESET = 2, ALWAYS_SET = 3, ALWAYS_RESET = 4 };

// What the terminal said about itself.
struct TerminalReport {
  std::map<TerminalMode, ModeState> modes;  // only the modes it answered for
  int kind = -1;                            // DA2's first parameter (83 GNU screen, 84 tmux), or -1
  bool answered = false;                    // its DA1 reply came
  ModeState state(TerminalMode mode) const;
  bool is_gnu_screen() const { return kind == 83; }
};

// The questions: DECRQM for each mode, DA2, then DA1, which every terminal answers, so that its
// reply ends the wait.
std::string report_queries(const std::vector<TerminalMode>& modes);

// Takes the terminal's replies out of what it sends; the rest (keys typed meanwhile) is kept, in
// order, for the keyboard.
class ReplyReader {
 public:
  void feed(std::string_view bytes);
  // The DA1 reply has come: every reply to the questions is in.
  bool done() const { return report_.answered; }
  const TerminalReport& report() const { return report_; }
  // The bytes that were no reply, an unfinished sequence included; the reader is empty afterwards.
  std::string take_rest();

 private:
  // True when the sequence is a reply to the questions (noted in the report).
  bool take_reply(std::string_view parameters, std::string_view intermediates, char final_byte);

  TerminalReport report_;
  std::string pending_;  // the start of a sequence that may be a reply
  std::string rest_;
};

// The bytes that put each of modes that the terminal reported set or reset back so; nothing for
// the others, which keep whatever the caller's own strings give them.
std::string modes_as_found(const TerminalReport& report, const std::vector<TerminalMode>& modes);

}  // namespace platform
