// The song editor screen: six prepared ring lines, the lower panel and the sixteen module fields.
#include "songs/editor_screen.h"

#include <string>

#include "console/console.h"
#include "shell/tempo_bar.h"
#include "shell/command_panel.h"

namespace songs {
namespace {

using namespace console;
using namespace shell;

// The six strings are 79 cells wide, so column 80 stays empty. Name boxes begin at columns 1 and
// 46, cycles boxes at 27 and 72; a change of width here must be followed in FIELD_POSITIONS.
constexpr std::string_view RING_TOP = "┌────────────────────────┐┌──────┐           ┌────────────────────────┐┌──────┐";
constexpr std::string_view RING_LINK = "│                        ││      ├───────────┤                        ││      │";
constexpr std::string_view RING_JOIN_BOTTOM = "└────────────┬───────────┘└──────┘           └────────────┬───────────┘└──────┘";
constexpr std::string_view RING_JOIN_TOP = "┌────────────┴───────────┐┌──────┐           ┌────────────┴───────────┐┌──────┐";
constexpr std::string_view RING_MIDDLE = "│                        ││      │           │                        ││      │";
constexpr std::string_view RING_BOTTOM = "└────────────────────────┘└──────┘           └────────────────────────┘└──────┘";

// First cell (the leading blank) of each field.
constexpr Place FIELD_POSITIONS[FIELD_COUNT] = {
    {3, 2},   {3, 5},   {3, 8},   {3, 11},  {48, 11}, {48, 8}, {48, 5}, {48, 2},
    {29, 2},  {29, 5},  {29, 8},  {29, 11}, {74, 11}, {74, 8}, {74, 5}, {74, 2},
};

void write_line(std::string_view text) {
  write_text(text);
  write_text("\r\n");
}

// The information lines of the selected module, after "Pattern:" and "Cycles:", in line with the
// name field.
constexpr Place PATTERN_LINE = {NAME_FIELD.column, 14};
constexpr Place CYCLES_LINE = {NAME_FIELD.column, 15};

// The cycles line: the number without leading blanks and two blanks that erase a longer one.
void write_cycles_line(const library::ModuleRecord& module) {
  move_cursor(CYCLES_LINE);
  // A free module writes no digits, so the two blanks alone must wipe a number such as 99.
  if (module.in_use()) write_text(std::to_string(module.cycles));
  write_text("  ");
}

}  // namespace

// Rows follow from the number of lines written: twelve ring lines and a blank one put "Pattern:"
// on row 14 and "Cycles:" on row 15, where PATTERN_LINE and CYCLES_LINE point. The module boxes
// stay empty here; draw_module_field fills them.
void draw_song_editor(const library::SongTable& songs, int index) {
  const library::SongRecord& song = songs[index];
  clear_screen();
  use_normal_colours();
  // Four boxes of three lines, so their middles fall on rows 2, 5, 8 and 11, the rows in
  // FIELD_POSITIONS. RING_LINK in the top and bottom box closes the ring: modules 1 to 4 run down
  // the left, 5 to 8 up the right.
  const std::string_view ring[12] = {RING_TOP,      RING_LINK,        RING_JOIN_BOTTOM, RING_JOIN_TOP,
                                     RING_MIDDLE,   RING_JOIN_BOTTOM, RING_JOIN_TOP,    RING_MIDDLE,
                                     RING_JOIN_BOTTOM, RING_JOIN_TOP, RING_LINK,        RING_BOTTOM};
  for (std::string_view line : ring) write_line(line);
  write_line("");
  write_line("                                             Pattern:");
  write_line("                                              Cycles:");
  write_line("");
  write_line("");
  write_line(" Tempo");
  write_line("");
  draw_command_panel(SONG_PANEL);
  mark_command(EDIT_STRUCTURE, EDIT_STRUCTURE, SONG_PANEL);

  shell::draw_tempo_bar(song.tempo);

  use_highlight_colours();
  move_cursor(NAME_FIELD);
  // The substitute is only drawn; the record keeps its empty name.
  if (song.name.empty())
    write_text("New Song");
  else
    write_field(song.name);

  use_inverse_colours();
  move_cursor(REPEAT_SWITCH);
  if (song.repeat_switch == "Off") {
    write_text(" Off ");
  } else {
    // " On " covers columns 38 to 41, one fewer than " Off ", so column 42 is written as ring line
    // in normal colours.
    write_text(" On ");
    use_normal_colours();
    write_char(glyph::HORIZONTAL);
  }
  use_normal_colours();
}

void draw_module_field(const library::SongRecord& song, int field) {
  const library::ModuleRecord& module = song.modules[module_of_field(field)];
  // Fields count from 1 and the places from 0: field 12, the cycles of module 4, takes entry 11,
  // {29, 11}.
  move_cursor(FIELD_POSITIONS[field - 1]);
  write_text(" ");
  if (!is_cycles_field(field)) {
    if (module.in_use())
      write_field(module.pattern_name);
    else
      write_text("                    ");
    write_text(" ");
    use_highlight_colours();
    move_cursor(PATTERN_LINE);
    if (module.in_use())
      write_field(module.pattern_name);
    else
      write_text("                    ");
    write_cycles_line(module);
  } else {
    if (module.in_use()) {
      const std::string digits = std::to_string(module.cycles);
      // One digit gets a leading blank, 7 as " 7", so the field keeps its four cells.
      write_text(digits.size() < 2 ? " " + digits : digits);
    } else {
      write_text("  ");
    }
    write_text(" ");
    use_highlight_colours();
    write_cycles_line(module);
    move_cursor(PATTERN_LINE);
    write_field(module.pattern_name);
  }
  use_normal_colours();
}

}  // namespace songs
