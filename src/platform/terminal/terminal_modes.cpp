// The terminal's modes as found: SM/RM in a string, DECRQM and DA questions and their replies.
#include "platform/terminal/terminal_modes.h"

#include <algorithm>

namespace platform {
namespace {

// Finds the modes a string changes, builds the questions that ask the terminal how it has them,
// and turns the answers into bytes that put them back. A list such as modes_changed_by returns
// goes to report_queries; what the terminal sends is then fed, in pieces of any size, to a
// ReplyReader, which fills its TerminalReport until the DA1 reply marks it done. modes_as_found
// works from that report, and take_rest hands over the bytes that were no reply.
constexpr char ESC = '\x1b';
// Longer than any reply to the questions: a longer sequence is no reply and goes on as it came.
constexpr std::size_t MAX_REPLY = 64;

bool is_parameter(char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate(char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }

// Numbers split by ';' (an empty one as 0); none when anything else is among them.
bool numbers_of(std::string_view text, std::vector<int>& numbers) {
  // One zero is there from the start, so an empty text gives {0} and a caller may read numbers[0]
  // after success; "1;;25" gives {1, 0, 25}.
  numbers.assign(1, 0);
  for (char c : text) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      // The cap keeps a long run of digits from overflowing int: 100000 * 10 + 9 still fits.
      numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 100000);
    } else {
      return false;
    }
  }
  return true;
}

std::string mode_sequence(TerminalMode mode, std::string_view ending) {
  return std::string("\x1b[") + (mode.dec_private ? "?" : "") + std::to_string(mode.number) + std::string(ending);
}

}  // namespace

std::vector<TerminalMode> modes_changed_by(std::string_view bytes) {
  std::vector<TerminalMode> modes;
  for (std::size_t at = bytes.find(ESC); at != std::string_view::npos; at = bytes.find(ESC, at + 1)) {
    if (at + 1 >= bytes.size() || bytes[at + 1] != '[') continue;
    std::size_t i = at + 2;
    const bool dec_private = i < bytes.size() && bytes[i] == '?';
    if (dec_private) ++i;
    const std::size_t start = i;
    while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) ++i;
    // Only digits and ';' ended by h or l count. In "\x1b[?1049;25h" the one '?' covers the whole
    // list, so 1049 and 25 both come out as private modes.
    if (i == bytes.size() || (bytes[i] != 'h' && bytes[i] != 'l')) continue;
    std::vector<int> numbers;
    if (i == start || !numbers_of(bytes.substr(start, i - start), numbers)) continue;
    for (int n : numbers) {
      const TerminalMode mode{n, dec_private};
      // An empty parameter was read as 0, so 0 names no mode here.
      if (n > 0 && std::find(modes.begin(), modes.end(), mode) == modes.end()) modes.push_back(mode);
    }
  }
  return modes;
}

ModeState TerminalReport::state(TerminalMode mode) const {
  const auto found = modes.find(mode);
  // A mode without a reply looks the same as one the terminal answered with 0.
  return found == modes.end() ? ModeState::UNKNOWN : found->second;
}

std::string report_queries(const std::vector<TerminalMode>& modes) {
  std::string out;
  for (const TerminalMode& mode : modes) out += mode_sequence(mode, "$p");
  return out + "\x1b[>c\x1b[c";
}

void ReplyReader::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::size_t at = 0;
  while (at < pending_.size()) {
    if (pending_[at] != ESC) {
      rest_ += pending_[at++];
      continue;
    }
    if (at + 1 == pending_.size()) break;  // wait for the byte after it
    // Only the ESC goes to the rest: the byte after it is looked at afresh, as it may be another
    // ESC that starts a reply.
    if (pending_[at + 1] != '[') {
      rest_ += pending_[at++];
      continue;
    }
    std::size_t i = at + 2;
    while (i < pending_.size() && is_parameter(pending_[i])) ++i;
    const std::size_t parameters_end = i;
    while (i < pending_.size() && is_intermediate(pending_[i])) ++i;
    if (i == pending_.size() && i - at < MAX_REPLY) break;  // the rest may be arriving
    // The byte that broke the sequence is not consumed, so a reply that starts right there is
    // still found.
    if (i == pending_.size() || !is_final(pending_[i])) {
      rest_.append(pending_, at, i - at);
      at = i;
      continue;
    }
    const std::string_view sequence(pending_.data() + at, i + 1 - at);
    // The 2 skips ESC and '['. With "\x1b[?25;1$y" at 0, parameters_end is 7 and i is 8:
    // parameters "?25;1", intermediates "$", final byte 'y'.
    const std::size_t parameters_length = parameters_end - at - 2;
    if (!take_reply(sequence.substr(2, parameters_length), sequence.substr(2 + parameters_length, i - parameters_end),
                    pending_[i]))
      rest_.append(sequence);
    at = i + 1;
  }
  // What stays is an unfinished sequence, scanned again from its ESC when more bytes come.
  pending_.erase(0, at);
}

// DECRPM: CSI ? Pm ; Ps $ y (CSI Pm ; Ps $ y for an ANSI mode). DA1: CSI ? ... c. DA2: CSI > Pp ; ... c.
bool ReplyReader::take_reply(std::string_view parameters, std::string_view intermediates, char final_byte) {
  const char prefix = parameters.empty() ? 0 : parameters[0];
  const bool marked = prefix == '?' || prefix == '>';
  std::vector<int> numbers;
  if (!numbers_of(marked ? parameters.substr(1) : parameters, numbers)) return false;
  if (final_byte == 'y' && intermediates == "$" && prefix != '>' && numbers.size() == 2) {
    // A number outside ModeState is not noted, yet the reply is still kept from the keyboard.
    if (numbers[1] >= 0 && numbers[1] <= 4)
      report_.modes[TerminalMode{numbers[0], prefix == '?'}] = static_cast<ModeState>(numbers[1]);
    return true;
  }
  if (final_byte != 'c' || !intermediates.empty() || !marked) return false;
  if (prefix == '>') {
    report_.kind = numbers[0];
  } else {
    report_.answered = true;
  }
  return true;
}

std::string ReplyReader::take_rest() {
  std::string rest = std::move(rest_) + pending_;
  rest_.clear();
  pending_.clear();
  return rest;
}

std::string modes_as_found(const TerminalReport& report, const std::vector<TerminalMode>& modes) {
  std::string out;
  for (const TerminalMode& mode : modes) {
    // ALWAYS_SET and ALWAYS_RESET add nothing, like UNKNOWN. With ?25 SET and ?7 RESET the result
    // is "\x1b[?25h\x1b[?7l".
    const ModeState state = report.state(mode);
    if (state == ModeState::SET) out += mode_sequence(mode, "h");
    if (state == ModeState::RESET) out += mode_sequence(mode, "l");
  }
  return out;
}

}  // namespace platform
