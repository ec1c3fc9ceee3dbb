// The pattern editor's key loop: the steps, the repeat marker, playback and save of one pattern.
#include "patterns/editor.h"

#include "console/console.h"
#include "patterns/directory.h"
#include "patterns/editor_screen.h"
#include "patterns/playback.h"
#include "shell/command_panel.h"

namespace patterns {
namespace {

using namespace console;
using namespace shell;
using playback::StopKey;

void mark(int previous, int next) {
  mark_command(static_cast<std::int16_t>(previous), static_cast<std::int16_t>(next), PATTERN_PANEL);
}

// Edits the table's own record in place through record_, while saved_ keeps the copy to go back
// to. command_ decides what the arrow keys and Return act on; cursor_ and instrument_ mirror what
// the screen shows, so each change to them goes with a repaint.
class Editor {
 public:
  Editor(library::PatternTable& patterns, library::SongTable& songs, int index)
      : patterns_(patterns), songs_(songs), record_(patterns[index]), saved_(record_) {}

  // Adds to the drawn screen what matches the starting state: the structure command in the command
  // line and the label of instrument 10 in inverse colours.
  void open() {
    use_inverse_colours();
    write_command_line(EDIT_STRUCTURE, PATTERN_PANEL);
    move_cursor(instrument_label(instrument_));
    write_text(library::instrument_names[instrument_]);
    use_normal_colours();
    park_cursor();
  }

  void run() {
    while (!leave_) {
      const KeyName key = read_key_name();
      act(key);
      park_cursor();
    }
  }

  // Puts back the whole record, including a tempo changed during playback, not just the steps.
  void restore() { record_ = saved_; }

 private:
  // Esc and F1 to F4 work under either command; the other keys mean something only to the current
  // one. command_ only ever holds EDIT_STRUCTURE or SET_REPEAT_MARKER, since play and save are
  // passing states that are marked but not stored there.
  void act(const KeyName& key) {
    const int c = step_column(cursor_);
    if (key == keys::ESC) {
      leave_ = true;
    } else if (key == keys::F1) {
      play();
    } else if (key == keys::F2) {
      edit_structure();
    } else if (key == keys::F3) {
      set_repeat_marker();
    } else if (key == keys::F4) {
      save();
    } else if (command_ == EDIT_STRUCTURE) {
      if (key == keys::UP && instrument_ > 1) {
        select_instrument(instrument_ - 1);
      } else if (key == keys::DOWN && instrument_ < library::INSTRUMENT_COUNT) {
        select_instrument(instrument_ + 1);
      } else if (key == keys::RIGHT && cursor_ < library::STEPS_PER_PATTERN) {
        // Steps lie two columns apart, so two blanks wipe the old arrow and the third character is
        // the new one: from step 1 the arrow goes from column 13 to column 15.
        write_at(c, STEP_CURSOR_ROW, "  ↑");
        ++cursor_;
      } else if (key == keys::LEFT && cursor_ > 1) {
        write_at(c, STEP_CURSOR_ROW, " ");
        write_at(step_column(cursor_ - 1), STEP_CURSOR_ROW, "↑");
        --cursor_;
      } else if (key == keys::RETURN) {
        // A step holds one instrument, so the whole column goes back to bare grid before the new
        // block is drawn; this also erases the block of the instrument it replaces.
        for (int i = 1; i <= library::INSTRUMENT_COUNT; ++i) write_at(c, instrument_row(i), "┼");
        move_cursor(c, instrument_row(instrument_));
        write_char(glyph::FULL_BLOCK);
        record_.steps[cursor_] = static_cast<std::int16_t>(instrument_);
      }
    } else if (command_ == SET_REPEAT_MARKER) {
      int marker = record_.repeat_marker;
      if (key == keys::RIGHT && marker < library::STEPS_PER_PATTERN) {
        // Starts on the old "┤" and turns it into line: from marker 4 it writes columns 21 to 23,
        // and 23 is repeat_column(5).
        write_at(repeat_column(marker), REPEAT_ROW, "──┤");
        ++marker;
      } else if (key == keys::LEFT && marker > 1) {
        // The reverse: the new end goes two columns to the left, and the two blanks wipe the line
        // piece and the old "┤".
        write_at(repeat_column(marker - 1), REPEAT_ROW, "┤  ");
        --marker;
      } else if (key == keys::HOME) {
        // The blanks clear columns 16 to 77, enough to remove a marker standing at step 32.
        write_at(repeat_column(1), REPEAT_ROW, "┤" + std::string(GRID_RIGHT - repeat_column(1), ' '));
        marker = 1;
      } else if (key == keys::END) {
        // Fills columns 12 to 76 with line; the "┤" then lands in column 77, which is
        // repeat_column(32).
        move_cursor(GRID_LEFT + 1, REPEAT_ROW);
        for (int col = GRID_LEFT + 1; col < GRID_RIGHT; ++col) write_char(glyph::HORIZONTAL);
        write_char(glyph::LEFT_TEE);
        marker = library::STEPS_PER_PATTERN;
      }
      record_.repeat_marker = static_cast<std::int16_t>(marker);
    }
  }

  // The old label must be repainted before instrument_ changes, as both its place and its text are
  // looked up through it.
  void select_instrument(int next) {
    use_normal_colours();
    move_cursor(instrument_label(instrument_));
    write_text(library::instrument_names[instrument_]);
    instrument_ = next;
    use_inverse_colours();
    move_cursor(instrument_label(instrument_));
    write_text(library::instrument_names[instrument_]);
    use_normal_colours();
  }

  void edit_structure() {
    // F2 while the structure is already being edited changes nothing.
    if (command_ != SET_REPEAT_MARKER) return;
    mark(SET_REPEAT_MARKER, EDIT_STRUCTURE);
    command_ = EDIT_STRUCTURE;
  }

  void set_repeat_marker() {
    mark(command_, SET_REPEAT_MARKER);
    command_ = SET_REPEAT_MARKER;
  }

  void save() {
    const int previous = command_;
    mark(command_, SAVE);
    // Unless save_on_yes returns true, saved_ stays at the older copy and leaving the editor goes
    // back to that. The mark returns to the previous command in both cases.
    if (save_on_yes(record_.name, PATTERN_EDITOR_PANEL.name_prompt, patterns_, songs_)) saved_ = record_;
    mark(SAVE, previous);
    command_ = previous;
  }

  // Esc leaves the editor; F1 goes back to the command before, F2 to F4 on to their command.
  void play() {
    // play_pattern has moved the mark to PLAY but leaves command_ alone. So each case that stays
    // in the editor first moves the mark off PLAY, and F1 can return to command_ as it was; after
    // F4, save() ends on that same command.
    switch (play_pattern(record_, command_)) {
      case StopKey::ESC:
        leave_ = true;
        break;
      case StopKey::F1:
        mark(PLAY, command_);
        break;
      case StopKey::F2:
        mark(PLAY, EDIT_STRUCTURE);
        edit_structure();
        break;
      case StopKey::F3:
        mark(PLAY, SET_REPEAT_MARKER);
        set_repeat_marker();
        break;
      case StopKey::F4:
        mark(PLAY, SAVE);
        save();
        break;
    }
  }

  library::PatternTable& patterns_;
  library::SongTable& songs_;
  // Must stay declared before saved_, whose initialiser copies the record through this reference.
  library::PatternRecord& record_;
  library::PatternRecord saved_;
  int command_ = EDIT_STRUCTURE;
  int instrument_ = library::INSTRUMENT_COUNT;
  int cursor_ = 1;
  bool leave_ = false;
};

}  // namespace

void pattern_editor(library::PatternTable& patterns, library::SongTable& songs, int index, bool& directory_empty,
                    bool& directory_full) {
  draw_pattern_editor(patterns, index);
  // Made before any key is handled, so that its saved copy is the record as it was on entry.
  Editor editor(patterns, songs, index);
  editor.open();
  editor.run();
  clear_screen();
  draw_pattern_directory(patterns, directory_empty, directory_full);
  editor.restore();
}

}  // namespace patterns
