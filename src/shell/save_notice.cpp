// The notices of a failed save and of a data file kept because someone else had changed it.
#include "shell/save_notice.h"

namespace shell {

std::string save_notice(const library::SaveResult& result) {
  std::string line;
  if (result.failure) {
    line = " Not saved: " + platform::brief_reason(*result.failure);
  } else if (!result.kept.empty()) {
    line = " File had changed: kept it aside";
  } else {
    return line;
  }
  line.resize(NOTICE_WIDTH, ' ');
  for (char& c : line)
    if (c < ' ' || c >= 127) c = '?';
  return line;
}

void show_save_notice(const library::SaveResult& result, console::Place place) {
  const std::string line = save_notice(result);
  if (line.empty()) return;
  console::use_highlight_colours();
  console::write_at(place, line);
  console::use_normal_colours();
  console::park_cursor();
  console::wait_ms(NOTICE_MS);
}

}  // namespace shell
