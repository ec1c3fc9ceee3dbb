// The pattern editor: steps, repeat marker, playback and save of one pattern slot.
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

void mark(int previous, int next) {
  mark_command(static_cast<std::int16_t>(previous), static_cast<std::int16_t>(next), PATTERN_PANEL);
}

class Editor {
 public:
  Editor(library::PatternTable& patterns, library::SongTable& songs, int slot)
      : patterns_(patterns), songs_(songs), record_(patterns[slot]), snapshot_(record_) {}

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

  void restore() { record_ = snapshot_; }

 private:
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
    } else if (mode_ == EDIT_STRUCTURE) {
      if (key == keys::UP && instrument_ > 1) {
        select_instrument(instrument_ - 1);
      } else if (key == keys::DOWN && instrument_ < library::INSTRUMENT_COUNT) {
        select_instrument(instrument_ + 1);
      } else if (key == keys::RIGHT && cursor_ < library::STEPS_PER_PATTERN) {
        write_at(c, STEP_CURSOR_ROW, "  ↑");
        ++cursor_;
      } else if (key == keys::LEFT && cursor_ > 1) {
        write_at(c, STEP_CURSOR_ROW, " ");
        write_at(step_column(cursor_ - 1), STEP_CURSOR_ROW, "↑");
        --cursor_;
      } else if (key == keys::RETURN) {
        for (int i = 1; i <= library::INSTRUMENT_COUNT; ++i) write_at(c, instrument_row(i), "┼");
        move_cursor(c, instrument_row(instrument_));
        write_char(glyph::FULL_BLOCK);
        record_.steps[cursor_] = static_cast<std::int16_t>(instrument_);
      }
    } else if (mode_ == SET_REPEAT_MARKER) {
      int marker = record_.repeat_marker;
      if (key == keys::RIGHT && marker < library::STEPS_PER_PATTERN) {
        write_at(repeat_column(marker), REPEAT_ROW, "──┤");
        ++marker;
      } else if (key == keys::LEFT && marker > 1) {
        write_at(repeat_column(marker - 1), REPEAT_ROW, "┤  ");
        --marker;
      } else if (key == keys::HOME) {
        write_at(repeat_column(1), REPEAT_ROW, "┤" + std::string(GRID_RIGHT - repeat_column(1), ' '));
        marker = 1;
      } else if (key == keys::END) {
        move_cursor(GRID_LEFT + 1, REPEAT_ROW);
        for (int col = GRID_LEFT + 1; col < GRID_RIGHT; ++col) write_char(glyph::HORIZONTAL);
        write_char(glyph::LEFT_TEE);
        marker = library::STEPS_PER_PATTERN;
      }
      record_.repeat_marker = static_cast<std::int16_t>(marker);
    }
  }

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
    if (mode_ != SET_REPEAT_MARKER) return;
    mark(SET_REPEAT_MARKER, EDIT_STRUCTURE);
    mode_ = EDIT_STRUCTURE;
  }

  void set_repeat_marker() {
    mark(mode_, SET_REPEAT_MARKER);
    mode_ = SET_REPEAT_MARKER;
  }

  void save() {
    const int previous = mode_;
    mark(mode_, SAVE);
    if (save_on_yes(record_.name, "      Enter pattern name:", patterns_, songs_)) snapshot_ = record_;
    mark(SAVE, previous);
    mode_ = previous;
  }

  // Esc leaves the editor; F1 goes back to the command before, F2 to F4 on to their command.
  void play() {
    switch (play_pattern(record_, mode_)) {
      case playback::StopKey::ESC:
        leave_ = true;
        break;
      case playback::StopKey::F1:
        mark(PLAY, mode_);
        break;
      case playback::StopKey::F2:
        mark(PLAY, EDIT_STRUCTURE);
        edit_structure();
        break;
      case playback::StopKey::F3:
        mark(PLAY, SET_REPEAT_MARKER);
        set_repeat_marker();
        break;
      case playback::StopKey::F4:
        mark(PLAY, SAVE);
        save();
        break;
    }
  }

  library::PatternTable& patterns_;
  library::SongTable& songs_;
  library::PatternRecord& record_;
  library::PatternRecord snapshot_;
  int mode_ = EDIT_STRUCTURE;
  int instrument_ = library::INSTRUMENT_COUNT;
  int cursor_ = 1;
  bool leave_ = false;
};

}  // namespace

void pattern_editor(library::PatternTable& patterns, library::SongTable& songs, int slot, bool& empty, bool& full) {
  draw_pattern_editor(patterns, slot);
  Editor editor(patterns, songs, slot);
  editor.open();
  editor.run();
  clear_screen();
  draw_pattern_directory(patterns, empty, full);
  editor.restore();
}

}  // namespace patterns
