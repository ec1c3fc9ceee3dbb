// The command panel of both editors: the F-key command lines, the help box and the module-key hints.
#include "shell/command_panel.h"

#include <string_view>

#include "console/console.h"
#include "library/data_file.h"
#include "shell/name_entry.h"

namespace shell {

using namespace console;
namespace {

struct CommandLine {
  std::string_view key;    // "  F1": the two blanks and the key label, highlight in the plain look
  std::string_view label;  // "────────Play pattern       ": the rest, normal in the plain look
};

constexpr CommandLine PATTERN_LINES[] = {
    {"  F1", "────────Play pattern       "},
    {"  F2", "────────Edit structure     "},
    {"  F3", "────────Set repeat marker  "},
    {"  F4", "────────Save pattern       "},
};

// The song editor's third line is its repeat switch, drawn by the editor screen and never here.
constexpr CommandLine SONG_LINES[] = {
    {"  F1", "────────Play song          "},
    {"  F2", "────────Edit structure     "},
    {"", ""},
    {"  F4", "────────Save song          "},
};

// The command's line in its context, or nullptr when it has none.
const CommandLine* line_of(std::int16_t command, bool pattern_context) {
  if (command < PLAY || command > SAVE) return nullptr;
  const CommandLine& line = (pattern_context ? PATTERN_LINES : SONG_LINES)[command - 1];
  return line.key.empty() ? nullptr : &line;
}

void normal(std::string_view text) {
  use_normal_colours();
  write_text(text);
}

void highlight(std::string_view text) {
  use_highlight_colours();
  write_text(text);
}

// A help line: plain words, a bright word, plain words, from (column, row).
void phrase(int column, int row, std::string_view before, std::string_view bright, std::string_view after) {
  move_cursor(column, row);
  normal(before);
  highlight(bright);
  normal(after);
}

void play_help() {
  phrase(44, 23, " Use ", "arrow keys", " to change tempo");
  move_cursor(46, 24);
  normal("      Press ");
  set_text_colour(31);  // blinking bright white on the black background
  write_text("F1");
  normal(" to stop ");
}

void save_question(std::string_view question) {
  move_cursor(44, 23);
  normal(question);
  use_inverse_colours();
  write_text(" Yes ");
  normal("  No");
}

void pattern_help(std::int16_t command) {
  switch (command) {
    case PLAY:
      play_help();
      break;
    case EDIT_STRUCTURE:
      phrase(44, 23, " Use ", "arrow keys", " to move pointers");
      phrase(44, 24, "  Press ", "RETURN", " to program track");
      break;
    case SET_REPEAT_MARKER:
      phrase(44, 23, " Use ", "arrow keys", " to adjust marker");
      break;
    case SAVE:
      save_question(" Save pattern to disk? ");
      break;
  }
}

void song_help(std::int16_t command) {
  switch (command) {
    case PLAY:
      play_help();
      break;
    case EDIT_STRUCTURE:
      phrase(44, 23, " Press ", "RETURN", " to change fields");
      phrase(44, 24, "Use ", "arrow keys", " to change values");
      phrase(10, 14, "", "Ins", "───────Add module");
      phrase(10, 15, "", "Del", "───────Delete module");
      break;
    case SAVE:
      save_question(" Save song to disk?    ");
      break;
  }
}

}  // namespace

void clear_help_box() {
  use_normal_colours();
  move_cursor(44, 23);
  write_text(std::string_view("                                 "));
  move_cursor(44, 24);
  write_text(std::string_view("                                 "));
}

void mark_command(std::int16_t previous, std::int16_t next, std::int16_t context) {
  const bool pattern_context = context == PATTERN_PANEL;
  clear_help_box();

  if (const CommandLine* line = line_of(previous, pattern_context)) {
    move_cursor(8, 19 + previous);
    highlight(line->key);
    normal(line->label);
    if (!pattern_context && previous == EDIT_STRUCTURE) {
      move_cursor(10, 14);
      write_text("                     ");
      move_cursor(10, 15);
      write_text("                        ");
    }
  }

  if (const CommandLine* line = line_of(next, pattern_context)) {
    use_inverse_colours();
    move_cursor(8, 19 + next);
    write_text(line->key);
    write_text(line->label);
    use_normal_colours();
    if (pattern_context)
      pattern_help(next);
    else
      song_help(next);
  }
  use_normal_colours();
}

bool save_on_yes(library::Name& name, std::string_view prompt, const library::PatternTable& patterns,
                 const library::SongTable& songs) {
  const bool yes = read_yes_no();
  if (yes) {
    if (name.empty()) {
      clear_help_box();
      write_at(44, 23, prompt);
      enter_name(50, 24, name);
    }
    library::save_library(patterns, songs);
  }
  use_highlight_colours();
  move_cursor(55, 20);
  // A new pattern or song left unnamed keeps "New ..." there.
  if (!name.empty()) write_field(name);
  use_normal_colours();
  return yes;
}

}  // namespace shell
