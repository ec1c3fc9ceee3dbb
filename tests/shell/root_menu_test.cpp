// The title screen, its logo and bands, and the root menu's key loop.
#include "shell/root_menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "library/data_file.h"
#include "support/test_machine.h"

namespace {

std::string blanks(int n) { return std::string(n, ' '); }

const std::string LEFT_BLANK = blanks(44);

// Rows 17 to 24, all 80 cells, without the F2 entry.
const std::vector<std::string> MENU_ROWS = {
    LEFT_BLANK + "┌──────────────────────────────┐    ",
    "                   Root Menu                │            Tambix            │███ ",
    LEFT_BLANK + "│ Cheap drum machine simulator │    ",
    "         F1────────Play/edit drum patterns  │ Version 1.0 - December 2026  │    ",
    LEFT_BLANK + "│  Ten drums, one square wave  │    ",
    "         Esc───────Exit                     │   48 patterns and 48 songs   │    ",
    LEFT_BLANK + "│  Written for the PC speaker  │    ",
    LEFT_BLANK + "└──────────────────────────────┘    ",
};
const std::string N44 = std::string(44, 'N');
const std::vector<std::string> MENU_ATTRS = {
    std::string(80, 'N'),
    std::string(44, 'I') + std::string(36, 'N'),
    std::string(52, 'N') + std::string(12, 'H') + std::string(16, 'N'),
    std::string(9, 'N') + "HH" + std::string(69, 'N'),
    std::string(80, 'N'),
    std::string(9, 'N') + "HHH" + std::string(68, 'N'),
    std::string(80, 'N'),
    std::string(80, 'N'),
};

const std::string F2_ROW = "         F2────────Play/edit songs          │  Ten drums, one square wave  │    ";
const std::string F2_ATTRS = std::string(9, 'N') + "HH" + std::string(69, 'N');

void name_first_pattern() { library::pattern_table[1].name = std::string_view("Bossa nova          "); }

// Every cell on the screen, text and attributes, for comparing whole screens.
std::string whole_screen(const test::TestMachine& t) {
  std::string out = t.dump();
  for (int r = 1; r <= 25; ++r) out.append("\n").append(t.attrs(r));
  return out;
}

TEST(TitleScreen, MenuRowsWithAndWithoutTheSongEntry) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "pattern slot 1 named" : "no patterns");
    test::TestMachine t;
    if (named) name_first_pattern();
    console::set_background_colour(4);  // the screen is cleared in the colours in force
    shell::show_root_menu(library::pattern_table);
    for (int r = 17; r <= 24; ++r) {
      const bool f2_row = named && r == 21;
      EXPECT_EQ(t.row(r), f2_row ? F2_ROW : MENU_ROWS[r - 17]) << "row " << r;
      EXPECT_EQ(t.attrs(r).substr(0, 79), (f2_row ? F2_ATTRS : MENU_ATTRS[r - 17]).substr(0, 79)) << "row " << r;
    }
    // Column 80 and row 25 are never written: they keep the colours the screen was cleared in.
    EXPECT_EQ(t.row(25), blanks(80));
    for (int r = 1; r <= 25; ++r) {
      EXPECT_EQ(t.text(80, r, 1), " ") << "row " << r;
      EXPECT_EQ(t.screen().cell(80, r).attribute.background, 4) << "row " << r;
      if (r < 25) {
        EXPECT_EQ(t.screen().cell(79, r).attribute.background, 0) << "row " << r;
      }
    }
    EXPECT_EQ(t.screen().scroll_count(), 0);
    EXPECT_EQ(t.screen().colours(), (platform::Attribute{7, 0, false}));
  }
}

// The logo's cells, classified from the outlines alone: a blank cell reached from the outside by
// crossing an odd number of outline walls lies inside a stroke.
class LogoShape {
 public:
  explicit LogoShape(const test::TestMachine& t) {
    for (int r = 1; r <= 16; ++r)
      for (int c = 1; c <= 79; ++c) {
        const std::string g = t.text(c, r, 1);
        outline_[r][c] = std::string_view("═║╔╗╚╝╠╣╦╩╬").find(g) != std::string_view::npos;
        text_[r][c] = g;
      }
    // Regions of non-outline cells, four-connected.
    int regions = 0;
    for (int r = 1; r <= 16; ++r)
      for (int c = 1; c <= 79; ++c)
        if (!outline_[r][c] && region_[r][c] == 0) flood(c, r, ++regions);
    // Walls: a vertical line separates its left and right cells, a horizontal one those above
    // and below. Regions on the two sides of a wall differ in depth by one.
    std::multimap<int, int> across;
    for (int r = 1; r <= 16; ++r)
      for (int c = 1; c <= 79; ++c) {
        if (!outline_[r][c]) continue;
        if (text_[r][c] == "║") link(across, c - 1, r, c + 1, r);
        if (text_[r][c] == "═") link(across, c, r - 1, c, r + 1);
      }
    depth_.assign(regions + 1, -1);
    std::vector<int> queue = {region_[1][1]};
    depth_[region_[1][1]] = 0;
    for (std::size_t i = 0; i < queue.size(); ++i) {
      auto [from, to] = across.equal_range(queue[i]);
      for (auto it = from; it != to; ++it) {
        if (depth_[it->second] < 0) {
          depth_[it->second] = depth_[queue[i]] + 1;
          queue.push_back(it->second);
        } else if ((depth_[it->second] + depth_[queue[i]]) % 2 == 0) {
          consistent_ = false;
        }
      }
    }
  }

  bool consistent() const { return consistent_; }
  bool outline(int c, int r) const { return outline_[r][c]; }
  bool in_stroke(int c, int r) const { return !outline_[r][c] && depth_[region_[r][c]] % 2 == 1; }
  bool part_of_letter(int c, int r) const { return outline(c, r) || in_stroke(c, r); }
  const std::string& glyph(int c, int r) const { return text_[r][c]; }

 private:
  void flood(int c, int r, int id) {
    std::vector<std::pair<int, int>> stack = {{c, r}};
    while (!stack.empty()) {
      auto [x, y] = stack.back();
      stack.pop_back();
      if (x < 1 || x > 79 || y < 1 || y > 16 || outline_[y][x] || region_[y][x] != 0) continue;
      region_[y][x] = id;
      stack.insert(stack.end(), {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}});
    }
  }
  void link(std::multimap<int, int>& across, int c1, int r1, int c2, int r2) {
    if (c1 < 1 || c2 > 79 || r1 < 1 || r2 > 16 || outline_[r1][c1] || outline_[r2][c2]) return;
    across.emplace(region_[r1][c1], region_[r2][c2]);
    across.emplace(region_[r2][c2], region_[r1][c1]);
  }

  bool outline_[17][80] = {};
  int region_[17][80] = {};
  std::string text_[17][80];
  std::vector<int> depth_;
  bool consistent_ = true;
};

TEST(TitleScreen, BandsRunBehindTheLettersThroughEveryOtherCell) {
  test::TestMachine t;
  shell::show_root_menu(library::pattern_table);
  const LogoShape logo(t);
  ASSERT_TRUE(logo.consistent()) << t.dump();

  const std::map<int, std::pair<std::string, char>> bands = {
      {4, {"▄", 'H'}}, {5, {"▄", 'N'}}, {6, {"█", 'N'}}, {13, {"█", 'N'}}, {14, {"▄", 'H'}}};
  int stroke_cells = 0;
  for (int r = 1; r <= 16; ++r) {
    const std::string attrs = t.attrs(r);
    for (int c = 1; c <= 79; ++c) {
      SCOPED_TRACE(testing::Message() << "cell (" << c << ", " << r << ")");
      const auto band = bands.find(r);
      if (logo.part_of_letter(c, r)) {
        if (!logo.outline(c, r)) {
          EXPECT_EQ(logo.glyph(c, r), " ");
          ++stroke_cells;
        }
        EXPECT_EQ(attrs[c - 1], 'N');
      } else if (band != bands.end()) {
        EXPECT_EQ(logo.glyph(c, r), band->second.first);
        EXPECT_EQ(attrs[c - 1], band->second.second);
      } else {
        EXPECT_EQ(logo.glyph(c, r), " ");
      }
    }
  }
  EXPECT_GT(stroke_cells, 200) << "the letters are hollow strokes, not bare lines";
}

TEST(TitleScreen, VerticalStrokesAreFourCellsWide) {
  test::TestMachine t;
  shell::show_root_menu(library::pattern_table);
  const LogoShape logo(t);
  // A run of stroke cells between two vertical lines, with an outline or the screen's bound
  // neither above nor below the whole run, is a vertical stroke's cross-section.
  int sections = 0;
  for (int r = 1; r <= 16; ++r) {
    int c = 1;
    while (c <= 79) {
      if (!logo.in_stroke(c, r)) {
        ++c;
        continue;
      }
      int end = c;
      while (end + 1 <= 79 && logo.in_stroke(end + 1, r)) ++end;
      const bool walled = logo.glyph(c - 1, r) == "║" && end + 1 <= 79 && logo.glyph(end + 1, r) == "║";
      bool open_above = true, open_below = true;
      for (int x = c; x <= end; ++x) {
        open_above = open_above && r > 1 && logo.in_stroke(x, r - 1);
        open_below = open_below && r < 16 && logo.in_stroke(x, r + 1);
      }
      if (walled && open_above && open_below) {
        EXPECT_EQ(end - c + 1, 4) << "row " << r << " from " << c;
        ++sections;
      }
      c = end + 1;
    }
  }
  // 17 cross-sections in all, one per stroke and row: without them the check above would pass unseen.
  EXPECT_EQ(sections, 17);
}

// The directories the loop opens, as stand-ins that record their visits and draw a mark.
struct Visits {
  int patterns = 0;
  int songs = 0;
  bool name_pattern = false;
};
Visits visits;

void fake_pattern_directory(library::PatternTable&, library::SongTable&) {
  ++visits.patterns;
  if (visits.name_pattern) name_first_pattern();
  console::clear_screen();
  console::write_text(std::string_view("pattern directory"));
}

void fake_song_directory(library::PatternTable&, library::SongTable&) {
  ++visits.songs;
  console::clear_screen();
  console::write_text(std::string_view("song directory"));
}

class RootMenu : public ::testing::Test {
 protected:
  void SetUp() override { visits = {}; }

  // Runs the loop; true when it ended by itself, false when it was still waiting for a key.
  bool run() {
    try {
      shell::run_root_menu(library::pattern_table, library::song_table, {fake_pattern_directory, fake_song_directory});
      return true;
    } catch (const test::KeysExhausted&) {
      return false;
    }
  }

  // The screen as the loop left it is the title screen, drawn afresh, with the cursor at (1, 1).
  void expect_title_screen() {
    EXPECT_EQ(t.screen().cursor_column(), 1);
    EXPECT_EQ(t.screen().cursor_row(), 1);
    const std::string left = whole_screen(t);
    shell::show_root_menu(library::pattern_table);
    EXPECT_TRUE(left == whole_screen(t)) << left;
  }

  test::TestMachine t;
};

TEST_F(RootMenu, StartsOnTheTitleScreenWithTheCursorTopLeft) {
  EXPECT_FALSE(run());
  EXPECT_TRUE(std::filesystem::exists(library::DATA_FILE_NAME)) << "start-up creates the library";
  EXPECT_EQ(t.text(1, 18, 44), "                   Root Menu                ");
  EXPECT_EQ(t.screen().cursor_column(), 1);
  EXPECT_EQ(t.screen().cursor_row(), 1);
  EXPECT_EQ(t.screen().scroll_count(), 0);
}

TEST_F(RootMenu, IgnoredKeysLeaveTheScreenUntouched) {
  EXPECT_FALSE(run());
  const std::uint64_t drawn = t.screen().generation();
  const std::string before = whole_screen(t);
  // The same start-up again, now followed by keys the menu ignores. F2 counts as a menu key but
  // opens nothing while no pattern exists, and draws nothing either.
  test::TestMachine fresh;
  for (const char* key : {"F2", "F3", "F4", "F5", "RETURN", "Up", "Insert", "a", "1", "Space", "Backspace", "F2"})
    fresh.press(key);
  EXPECT_FALSE(run());
  EXPECT_EQ(fresh.keyboard.remaining(), 0u);
  EXPECT_EQ(fresh.screen().generation(), drawn) << "a key made the menu write to the screen";
  EXPECT_TRUE(whole_screen(fresh) == before);
  EXPECT_EQ(fresh.row(21), MENU_ROWS[4]);
  EXPECT_EQ(visits.patterns + visits.songs, 0);
}

TEST_F(RootMenu, F1OpensThePatternDirectoryAndRedrawsOnReturn) {
  visits.name_pattern = true;  // the first pattern gets its name inside the directory
  t.press("F1");
  EXPECT_FALSE(run());
  EXPECT_EQ(visits.patterns, 1);
  EXPECT_EQ(t.row(21), F2_ROW);
  expect_title_screen();
}

TEST_F(RootMenu, F2WithANamedPatternOpensTheSongDirectory) {
  library::PatternRecord first;
  first.name = std::string_view("Bossa nova          ");
  library::pattern_table[1] = first;
  EXPECT_TRUE(library::save_library(library::pattern_table, library::song_table));
  t.press({"F2", "F2"});
  EXPECT_FALSE(run());
  EXPECT_EQ(visits.songs, 2);
  expect_title_screen();
}

TEST_F(RootMenu, EscClearsTheScreenAndSavesNothing) {
  name_first_pattern();
  EXPECT_TRUE(library::save_library(library::pattern_table, library::song_table));
  const auto read_file = [] {
    std::ifstream in(library::DATA_FILE_NAME, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  const std::string saved = read_file();
  library::pattern_table[2].name = std::string_view("Unsaved             ");
  t.press({"Up", "Esc", "F1"});
  EXPECT_TRUE(run());
  EXPECT_EQ(t.keyboard.remaining(), 1u) << "nothing is read after Esc";
  EXPECT_EQ(visits.patterns, 0);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(t.row(r), blanks(80));
  EXPECT_EQ(read_file(), saved);
}

// What the title screen says of the sound, set as the terminal's machine sets it from the output:
// on row 24 from column 10, in cells it leaves blank, while the sound is missing (drawn at once while
// the menu waits), and once it is back until the next key.
TEST_F(RootMenu, SaysWhileTheSoundIsMissingAndOnceItIsBackUntilTheNextKey) {
  platform::SoundState& sound = platform::machine().sound;
  const auto row_24 = [](std::string_view line) {
    std::string cells(line);
    cells.resize(35, ' ');
    return blanks(9) + cells + MENU_ROWS[7].substr(44);
  };
  std::vector<std::string> seen;  // row 24 each time the program looks for a key
  const auto look = [&] {
    seen.push_back(t.row(24));
    EXPECT_EQ(t.attrs(24).substr(0, 79), std::string(79, 'N'));
    EXPECT_EQ(t.screen().cursor_column(), 1);
    EXPECT_EQ(t.screen().cursor_row(), 1);
  };
  sound.set({true, "No sound: PipeWire went away"});
  t.then(look);
  t.press("a");  // still missing: the line stays
  t.then(look);
  t.then([&] { sound.set({false, "Sound back through PipeWire"}); });
  t.then(look);
  t.press("F3");  // seen: it goes
  t.then(look);
  t.then([&] { sound.set({true, "No sound: JACK went away, and a line longer than the cells"}); });
  t.then(look);
  t.press("F1");  // a directory, then the title screen again, saying so still
  t.then(look);
  EXPECT_FALSE(run());
  EXPECT_EQ(visits.patterns, 1);
  const std::vector<std::string> want = {
      row_24("No sound: PipeWire went away"), row_24("No sound: PipeWire went away"),
      row_24("Sound back through PipeWire"),  row_24(""),
      row_24("No sound: JACK went away, and a lin"), row_24("No sound: JACK went away, and a lin"),
  };
  EXPECT_EQ(seen, want);
  EXPECT_EQ(row_24(""), MENU_ROWS[7]);
  EXPECT_EQ(t.row(25), blanks(80));
}

}  // namespace
