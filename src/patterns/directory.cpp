// The pattern directory: its panel, and what open, rename and delete do to the tables.
#include "patterns/directory.h"

#include <string>
#include <string_view>

#include "console/console.h"
#include "library/links.h"
#include "patterns/editor.h"
#include "shell/directory.h"

namespace patterns {
namespace {

using namespace console;
using shell::command_line;

void draw_panel(bool empty, bool full);

constexpr shell::DirectoryLook LOOK = {
    .title = "                   Directory of Tambix Drum Patterns                  ",
    .label = "Pattern: ",
    .unnamed = "New Pattern         ",
    .rename_question = " Rename pattern?   ",
    .delete_question = " Delete pattern?   ",
    .help = " to select pattern ",
    .draw_panel = draw_panel,
};

// A command line of the lower panel from column 10, its (plain ASCII) words padded up to the help box.
void panel_command(std::string_view label, std::string_view words) {
  write_text("         ");
  const std::string rule = repeat("─", 10 - static_cast<int>(label.size()));
  command_line(label, rule);
  write_text(words);
  write_text(repeat(" ", 41 - 19 - static_cast<int>(words.size())));
}

// Why a delete is refused: under the help box, and in it.
constexpr Place EMPLOYED = {43, 25};
constexpr Place CANCELLED = {44, 23};

constexpr std::string_view BOX_GAP = "                                         ";  // columns 1 to 41

void draw_box_panel(bool full) {
  const std::string top = "┌" + repeat("─", 34) + "┐";
  const std::string bottom = "└" + repeat("─", 34) + "┘";
  write_text("                                             Pattern:\r\n");
  panel_command("F1", "Play/edit pattern");
  if (full) {
    write_text(top + "\r\n");
    panel_command("F2", "Rename");
    write_text("│          DIRECTORY FULL          │\r\n");
  } else {
    write_text("\r\n");
    panel_command("F2", "Rename");
    write_text(top + "\r\n");
  }
  panel_command("F3", "Delete");
  write_text("│");
  shell::write_help_line(LOOK);
  write_text("│\r\n");
  panel_command("Esc", "Previous screen");
  write_text(bottom);
}

void draw_empty_panel() {
  write_text("\r\n");
  panel_command("F1", "Create new pattern");
  write_text("┌" + repeat("─", 34) + "┐\r\n");
  write_text(BOX_GAP);
  write_text("│    No drum patterns on record    │\r\n");
  write_text(BOX_GAP);
  write_text("└" + repeat("─", 34) + "┘\r\n");
  write_text("         ");
  command_line("Esc", "───────Previous screen");
}

void draw_panel(bool empty, bool full) {
  if (empty)
    draw_empty_panel();
  else
    draw_box_panel(full);
}

class PatternDirectory final : public shell::Directory {
 public:
  PatternDirectory(library::PatternTable& patterns, library::SongTable& songs) : Directory(LOOK, patterns, songs) {}

 private:
  const library::Name& name(int slot) const override { return patterns_[slot].name; }

  void edit(int slot, bool& empty, bool& full) override { pattern_editor(patterns_, songs_, slot, empty, full); }

  void rename(int slot, const library::Name& new_name) override {
    library::rename_pattern(patterns_, songs_, slot, new_name);
  }

  // A pattern that a named song uses stays; the refusal shows for two seconds.
  bool refuse_delete(int slot) override {
    if (!library::pattern_employed(songs_, slot)) return false;
    write_at(EMPLOYED, " Pattern employed by song module  ");
    use_highlight_colours();
    write_at(CANCELLED, "      Operation cancelled       ");
    use_normal_colours();
    park_cursor();
    wait_ms(2000);
    write_at(EMPLOYED, "                                  ");
    return true;
  }

  void remove(int slot) override { library::remove_pattern(patterns_, songs_, slot); }
};

}  // namespace

void draw_pattern_directory(const library::PatternTable& patterns, bool& empty, bool& full) {
  shell::draw_directory(LOOK, [&patterns](int slot) -> const library::Name& { return patterns[slot].name; }, empty,
                        full);
}

void pattern_directory(library::PatternTable& patterns, library::SongTable& songs) {
  PatternDirectory(patterns, songs).run();
}

}  // namespace patterns
