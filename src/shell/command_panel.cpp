// The command panel of both editors: the F-key command lines, the help box and the module-key hints.
#include "shell/command_panel.h"

#include <string>
#include <string_view>

#include "console/console.h"
#include "library/data_file.h"
#include "shell/name_entry.h"
#include "shell/save_notice.h"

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

// Where a name is typed when a new record is saved, under the prompt.
constexpr Place NAME_ENTRY = {HELP_LINE_2.column + 6, HELP_LINE_2.row};

// A help line: plain words, a bright word, plain words, from place.
void phrase(Place place, std::string_view before, std::string_view bright, std::string_view after) {
  move_cursor(place);
  normal(before);
  highlight(bright);
  normal(after);
}

void play_help() {
  phrase(HELP_LINE_1, " Use ", "arrow keys", " to change tempo");
  move_cursor(HELP_LINE_2.column + 2, HELP_LINE_2.row);
  normal("      Press ");
  set_text_colour(31);  // blinking bright white on the black background
  write_text("F1");
  normal(" to stop ");
}

void save_question(std::string_view question) {
  move_cursor(HELP_LINE_1);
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
      phrase(HELP_LINE_1, " Use ", "arrow keys", " to move pointers");
      phrase(HELP_LINE_2, "  Press ", "RETURN", " to program track");
      break;
    case SET_REPEAT_MARKER:
      phrase(HELP_LINE_1, " Use ", "arrow keys", " to adjust marker");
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
      phrase(HELP_LINE_1, " Press ", "RETURN", " to change fields");
      phrase(HELP_LINE_2, "Use ", "arrow keys", " to change values");
      phrase(ADD_MODULE_HINT, "", "Ins", "───────Add module");
      phrase(DELETE_MODULE_HINT, "", "Del", "───────Delete module");
      break;
    case SAVE:
      save_question(" Save song to disk?    ");
      break;
  }
}

}  // namespace

void clear_help_box() {
  use_normal_colours();
  const std::string blanks(HELP_WIDTH, ' ');
  write_at(HELP_LINE_1, blanks);
  write_at(HELP_LINE_2, blanks);
}

void write_command_line(std::int16_t command, std::int16_t context) {
  if (const CommandLine* line = line_of(command, context == PATTERN_PANEL)) {
    move_cursor(COMMAND_LINE_COLUMN, command_row(command));
    write_text(line->key);
    write_text(line->label);
  }
}

void write_help(std::int16_t command, std::int16_t context) {
  if (context == PATTERN_PANEL)
    pattern_help(command);
  else
    song_help(command);
}

void mark_command(std::int16_t previous, std::int16_t next, std::int16_t context) {
  const bool pattern_context = context == PATTERN_PANEL;
  clear_help_box();

  if (const CommandLine* line = line_of(previous, pattern_context)) {
    move_cursor(COMMAND_LINE_COLUMN, command_row(previous));
    highlight(line->key);
    normal(line->label);
    if (!pattern_context && previous == EDIT_STRUCTURE) {
      write_at(ADD_MODULE_HINT, "                     ");
      write_at(DELETE_MODULE_HINT, "                        ");
    }
  }

  if (line_of(next, pattern_context)) {
    use_inverse_colours();
    write_command_line(next, context);
    use_normal_colours();
    write_help(next, context);
  }
  use_normal_colours();
}

bool save_on_yes(library::Name& name, std::string_view prompt, const library::PatternTable& patterns,
                 const library::SongTable& songs) {
  const bool yes = read_yes_no();
  library::SaveResult saved;
  if (yes) {
    if (name.empty()) {
      clear_help_box();
      write_at(HELP_LINE_1, prompt);
      enter_name(NAME_ENTRY.column, NAME_ENTRY.row, name);
    }
    saved = library::save_library(patterns, songs);
  }
  use_highlight_colours();
  move_cursor(NAME_FIELD);
  // A new pattern or song left unnamed keeps "New ..." there.
  if (!name.empty()) write_field(name);
  use_normal_colours();
  if (!save_notice(saved).empty()) {
    clear_help_box();
    show_save_notice(saved, HELP_LINE_1);
  }
  return yes && saved;
}

}  // namespace shell
