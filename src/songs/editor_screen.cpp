// The song editor screen: six prepared ring lines, the lower panel and the sixteen module fields.
#include "songs/editor_screen.h"

#include <string>

#include "console/console.h"
#include "playback/tempo_bar.h"
#include "shell/command_panel.h"

namespace songs {
namespace {

using namespace console;
using namespace shell;

constexpr std::string_view RING_TOP = "┌────────────────────────┐┌──────┐           ┌────────────────────────┐┌──────┐";
constexpr std::string_view RING_LINK = "│                        ││      ├───────────┤                        ││      │";
constexpr std::string_view RING_JOIN_BOTTOM = "└────────────┬───────────┘└──────┘           └────────────┬───────────┘└──────┘";
constexpr std::string_view RING_JOIN_TOP = "┌────────────┴───────────┐┌──────┐           ┌────────────┴───────────┐┌──────┐";
constexpr std::string_view RING_MIDDLE = "│                        ││      │           │                        ││      │";
constexpr std::string_view RING_BOTTOM = "└────────────────────────┘└──────┘           └────────────────────────┘└──────┘";

struct Position {
  int column;
  int row;
};

// First cell (the leading blank) of each field.
constexpr Position FIELD_POSITIONS[FIELD_COUNT] = {
    {3, 2},   {3, 5},   {3, 8},   {3, 11},  {48, 11}, {48, 8}, {48, 5}, {48, 2},
    {29, 2},  {29, 5},  {29, 8},  {29, 11}, {74, 11}, {74, 8}, {74, 5}, {74, 2},
};

void write_line(std::string_view text) {
  write_text(text);
  write_text("\r\n");
}

// The cycles line: the number without leading blanks and two blanks that erase a longer one.
void write_cycles_line(const library::ModuleRecord& module) {
  move_cursor(55, 15);
  if (module.in_use()) write_text(std::to_string(module.cycles));
  write_text("  ");
}

}  // namespace

void draw_song_editor(const library::SongTable& songs, int index) {
  const library::SongRecord& song = songs[index];
  clear_screen();
  use_normal_colours();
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
  write_line("           ────────Play song                    Song:");
  write_line("           ────────Edit structure");
  write_line("           ────────Toggle repeat         ┌──────────────────────────────────┐");
  write_line("           ────────Save song             │                                  │");
  write_line("            ───────Previous screen       │                                  │");
  write_text("                                         └──────────────────────────────────┘");

  use_highlight_colours();
  move_cursor(10, 20);
  write_text("F1");
  move_cursor(10, 21);
  write_text("F2");
  move_cursor(10, 22);
  write_text("F3");
  move_cursor(10, 23);
  write_text("F4");
  move_cursor(10, 24);
  write_text("Esc");
  use_normal_colours();
  mark_command(EDIT_STRUCTURE, EDIT_STRUCTURE, SONG_PANEL);

  playback::draw_tempo_bar(song.tempo);

  use_highlight_colours();
  move_cursor(55, 20);
  if (song.name.empty())
    write_text("New Song");
  else
    write_field(song.name);

  use_inverse_colours();
  move_cursor(38, 2);
  if (song.repeat_switch == "Off") {
    write_text(" Off ");
  } else {
    write_text(" On ");
    use_normal_colours();
    write_char(glyph::HORIZONTAL);
  }
  use_normal_colours();
}

void draw_module_field(const library::SongRecord& song, int field) {
  const library::ModuleRecord& module = song.modules[module_of_field(field)];
  const Position at = FIELD_POSITIONS[field - 1];
  move_cursor(at.column, at.row);
  write_text(" ");
  if (!is_cycles_field(field)) {
    if (module.in_use())
      write_field(module.pattern_name);
    else
      write_text("                    ");
    write_text(" ");
    use_highlight_colours();
    move_cursor(55, 14);
    if (module.in_use())
      write_field(module.pattern_name);
    else
      write_text("                    ");
    write_cycles_line(module);
  } else {
    if (module.in_use()) {
      const std::string digits = std::to_string(module.cycles);
      write_text(digits.size() < 2 ? " " + digits : digits);
    } else {
      write_text("  ");
    }
    write_text(" ");
    use_highlight_colours();
    write_cycles_line(module);
    move_cursor(55, 14);
    write_field(module.pattern_name);
  }
  use_normal_colours();
}

}  // namespace songs
