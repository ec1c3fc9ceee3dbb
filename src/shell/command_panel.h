// The command panel of both editors: F-key command lines and the help box, drawn from one table
// per editor.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "library/records.h"
#include "shell/panel.h"

namespace shell {

// The commands of both editors, by their F-key: the pattern editor's third is Set repeat marker,
// the song editor's Toggle repeat.
inline constexpr std::int16_t PLAY = 1, EDIT_STRUCTURE = 2, SET_REPEAT_MARKER = 3, TOGGLE_REPEAT = 3, SAVE = 4;
inline constexpr int EDITOR_COMMANDS = 4;
// The context of mark_command: the pattern editor's panel; any other value is the song editor's.
inline constexpr std::int16_t PATTERN_PANEL = 1, SONG_PANEL = 2;

// The editors' command lines: command c (1..4) on command_row(c), Esc's (Previous screen) on
// command_row(5).
constexpr int command_row(int command) { return 19 + command; }

// The help box: its frame from HELP_BOX, its top left corner, down to the bottom row, as wide as
// the editor's panel says. Inside, the two help lines, HELP_WIDTH cells each from HELP_LINE_1 and
// HELP_LINE_2.
inline constexpr console::Place HELP_BOX = {42, 22};
inline constexpr int HELP_BOX_BOTTOM = 25;
inline constexpr console::Place HELP_LINE_1 = {HELP_BOX.column + 2, HELP_BOX.row + 1};
inline constexpr console::Place HELP_LINE_2 = {HELP_LINE_1.column, HELP_LINE_1.row + 1};
inline constexpr int HELP_WIDTH = 33;

// The song editor's module keys, which its Edit structure help shows beside the modules.
inline constexpr console::Place ADD_MODULE_HINT = {COMMAND_KEY_COLUMN, 14};
inline constexpr console::Place DELETE_MODULE_HINT = {COMMAND_KEY_COLUMN, 15};
inline constexpr Command ADD_MODULE = {"Ins", "Add module"};
inline constexpr Command DELETE_MODULE = {"Del", "Delete module"};

// How a piece of help is shown: normal, highlight or inverse colours, or blinking bright white.
enum class Look { normal, highlight, inverse, blinking };
struct Piece {
  std::string_view text;
  Look look = Look::normal;
};
// A help line: its pieces one after the other, from `indent` cells into the line; without a first
// piece, a blank line.
struct HelpLine {
  int indent = 0;
  std::array<Piece, 3> pieces = {};
};
// What HELP_LINE_1 and HELP_LINE_2 show.
using Help = std::array<HelpLine, 2>;

// A key line that a command shows beside the editor while it is current.
struct Hint {
  console::Place place;
  Command line;
};

struct EditorCommand {
  Command line;
  Help help = {};
  std::array<Hint, 2> hints = {};
  // False for a line mark_command never draws (the song editor's repeat switch acts at once).
  bool marked = true;
};

// One editor's panel: its commands F1 to F4, the label of its name field and where its help box ends.
struct EditorPanel {
  std::array<EditorCommand, EDITOR_COMMANDS> commands;
  std::string_view name_label;   // ends a blank before NAME_FIELD
  std::string_view name_prompt;  // asks for the name of a record saved without one
  int help_box_right;            // the column of the box's right side
};

// Both editors play alike.
inline constexpr Help PLAY_HELP = {{
    {0, {{{" Use "}, {"arrow keys", Look::highlight}, {" to change tempo"}}}},
    {2, {{{"      Press "}, {"F1", Look::blinking}, {" to stop "}}}},
}};
// The save question; RETURN answers " Yes ", which stands in inverse colours.
constexpr Help save_help(std::string_view question) {
  return {{{0, {{{question}, {" Yes ", Look::inverse}, {"  No"}}}}, {}}};
}

inline constexpr EditorPanel PATTERN_EDITOR_PANEL = {
    .commands = {{
        {.line = {"F1", "Play pattern"}, .help = PLAY_HELP},
        {.line = {"F2", "Edit structure"},
         .help = {{{0, {{{" Use "}, {"arrow keys", Look::highlight}, {" to move pointers"}}}},
                   {0, {{{"  Press "}, {"RETURN", Look::highlight}, {" to program track"}}}}}}},
        {.line = {"F3", "Set repeat marker"},
         .help = {{{0, {{{" Use "}, {"arrow keys", Look::highlight}, {" to adjust marker"}}}}, {}}}},
        {.line = {"F4", "Save pattern"}, .help = save_help(" Save pattern to disk? ")},
    }},
    .name_label = "Pattern:",
    .name_prompt = "      Enter pattern name:",
    .help_box_right = 78,
};

inline constexpr EditorPanel SONG_EDITOR_PANEL = {
    .commands = {{
        {.line = {"F1", "Play song"}, .help = PLAY_HELP},
        {.line = {"F2", "Edit structure"},
         .help = {{{0, {{{" Press "}, {"RETURN", Look::highlight}, {" to change fields"}}}},
                   {0, {{{"Use "}, {"arrow keys", Look::highlight}, {" to change values"}}}}}},
         .hints = {{{ADD_MODULE_HINT, ADD_MODULE}, {DELETE_MODULE_HINT, DELETE_MODULE}}}},
        {.line = {"F3", "Toggle repeat"}, .marked = false},
        {.line = {"F4", "Save song"}, .help = save_help(" Save song to disk?    ")},
    }},
    .name_label = "Song:",
    .name_prompt = "      Enter song name:",
    .help_box_right = 77,
};

// The table of the context's editor.
constexpr const EditorPanel& editor_panel(std::int16_t context) {
  return context == PATTERN_PANEL ? PATTERN_EDITOR_PANEL : SONG_EDITOR_PANEL;
}

// Leaves command `previous`, enters command `next`. Values without a line (the song editor's
// third, or anything outside 1..4) draw nothing for their side.
void mark_command(std::int16_t previous, std::int16_t next, std::int16_t context);
// The command's line, its key included, in the colours in force (the inverse bar of the command
// entered); nothing for a command without a line.
void write_command_line(std::int16_t command, std::int16_t context);
// The command's help in the help box, as mark_command writes it for the command entered; ends in
// normal colours.
void write_help(std::int16_t command, std::int16_t context);
// The editor screen's panel on a cleared screen: the name field's label, every command line in its
// plain look (the keys in highlight colours) and the empty help box. Ends in normal colours.
void draw_command_panel(std::int16_t context);

// Blanks the help lines of the editor screens: rows 23 and 24, columns 44 to 76.
void clear_help_box();

// Waits for the answer to the save question that mark_command put up. On yes, a record without a
// name first asks for one under the prompt, then both tables are written and the record's name is
// shown in NAME_FIELD; a save that failed, or kept a changed data file, says so where the question
// stood. True when saved: on false the file is as it was and the record keeps its edits.
bool save_on_yes(library::Name& name, std::string_view prompt, const library::PatternTable& patterns,
                 const library::SongTable& songs);

}  // namespace shell
