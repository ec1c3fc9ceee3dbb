// Terminfo through ncurses' low-level interface; its capability macros stay in this file.
#include "platform/terminal/terminfo.h"

#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace platform::terminfo {
namespace {

// Without the padding delays ("$<5>") that old terminals needed: output goes to the terminal as it
// is, so they would arrive as text.
std::string without_padding(std::string s) {
  for (std::size_t at = s.find("$<"); at != std::string::npos; at = s.find("$<", at)) {
    const std::size_t end = s.find('>', at);
    if (end == std::string::npos) break;
    if (s.find_first_not_of("0123456789.*/", at + 2) == end && end > at + 2) {
      s.erase(at, end + 1 - at);
    } else {
      at += 2;
    }
  }
  return s;
}

}  // namespace

bool load(int fd) {
  int error = 0;
  return setupterm(nullptr, fd, &error) == OK;
}

void unload() {
  if (cur_term != nullptr) del_curterm(cur_term);
  cur_term = nullptr;
}

std::string string(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return without_padding(s);
}

int number(const char* name) {
  const int n = tigetnum(name);
  return n >= 0 ? n : -1;
}

bool flag(const char* name) { return tigetflag(name) > 0; }

std::string format(const std::string& capability, int first, int second) {
  if (capability.empty()) return {};
  const char* s = tiparm(capability.c_str(), first, second);
  return s != nullptr ? without_padding(s) : "";
}

}  // namespace platform::terminfo
