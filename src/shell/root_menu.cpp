// Start-up, the title screen with its logo, and the root menu's key loop.
#include "shell/root_menu.h"

#include <string>
#include <string_view>

#include "console/console.h"
#include "library/data_file.h"
#include "library/load/load.h"
#include "platform/machine/machine.h"
#include "shell/panel.h"
#include "base/version.h"

namespace shell {

using namespace console;
namespace {

// "Tambix" in hollow double-line letters, "Tam" above and "bix" below, "b" tucked under the T's arm.
// The bands run behind the letters on rows 4-6 and 13-14 through every cell that is not part of
// a letter; the half blocks of rows 4 and 14 are placed separately, in highlight colours.
// Trailing blanks are left out; each row is padded to 79 cells when it is written.
constexpr std::string_view LOGO[16] = {
    "      ╔════════════════════╗",
    "      ║                    ║",
    "      ╚═══════╗    ╔═══════╝ ╔════════════╗          ╔══════════════════╗",
    "▄▄▄▄▄▄▄▄▄▄▄▄▄▄║    ║▄▄▄▄▄▄▄▄▄║            ║▄▄▄▄▄▄▄▄▄▄║                  ║▄▄▄▄▄▄",
    "▄▄▄▄▄▄▄▄▄▄▄▄▄▄║    ║▄▄▄▄▄▄▄▄▄║    ╔══╗    ║▄▄▄▄▄▄▄▄▄▄║    ╔═╗    ╔═╗    ║▄▄▄▄▄▄",
    "██████████████║    ║█████████║    ║██║    ║███╔════╗█║    ║█║    ║█║    ║██████",
    "              ║    ║         ║    ╚══╝    ╚═╗ ║    ║ ║    ║ ║    ║ ║    ║",
    "              ║    ║ ╔════╗  ║              ║ ╚════╝ ║    ║ ║    ║ ║    ║",
    "              ╚════╝ ║    ║  ╚══════════════╝        ╚════╝ ╚════╝ ╚════╝",
    "                     ║    ╚═══════════╗       ╔════╗ ╔════╗      ╔════╗",
    "                     ║                ║       ║    ║ ║    ╚═╗  ╔═╝    ║",
    "                     ║    ╔══════╗    ║       ║    ║ ╚═╗    ╚══╝    ╔═╝",
    "█████████████████████║    ║██████║    ║███████║    ║███║            ║██████████",
    "▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄║    ╚══════╝    ║▄▄▄▄▄▄▄║    ║▄╔═╝    ╔══╗    ╚═╗▄▄▄▄▄▄▄▄",
    "                     ║                ║       ║    ║ ║    ╔═╝  ╚═╗    ║",
    "                     ╚════════════════╝       ╚════╝ ╚════╝      ╚════╝",
};
constexpr int THIN_BAND_ROWS[] = {4, 14};
constexpr std::string_view HALF_BLOCK = "▄";

// The menu's bar, and the rows of its entries (their key labels in COMMAND_KEY_COLUMN).
constexpr int MENU_BAR_ROW = 18;
constexpr int F1_ROW = 20, F2_ROW = 21, ESC_ROW = 22;
// Columns 1 to 44 of rows 20 to 23: the F1 and Esc entries without their key labels.
constexpr std::string_view MENU_ENTRIES[] = {
    "           ────────Play/edit drum patterns  ",
    "                                            ",
    "            ───────Exit                     ",
    "                                            ",
};
constexpr std::string_view MENU_BLANK = "                                            ";

constexpr std::size_t BOX_WIDTH = 30;  // cells inside the title box's frame

// Rows 20 to 23 of the title box: the version line, then the credits.
std::string box_line(int i) {
  constexpr std::string_view CREDITS[] = {
      "  Ten drums, one square wave  ",
      "   48 patterns and 48 songs   ",
      "  Written for the PC speaker  ",
  };
  if (i > 0) return std::string(CREDITS[i - 1]);
  std::string line = " Version " + std::string(base::VERSION) + " - December 2026";
  line.resize(BOX_WIDTH, ' ');
  return line;
}

// The UTF-8 bytes of each cell of a line, by column from 1.
template <typename Visit>
void for_each_cell(std::string_view line, Visit visit) {
  int column = 1;
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t length = 1;
    while (i + length < line.size() && (static_cast<unsigned char>(line[i + length]) & 0xC0) == 0x80)
      ++length;
    visit(column, line.substr(i, length));
    i += length;
    ++column;
  }
}

// A logo row as written in the prepared lines, 79 cells: the thin bands' half blocks left blank.
std::string prepared_logo_row(int row) {
  const bool thin_band = row == THIN_BAND_ROWS[0] || row == THIN_BAND_ROWS[1];
  std::string line;
  int cells = 0;
  for_each_cell(LOGO[row - 1], [&](int column, std::string_view cell) {
    line += thin_band && cell == HALF_BLOCK ? std::string_view(" ") : cell;
    cells = column;
  });
  line.append(static_cast<std::size_t>(79 - cells), ' ');
  return line;
}

// What the screen says of the sound, below the Esc entry in cells the title screen leaves blank:
// while the sound is missing, and once it is back, until the next key.
constexpr console::Place SOUND_PLACE = {COMMAND_KEY_COLUMN, 24};
constexpr std::size_t SOUND_CELLS = 35;  // up to column 44, left of the title box

class SoundNotice {
 public:
  // After the title screen is drawn, and whenever the sound's state changes while it waits.
  void draw() {
    const platform::SoundLine& line = platform::machine().sound.line();
    if (line.missing) shown_ = true;
    if (shown_) write(line.text);
  }
  // A key: a line that says the sound is back has been seen.
  void key() {
    if (!shown_ || platform::machine().sound.line().missing) return;
    shown_ = false;
    write("");
  }

 private:
  static void write(std::string_view text) {
    std::string cells(text.substr(0, SOUND_CELLS));
    cells.resize(SOUND_CELLS, ' ');
    move_cursor(SOUND_PLACE.column, SOUND_PLACE.row);
    write_text(cells);
    park_cursor();
  }
  bool shown_ = false;
};

// The title screen waiting for a key, its sound line kept up to date meanwhile (a break or the
// end of the program may come from inside the wait).
KeyName read_menu_key(SoundNotice& notice) {
  struct Watching {
    explicit Watching(SoundNotice& n) { platform::machine().sound.watch([&n] { n.draw(); }); }
    ~Watching() { platform::machine().sound.watch(nullptr); }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
  };
  KeyName key;
  {
    const Watching watching(notice);
    key = read_key_name();
  }
  notice.key();
  return key;
}

}  // namespace

void show_root_menu(const library::PatternTable& patterns) {
  clear_screen();
  use_normal_colours();

  for (int row = 1; row <= 16; ++row) {
    write_text(prepared_logo_row(row));
    write_text("\r\n");
  }
  write_text(MENU_BLANK);
  write_text("┌──────────────────────────────┐   \r\n");
  write_text(MENU_BLANK);
  write_text("│            Tambix            │███\r\n");
  write_text(MENU_BLANK);
  write_text("│ Cheap ");
  use_highlight_colours();
  write_text("drum machine");
  use_normal_colours();
  write_text(" simulator │   \r\n");
  for (int i = 0; i < 4; ++i) {
    write_text(MENU_ENTRIES[i]);
    write_text("│");
    write_text(box_line(i));
    write_text("│   \r\n");
  }
  write_text(MENU_BLANK);
  write_text("└──────────────────────────────┘   ");  // no line break: the screen must not scroll

  use_highlight_colours();
  if (!patterns[1].name.empty()) {
    move_cursor(COMMAND_KEY_COLUMN, F2_ROW);
    write_text("F2");
    use_normal_colours();
    write_text("────────Play/edit songs");
    use_highlight_colours();
  }
  for (int row : THIN_BAND_ROWS) {
    for_each_cell(LOGO[row - 1], [&](int column, std::string_view cell) {
      if (cell != HALF_BLOCK) return;
      move_cursor(column, row);
      write_char(glyph::LOWER_HALF);
    });
  }
  move_cursor(COMMAND_KEY_COLUMN, F1_ROW);
  write_text("F1");
  move_cursor(COMMAND_KEY_COLUMN, ESC_ROW);
  write_text("Esc");
  use_inverse_colours();
  move_cursor(1, MENU_BAR_ROW);
  write_text("                   Root Menu                ");
  use_normal_colours();
}

void run_root_menu(library::PatternTable& patterns, library::SongTable& songs, const MenuScreens& screens) {
  clear_screen();
  library::load_library(patterns, songs);
  SoundNotice notice;
  show_root_menu(patterns);
  notice.draw();
  park_cursor();
  for (;;) {
    const KeyName key = read_menu_key(notice);
    if (key == keys::ESC) break;
    MenuScreen screen = nullptr;
    if (key == keys::F1) screen = screens.pattern_directory;
    if (key == keys::F2 && !patterns[1].name.empty()) screen = screens.song_directory;
    if (!screen) continue;
    screen(patterns, songs);
    show_root_menu(patterns);
    notice.draw();
    park_cursor();
  }
  clear_screen();
}

}  // namespace shell
