// The song editor's key loop: value keys, field order, adding and deleting modules, repeat, save.
#include "songs/editor.h"

#include "console/console.h"
#include "library/links.h"
#include "playback/stop_key.h"
#include "shell/command_panel.h"
#include "songs/directory.h"
#include "songs/editor_screen.h"
#include "songs/playback.h"

namespace songs {
namespace {

using namespace console;
using namespace shell;
using library::MAX_CYCLES;
using library::MAX_PATTERNS;
using library::ModuleRecord;
using library::MODULES_PER_SONG;
using library::SongRecord;
using playback::StopKey;

void mark(int previous, int next) {
  mark_command(static_cast<std::int16_t>(previous), static_cast<std::int16_t>(next), SONG_PANEL);
}

// Blanks a module key's line, with two cells to spare.
void remove_hint(Place place, const Command& hint) { write_at(place, std::string(command_cells(hint) + 2, ' ')); }

// Named patterns run from slot 1; an empty table still answers 1 so numbers stay in range.
int last_named_pattern(const library::PatternTable& patterns) {
  // Counting stops at the first unnamed slot: with slots 1 to 5 named and 6 empty the answer is 5,
  // whatever follows.
  int p = 0;
  while (p < MAX_PATTERNS && !patterns[p + 1].name.empty()) ++p;
  return p < 1 ? 1 : p;
}

// Edits one song directly in its slot of the song table, keeping a copy of its last saved state
// beside it. The caller runs open(), then run(), then restore(), which drops whatever was not
// saved.
class Editor {
 public:
  // The copy is taken before open() touches the record, so restore() also undoes the first module
  // that open() gives to a new song.
  Editor(library::PatternTable& patterns, library::SongTable& songs, int index)
      : patterns_(patterns), songs_(songs), record_(songs[index]), saved_(record_) {}

  // A new song starts with pattern 1 for one cycle; a named one takes its patterns' names anew.
  void open() {
    if (record_.name.empty()) {
      // Gives the value keys a module to work on, since they ignore a free one.
      library::link_module(record_.modules[1], patterns_, 1);
      record_.modules[1].cycles = 1;
    } else {
      for (ModuleRecord& module : record_.modules) {
        // The range is checked before the number is used as a table index; a module with a number
        // outside it is left as it is.
        if (module.in_use() && module.pattern_number >= 1 && module.pattern_number <= MAX_PATTERNS)
          library::link_module(module, patterns_, module.pattern_number);
      }
    }
    use_normal_colours();
    for (int f = FIELD_COUNT; f >= 1; --f) draw_module_field(record_, f);
    draw_selected();
    use_inverse_colours();
    write_command_line(EDIT_STRUCTURE, SONG_PANEL);
    use_normal_colours();
    park_cursor();
  }

  // Ends when leave_ is set, by Esc here or by play() when Esc stopped the playback.
  void run() {
    while (!leave_) {
      const KeyName key = read_key_name();
      if (key == keys::ESC) {
        leave_ = true;
      } else if (key == keys::UP || key == keys::RIGHT || key == keys::DOWN || key == keys::LEFT || key == keys::END ||
                 key == keys::HOME) {
        change_value(key);
      } else if (key == keys::INSERT) {
        add_module();
      } else if (key == keys::DELETE) {
        delete_module();
      } else if (key == keys::RETURN) {
        next_field();
      } else if (key == keys::F1) {
        // add_module() and delete_module() keep the used modules together at the front, so a free
        // first module means there is nothing to play.
        if (record_.modules[1].in_use()) play();
      } else if (key == keys::F2) {
        edit_structure();
      } else if (key == keys::F3) {
        toggle_repeat();
      } else if (key == keys::F4) {
        save();
      }
      park_cursor();
    }
  }

  // record_ refers to the table's own slot, so unsaved edits would otherwise stay in the table.
  void restore() { record_ = saved_; }

 private:
  void draw_selected() {
    use_inverse_colours();
    draw_module_field(record_, field_);
    use_normal_colours();
  }

  void draw_all_fields() {
    use_normal_colours();
    for (int f = 1; f <= FIELD_COUNT; ++f) draw_module_field(record_, f);
  }

  // Up, Down, End, Home on the current field; a free module changes nothing.
  void change_value(const KeyName& key) {
    ModuleRecord& module = record_.modules[module_of_field(field_)];
    if (!module.in_use()) return;
    const bool up = key == keys::UP || key == keys::RIGHT;
    const bool down = key == keys::DOWN || key == keys::LEFT;
    if (is_cycles_field(field_)) {
      if (up) {
        // Cycles stop at both limits, unlike pattern numbers, which wrap round.
        if (module.cycles >= MAX_CYCLES) return;
        ++module.cycles;
      } else if (down) {
        if (module.cycles <= 1) return;
        --module.cycles;
      } else {
        module.cycles = key == keys::END ? MAX_CYCLES : 1;
      }
    } else {
      int number = module.pattern_number;
      if (up) {
        ++number;
        // The limit is tested first, so no slot past the table is read. With patterns 1 to 5
        // named, Up on 5 reaches the unnamed 6 and goes back to 1.
        if (number > MAX_PATTERNS || patterns_[number].name.empty()) number = 1;
      } else if (down) {
        --number;
        // Down on 1 gives 0 and wraps to the last named pattern.
        if (number < 1 || number > MAX_PATTERNS) number = last_named_pattern(patterns_);
      } else {
        number = key == keys::END ? last_named_pattern(patterns_) : 1;
      }
      library::link_module(module, patterns_, number);
    }
    draw_selected();
  }

  // RETURN: a module's pattern, then its cycles, then the next module's pattern.
  void next_field() {
    // The old field is redrawn in normal colours before field_ moves on, or it would keep its
    // inverse bar.
    use_normal_colours();
    draw_module_field(record_, field_);
    if (is_cycles_field(field_)) {
      // Module m's cycles field is m + MODULES_PER_SONG, so this lands on the pattern field of
      // module m + 1. After the last module that would be the first cycles field, and the
      // selection returns to field 1.
      field_ -= MODULES_PER_SONG - 1;
      if (field_ == MODULES_PER_SONG + 1) field_ = 1;
    } else {
      field_ += MODULES_PER_SONG;
    }
    draw_selected();
  }

  void add_module() {
    // With the last module in use the song is full, and shifting would push that module out.
    if (record_.modules[MODULES_PER_SONG].in_use()) return;
    int m = module_of_field(field_);
    if (record_.modules[m].in_use()) {
      // On a used module the new one is inserted before it. The copying runs from the end
      // backwards, so each module is moved before its place is overwritten.
      for (int k = MODULES_PER_SONG - 1; k >= m; --k) record_.modules[k + 1] = record_.modules[k];
    } else {
      // On a free module the new one goes into the first free place; the check above guarantees
      // that there is one.
      m = 1;
      while (record_.modules[m].in_use()) ++m;
    }
    library::link_module(record_.modules[m], patterns_, 1);
    record_.modules[m].cycles = 1;
    draw_all_fields();
    // Selects the new module's pattern field, even if a cycles field was selected before.
    field_ = m;
    draw_selected();
    write_command(DELETE_MODULE_HINT, DELETE_MODULE);
    if (record_.modules[MODULES_PER_SONG].in_use()) remove_hint(ADD_MODULE_HINT, ADD_MODULE);
  }

  void delete_module() {
    const int m = module_of_field(field_);
    if (!record_.modules[m].in_use()) return;
    // Later modules close the gap, and the last place is then cleared, as it would otherwise
    // remain as a duplicate. field_ stays put and so selects the module that moved up, or a free
    // one.
    for (int k = m + 1; k <= MODULES_PER_SONG; ++k) record_.modules[k - 1] = record_.modules[k];
    record_.modules[MODULES_PER_SONG] = ModuleRecord{};
    draw_all_fields();
    draw_selected();
    write_command(ADD_MODULE_HINT, ADD_MODULE);
    if (!record_.modules[1].in_use()) remove_hint(DELETE_MODULE_HINT, DELETE_MODULE);
  }

  void edit_structure() {
    if (command_ == EDIT_STRUCTURE) return;
    mark(command_, EDIT_STRUCTURE);
    command_ = EDIT_STRUCTURE;
  }

  // The switch flips at once; the panel stays on Edit structure.
  void toggle_repeat() {
    use_inverse_colours();
    move_cursor(REPEAT_SWITCH);
    // Any value other than "Off" counts as on and is switched to "Off".
    if (record_.repeat_switch == "Off") {
      write_text(" On ");
      use_normal_colours();
      // " On " is one cell shorter than " Off ", so the line glyph covers the blank that " Off "
      // left behind.
      write_char(glyph::HORIZONTAL);
      record_.repeat_switch = "On";
    } else {
      write_text(" Off ");
      record_.repeat_switch = "Off";
    }
    use_normal_colours();
    command_ = EDIT_STRUCTURE;
    mark(TOGGLE_REPEAT, EDIT_STRUCTURE);
  }

  void save() {
    // After playback the panel goes back to Edit structure.
    const int previous = command_ == PLAY ? EDIT_STRUCTURE : command_;
    mark(command_, SAVE);
    // The copy moves forward only when save_on_yes() returns true; otherwise restore() still goes
    // back to the state before.
    if (save_on_yes(record_.name, SONG_EDITOR_PANEL.name_prompt, patterns_, songs_)) saved_ = record_;
    mark(SAVE, previous);
    command_ = previous;
  }

  // Every stop but Esc goes on from Play song: F4 to the save question, the others to Edit
  // structure, F3 then toggling the repeat switch.
  void play() {
    const StopKey stop = song_playback(record_, patterns_, command_);
    if (stop == StopKey::ESC) {
      leave_ = true;
      return;
    }
    // save() and edit_structure() read command_: PLAY makes save() return to Edit structure and
    // keeps edit_structure() from leaving early.
    command_ = PLAY;
    if (stop == StopKey::F4) {
      mark(PLAY, SAVE);
      save();
      return;
    }
    mark(PLAY, EDIT_STRUCTURE);
    if (stop == StopKey::F3)
      toggle_repeat();
    else
      edit_structure();
  }

  library::PatternTable& patterns_;
  library::SongTable& songs_;
  // Must stay declared before saved_, which is initialised from it.
  SongRecord& record_;
  SongRecord saved_;
  int command_ = EDIT_STRUCTURE;
  // Fields 1 to MODULES_PER_SONG are the modules' patterns; their cycles follow in the same order.
  int field_ = 1;
  bool leave_ = false;
};

}  // namespace

void song_editor(library::PatternTable& patterns, library::SongTable& songs, int index, bool& directory_empty,
                 bool& directory_full) {
  // Draws the screen first, as open() adds just the module fields and the marked command line.
  draw_song_editor(songs, index);
  Editor editor(patterns, songs, index);
  editor.open();
  editor.run();
  clear_screen();
  draw_song_directory(songs, directory_empty, directory_full);
  editor.restore();
}

}  // namespace songs
