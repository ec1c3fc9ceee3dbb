// The song editor's key loop: value keys, field order, adding and deleting modules, repeat, save.
#include "songs/editor.h"

#include "library/data_file.h"
#include "patterns/directory.h"
#include "shell/command_panel.h"
#include "console/console.h"
#include "shell/name_entry.h"
#include "songs/directory.h"
#include "songs/editor_screen.h"
#include "songs/playback.h"

namespace songs {
namespace {

using namespace console;
using namespace shell;
using library::MAX_PATTERNS;
using library::ModuleRecord;
using library::MODULES_PER_SONG;
using library::SongRecord;

// Named patterns run from slot 1; an empty table still answers 1 so numbers stay in range.
int last_named_pattern() {
  int p = 0;
  while (p < MAX_PATTERNS && !library::pattern_table[p + 1].name.empty()) ++p;
  return p < 1 ? 1 : p;
}

void use_pattern(ModuleRecord& module, int number) {
  module.pattern_number = static_cast<std::int16_t>(number);
  module.pattern_name = library::pattern_table[number].name;
}

void draw_selected(const SongRecord& song, int field) {
  use_inverse_colours();
  draw_module_field(song, field);
  use_normal_colours();
}

void draw_all_fields(const SongRecord& song) {
  use_normal_colours();
  for (int f = 1; f <= 16; ++f) draw_module_field(song, f);
}

// Up, Down, End, Home on the current field; a free module changes nothing.
void change_value(SongRecord& song, int field, const KeyName& key) {
  ModuleRecord& module = song.modules[module_of_field(field)];
  if (!module.in_use()) return;
  const bool up = key == "Up" || key == "Right";
  const bool down = key == "Down" || key == "Left";
  if (field >= 9) {
    if (up) {
      if (module.cycles >= MAX_CYCLES) return;
      ++module.cycles;
    } else if (down) {
      if (module.cycles <= 1) return;
      --module.cycles;
    } else {
      module.cycles = key == "End" ? MAX_CYCLES : 1;
    }
  } else {
    int number = module.pattern_number;
    if (up) {
      ++number;
      if (number > MAX_PATTERNS || library::pattern_table[number].name.empty()) number = 1;
    } else if (down) {
      --number;
      if (number < 1 || number > MAX_PATTERNS) number = last_named_pattern();
    } else {
      number = key == "End" ? last_named_pattern() : 1;
    }
    use_pattern(module, number);
  }
  draw_selected(song, field);
}

void next_field(const SongRecord& song, int& field) {
  use_normal_colours();
  draw_module_field(song, field);
  if (field >= 9) {
    field -= 7;
    if (field == 9) field = 1;
  } else {
    field += 8;
  }
  draw_selected(song, field);
}

void add_module(SongRecord& song, int& field) {
  if (song.modules[MODULES_PER_SONG].in_use()) return;
  int m = module_of_field(field);
  if (song.modules[m].in_use()) {
    for (int k = MODULES_PER_SONG - 1; k >= m; --k) song.modules[k + 1] = song.modules[k];
  } else {
    m = 1;
    while (song.modules[m].in_use()) ++m;
  }
  use_pattern(song.modules[m], 1);
  song.modules[m].cycles = 1;
  draw_all_fields(song);
  field = m;
  draw_selected(song, field);
  use_highlight_colours();
  move_cursor(10, 15);
  write_text("Del");
  use_normal_colours();
  write_text("───────Delete module");
  if (song.modules[MODULES_PER_SONG].in_use()) {
    move_cursor(10, 14);
    write_text("                      ");
  }
}

void delete_module(SongRecord& song, int field) {
  const int m = module_of_field(field);
  if (!song.modules[m].in_use()) return;
  for (int k = m + 1; k <= MODULES_PER_SONG; ++k) song.modules[k - 1] = song.modules[k];
  song.modules[MODULES_PER_SONG] = ModuleRecord{};
  draw_all_fields(song);
  draw_selected(song, field);
  move_cursor(10, 14);
  use_highlight_colours();
  write_text("Ins");
  use_normal_colours();
  write_text("───────Add module");
  if (!song.modules[1].in_use()) {
    move_cursor(10, 15);
    write_text("                         ");
  }
}

void toggle_repeat(SongRecord& song, int& current_command) {
  use_inverse_colours();
  move_cursor(38, 2);
  if (song.repeat_switch == "Off") {
    write_text(" On ");
    use_normal_colours();
    write_char(glyph::HORIZONTAL);
    song.repeat_switch = "On";
  } else {
    write_text(" Off ");
    song.repeat_switch = "Off";
  }
  use_normal_colours();
  current_command = 2;
  mark_command(3, 2, 2);
}

void save_song(SongRecord& song, SongRecord& saved, int& current_command) {
  int previous = current_command;
  mark_command(static_cast<std::int16_t>(current_command), 4, 2);
  move_cursor(1, 1);
  if (patterns::read_yes_no()) {
    if (song.name.empty()) {
      clear_help_box();
      move_cursor(44, 23);
      write_text("      Enter song name:");
      enter_name(50, 24, song.name);
    }
    library::save_library();
    saved = song;
  }
  use_highlight_colours();
  move_cursor(55, 20);
  write_text(song.name);
  use_normal_colours();
  if (previous == 1) previous = 2;
  mark_command(4, static_cast<std::int16_t>(previous), 2);
  current_command = previous;
}

}  // namespace

void song_editor(library::SongTable& songs, int index, bool& directory_empty, bool& directory_full) {
  SongRecord& song = songs[index];
  draw_song_editor(songs, index);
  SongRecord saved = song;
  if (song.name.empty()) {
    use_pattern(song.modules[1], 1);
    song.modules[1].cycles = 1;
  } else {
    for (ModuleRecord& module : song.modules) {
      if (module.in_use() && module.pattern_number >= 1 && module.pattern_number <= MAX_PATTERNS)
        module.pattern_name = library::pattern_table[module.pattern_number].name;
    }
  }

  SongEditorState state;
  use_normal_colours();
  for (int f = 16; f >= 1; --f) draw_module_field(song, f);
  int field = 1;
  draw_selected(song, field);
  use_inverse_colours();
  move_cursor(8, 21);
  write_text("  F2────────Edit structure     ");
  use_normal_colours();
  move_cursor(1, 1);

  while (!state.exit) {
    state.key_name = read_key_name();
    const KeyName& key = state.key_name;
    if (key == "Esc") state.exit = true;
    if (key == "Up" || key == "Right" || key == "Down" || key == "Left" || key == "End" ||
        key == "Home")
      change_value(song, field, key);
    if (key == "Insert") add_module(song, field);
    if (key == "Delete") delete_module(song, field);
    if (key == "RETURN") next_field(song, field);
    if (key == "F1" && song.modules[1].in_use()) song_playback(song, state);
    if (key == "F2" && state.current_command != 2) {
      mark_command(static_cast<std::int16_t>(state.current_command), 2, 2);
      state.current_command = 2;
    }
    if (key == "F3") toggle_repeat(song, state.current_command);
    if (key == "F4") save_song(song, saved, state.current_command);
    move_cursor(1, 1);
  }

  clear_screen();
  draw_song_directory(directory_empty, directory_full);
  song = saved;
}

}  // namespace songs
