// The command panel of both editors: F-key command lines and the help box.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "library/records.h"
#include "shell/panel.h"

namespace shell {

// The commands of both editors, by their F-key: the pattern editor's third is Set repeat marker,
// the song editor's Toggle repeat.
inline constexpr std::int16_t PLAY = 1, EDIT_STRUCTURE = 2, SET_REPEAT_MARKER = 3, TOGGLE_REPEAT = 3, SAVE = 4;
// The context of mark_command: the pattern editor's panel; any other value is the song editor's.
inline constexpr std::int16_t PATTERN_PANEL = 1, SONG_PANEL = 2;

// The editors' command lines: command c (1..4) on command_row(c), Esc's (Previous screen) on
// command_row(5).
constexpr int command_row(int command) { return 19 + command; }
// The help box's two lines, HELP_WIDTH cells each from HELP_LINE_1 and HELP_LINE_2.
inline constexpr console::Place HELP_LINE_1 = {44, 23};
inline constexpr console::Place HELP_LINE_2 = {44, 24};
inline constexpr int HELP_WIDTH = 33;
// The song editor's module keys, which its Edit structure help shows beside the modules.
inline constexpr console::Place ADD_MODULE_HINT = {COMMAND_KEY_COLUMN, 14};
inline constexpr console::Place DELETE_MODULE_HINT = {COMMAND_KEY_COLUMN, 15};

// Leaves command `previous`, enters command `next`. Values without a line (the song editor's
// third, or anything outside 1..4) draw nothing for their side.
void mark_command(std::int16_t previous, std::int16_t next, std::int16_t context);
// The command's line, its key included, in the colours in force (the inverse bar of the command
// entered); nothing for a command without a line.
void write_command_line(std::int16_t command, std::int16_t context);
// The command's help in the help box, as mark_command writes it for the command entered; ends in
// normal colours.
void write_help(std::int16_t command, std::int16_t context);

// Blanks the help lines of the editor screens: rows 23 and 24, columns 44 to 76.
void clear_help_box();

// Waits for the answer to the save question that mark_command put up. On yes, a record without a
// name first asks for one under the prompt, then both tables are written and the record's name is
// shown in NAME_FIELD; a save that failed, or kept a changed data file, says so where the question
// stood. True when saved: on false the file is as it was and the record keeps its edits.
bool save_on_yes(library::Name& name, std::string_view prompt, const library::PatternTable& patterns,
                 const library::SongTable& songs);

}  // namespace shell
