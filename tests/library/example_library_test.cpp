// The demo library shipped as examples/TAMBIX.DAT: in the data file's own format, loaded as it is,
// holding the patterns and the song the README's pictures show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "library/data_file.h"
#include "library/load/load.h"
#include "library/records.h"
#include "support/test_machine.h"

namespace {

// Takes the shipped data file through a full load and save and expects the same bytes back. Its
// raw bytes are read first, as both the line check and the final comparison need them. Loading
// fills the shared pattern and song tables, which the checks read and the save then writes out.
std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Cuts blanks at the end only; an empty or all-blank name comes back empty.
std::string_view trimmed(std::string_view name) {
  const auto end = name.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
}

TEST(ExampleLibrary, LoadsAsItIsWithTheNamesOfThePictures) {
  test::TestMachine machine;
  const std::filesystem::path example = TAMBIX_SOURCE_DIR "/examples/TAMBIX.DAT";
  const std::string bytes = read_bytes(example);
  std::size_t lines = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    // Testing i > 0 first keeps a leading LF from reading before the string.
    ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "a line without CR LF, at byte " << i;
    ++lines;
  }
  EXPECT_EQ(lines, library::MAX_PATTERNS * 35u + library::MAX_SONGS * 27u);
  // The count above sees only ended lines, so this catches text left after the last one.
  ASSERT_TRUE(bytes.ends_with("\r\n"));

  // copy_file throws if the target exists; saving to the copy leaves the example untouched.
  std::filesystem::copy_file(example, library::DATA_FILE_NAME);
  library::load_library(library::pattern_table, library::song_table);
  EXPECT_EQ(trimmed(library::pattern_table[1].name.view()), "Rock beat");
  EXPECT_EQ(trimmed(library::pattern_table[2].name.view()), "Bossa nova");
  const library::SongRecord& song = library::song_table[1];
  EXPECT_EQ(trimmed(song.name.view()), "Saturday night");
  EXPECT_EQ(song.repeat_switch.view(), "On");
  // The first module with no cycles ends the song.
  for (int m = 1; m <= library::MODULES_PER_SONG && song.modules[m].cycles > 0; ++m) {
    const library::ModuleRecord& module = song.modules[m];
    // Compared untrimmed, so the padding must agree too.
    EXPECT_EQ(module.pattern_name.view(), library::pattern_table[module.pattern_number].name.view()) << "module " << m;
  }
  // Without this, an empty song would pass the loop unchecked.
  EXPECT_GT(song.modules[1].cycles, 0);

  // Nothing was repaired on loading: a save writes the same bytes back.
  EXPECT_TRUE(library::save_library(library::pattern_table, library::song_table));
  EXPECT_EQ(read_bytes(library::DATA_FILE_NAME), bytes);
}

}  // namespace
