// The directory screen of patterns and of songs: 48 slots in three columns, the selection bar, the
// key loop, and rename and delete with their questions, shared by both directories.
#pragma once

#include <functional>
#include <string_view>

#include "console/console.h"
#include "library/records.h"
#include "shell/panel.h"

namespace shell {

// Both directories hold as many slots.
inline constexpr int DIRECTORY_SLOTS = library::MAX_PATTERNS;
static_assert(library::MAX_SONGS == DIRECTORY_SLOTS);
inline constexpr int SLOTS_PER_COLUMN = 16;

// The first cell of slot's grid cell (where its leading blank goes): three columns of sixteen.
constexpr console::Place directory_cell(int slot) {
  return {6 + 23 * ((slot - 1) / SLOTS_PER_COLUMN), 3 + (slot - 1) % SLOTS_PER_COLUMN};
}
// The directories' help line in their help box, where the questions are asked too.
inline constexpr console::Place DIRECTORY_HELP_LINE = {43, 23};
// The lower panel's box begins in this column, and its command lines in this row (F1's; F2, F3
// and Esc below).
inline constexpr int DIRECTORY_BOX_COLUMN = 42;
inline constexpr int DIRECTORY_OPEN_ROW = 21;

// What differs between the two directories' screens. The lower panel (rows 20 to 24) is drawn
// from these words for both: an empty directory's, a full one's, or the panel of any other.
struct DirectoryLook {
  std::string_view title;            // the title bar, 70 cells
  std::string_view label;            // shown before the selected name, ending at NAME_FIELD
  std::string_view unnamed;          // the selected name of an unnamed slot, 20 cells
  std::string_view rename_question;  // 19 cells each
  std::string_view delete_question;
  std::string_view help;             // the help line after "arrow keys"
  std::string_view open_words;       // F1's command, and in an empty directory:
  std::string_view create_words;
  std::string_view nothing_on_record;  // the message in its box
  int box_column;                      // of the box in the panel that is neither empty nor full
  int empty_box_row;                   // the top of the empty panel's box
};

// The name in a slot (1..48).
using SlotName = std::function<const library::Name&(int slot)>;

// Puts the cursor on the first column of slot's cell.
void place_directory_cell(int slot);
// Clears the screen, draws the directory and reports whether it is empty and whether it is full.
void draw_directory(const DirectoryLook& look, const SlotName& name, bool& empty, bool& full);

// One directory's key loop: what it lists and what its commands do to the tables.
class Directory {
 public:
  Directory(const DirectoryLook& look, library::PatternTable& patterns, library::SongTable& songs)
      : patterns_(patterns), songs_(songs), look_(look) {}
  virtual ~Directory() = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Draws the directory and runs its key loop until Esc.
  void run();

 protected:
  library::PatternTable& patterns_;
  library::SongTable& songs_;

 private:
  virtual const library::Name& name(int slot) const = 0;
  // Opens the slot's editor, which draws the directory again and refreshes empty and full.
  virtual void edit(int slot, bool& empty, bool& full) = 0;
  virtual void rename(int slot, const library::Name& new_name) = 0;
  // Shows why the slot may not be deleted, if it may not.
  virtual bool refuse_delete(int /*slot*/) { return false; }
  // Deletes the slot; the later ones move up.
  virtual void remove(int slot) = 0;

  // Both tables as they stood before a change, to put back when it cannot be saved.
  struct Tables {
    library::PatternTable patterns;
    library::SongTable songs;
  };

  bool named(int slot) const { return !name(slot).empty(); }
  void draw(bool& empty, bool& full);
  void write_name(int slot);
  void write_cell(int slot);
  void highlight(int slot);
  void unhighlight(int slot);
  void ask(int row, std::string_view line, std::string_view question, std::string_view no);
  void restore_command_line(int row, std::string_view key, std::string_view line);
  void redraw_cells_from(int slot);
  void put_back(const Tables& before);
  void rename_selected(int selected);
  void delete_selected(int& selected, bool& empty, bool& full);

  const DirectoryLook& look_;
};

}  // namespace shell
