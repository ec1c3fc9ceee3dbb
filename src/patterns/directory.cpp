// The pattern directory: its words, and what open, rename and delete do to the tables.
#include "patterns/directory.h"

#include "console/console.h"
#include "library/links.h"
#include "patterns/editor.h"
#include "shell/directory.h"

namespace patterns {
namespace {

using namespace console;

// Supplies the pattern side of a directory screen whose drawing and key loop live in the shell.
// The constant holds the wording and placing, and the class answers the shell's calls by acting on
// the two tables. Renames and removals go through the library's link functions, so the songs
// follow each change, and a pattern in use by a named song is kept.
constexpr shell::DirectoryLook LOOK = {
    .title = "                   Directory of Tambix Drum Patterns                  ",
    .label = "Pattern: ",
    .unnamed = "New Pattern         ",
    .rename_question = " Rename pattern?   ",
    .delete_question = " Delete pattern?   ",
    .help = " to select pattern ",
    .open_words = "Play/edit pattern",
    .create_words = "Create new pattern",
    .nothing_on_record = "No drum patterns on record",
    .box_column = shell::DIRECTORY_BOX_COLUMN,
    .empty_box_row = shell::DIRECTORY_OPEN_ROW,
};

// Why a delete is refused: under the help box, and on its help line.
using shell::DIRECTORY_HELP_LINE;
// Placed relative to the shell's help line, so both messages move with it.
constexpr Place EMPLOYED = {DIRECTORY_HELP_LINE.column, DIRECTORY_HELP_LINE.row + 2};
constexpr Place CANCELLED = {DIRECTORY_HELP_LINE.column + 1, DIRECTORY_HELP_LINE.row};

class PatternDirectory final : public shell::Directory {
 public:
  PatternDirectory(library::PatternTable& patterns, library::SongTable& songs) : Directory(LOOK, patterns, songs) {}

 private:
  const library::Name& name(int slot) const override { return patterns_[slot].name; }

  void edit(int slot, bool& empty, bool& full) override { pattern_editor(patterns_, songs_, slot, empty, full); }

  void rename(int slot, const library::Name& new_name) override {
    // Setting the name directly would leave the old one in the modules, and a later removal finds
    // their patterns by that name.
    library::rename_pattern(patterns_, songs_, slot, new_name);
  }

  // A pattern that a named song uses stays; the refusal shows for two seconds.
  bool refuse_delete(int slot) override {
    // Tested before anything is written, so a pattern that may go leaves the screen untouched.
    if (!library::pattern_employed(songs_, slot)) return false;
    write_at(EMPLOYED, " Pattern employed by song module  ");
    use_highlight_colours();
    write_at(CANCELLED, "      Operation cancelled       ");
    use_normal_colours();
    park_cursor();
    wait_ms(2000);
    // Erases only the message under the box; the one on the help line is still there on return.
    write_at(EMPLOYED, "                                  ");
    return true;
  }

  // Later patterns move up, so afterwards the same slot number stands for the next pattern.
  void remove(int slot) override { library::remove_pattern(patterns_, songs_, slot); }
};

}  // namespace

void draw_pattern_directory(const library::PatternTable& patterns, bool& directory_empty, bool& directory_full) {
  // The stated return type hands on a reference to the name in the table; a deduced one would make
  // a copy.
  shell::draw_directory(LOOK, [&patterns](int slot) -> const library::Name& { return patterns[slot].name; },
                        directory_empty, directory_full);
}

void pattern_directory(library::PatternTable& patterns, library::SongTable& songs) {
  PatternDirectory(patterns, songs).run();
}

}  // namespace patterns
