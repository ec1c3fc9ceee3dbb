// Saves that fail, on the screens that ask for them: the file stays as it was, the program goes on
// with the edit, the reason stands where the question stood, and the same keys save once the cause
// is gone. And a data file someone else changed, kept aside rather than written over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "library/data_file.h"
#include "library/load/load.h"
#include "library/links.h"
#include "patterns/directory.h"
#include "patterns/editor.h"
#include "patterns/screen_rows.h"
#include "song_support.h"
#include "songs/directory.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using library::pattern_table;
using library::song_table;
using song_test::padded;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The whole screen, text and colours: each row's text, then its attributes.
std::vector<std::string> screen_of(test::TestMachine& tm) {
  std::vector<std::string> rows;
  for (int r = 1; r <= 25; ++r) {
    rows.push_back(tm.row(r));
    rows.push_back(tm.attrs(r));
  }
  return rows;
}

void expect_same_screen(const std::vector<std::string>& shown, const std::vector<std::string>& expected) {
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t i = 0; i < shown.size(); ++i)
    EXPECT_EQ(shown[i], expected[i]) << (i % 2 ? "attributes of row " : "row ") << i / 2 + 1;
}

// The cells of a screen row (UTF-8) from column, length cells.
std::string cells(const std::string& row, int column, int length) {
  std::size_t start = 0, i = 0;
  for (int cell = 1; i <= row.size(); ++cell) {
    if (cell == column) start = i;
    if (cell == column + length) return row.substr(start, i - start);
    if (i == row.size()) break;
    const auto b = static_cast<unsigned char>(row[i]);
    i += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  }
  return row.substr(start);
}

// Frames that showed the notice at column of row 23, in highlight colours.
int frames_with_notice(const test::FrameRecorder& frames, int column, std::string_view notice) {
  int shown = 0;
  for (const auto& f : frames.frames) {
    if (cells(f.rows[22], column, 33) != notice) continue;
    ++shown;
    EXPECT_EQ(f.attrs[22].substr(static_cast<std::size_t>(column - 1), 33), std::string(33, 'H'));
  }
  return shown;
}

// Names in the folder besides the data file itself and what a link leads through.
std::vector<std::string> litter(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name != library::DATA_FILE_NAME && name != "fill") names.push_back(name);
  }
  return names;
}

bool set_immutable(const fs::path& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// Fills the file system of folder to its last block.
void fill_up(const fs::path& folder) {
  const int fd = open((folder / "fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

// What stops a save, made after the library is loaded and taken away again, as a user would.
enum class Cause { full_disk, read_only_file, immutable_file, folder_moved_away, current_folder_removed };

struct CauseCase {
  Cause cause;
  const char* name;
  const char* notice;  // where the question stood, all 33 cells
};

// Each case: the library in folder "lib" of the test's folder, loaded from there (through a link
// from the test's folder when lib itself is to go away), the cause made, then taken away.
class FailingSave : public ::testing::TestWithParam<CauseCase> {
 protected:
  void SetUp() override {
    lib_ = tm_.directory() / "lib";
    fs::create_directory(lib_);
    if (cause() == Cause::full_disk) {
      if (mount("tmpfs", lib_.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
      mounted_ = true;
    }
    if (cause() == Cause::folder_moved_away)
      fs::create_symlink("lib/TAMBIX.DAT", tm_.directory() / library::DATA_FILE_NAME);
    else
      fs::current_path(lib_);
    file_ = lib_ / library::DATA_FILE_NAME;
    song_test::name_patterns(3);
    song_test::make_song(1, "Song", {{2, 3}});
    ASSERT_TRUE(library::save_library(pattern_table, song_table));
    library::load_library(pattern_table, song_table);
    before_ = read_bytes(file_);
  }

  void TearDown() override {
    if (immutable_) set_immutable(file_, false);
    fs::current_path(tm_.directory());
    if (mounted_) umount2(lib_.c_str(), MNT_DETACH);
  }

  Cause cause() const { return GetParam().cause; }

  // False, with why, where this machine cannot make the cause.
  std::string make() {
    switch (cause()) {
      case Cause::full_disk:
        fill_up(lib_);
        break;
      case Cause::read_only_file:
        fs::permissions(file_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
      case Cause::immutable_file:
        if (!set_immutable(file_, true)) return std::string("chattr +i: ") + std::strerror(errno);
        immutable_ = true;
        break;
      case Cause::folder_moved_away:
        fs::rename(lib_, tm_.directory() / "lib.away");
        break;
      case Cause::current_folder_removed:
        fs::remove_all(lib_);
        break;
    }
    return {};
  }

  void take_away() {
    switch (cause()) {
      case Cause::full_disk:
        fs::remove(lib_ / "fill");
        break;
      case Cause::read_only_file:
        fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        break;
      case Cause::immutable_file:
        immutable_ = !set_immutable(file_, false);
        break;
      case Cause::folder_moved_away:
        fs::rename(tm_.directory() / "lib.away", lib_);
        break;
      case Cause::current_folder_removed:
        fs::create_directory(lib_);
        break;
    }
  }

  // The data file while the cause stands: as it was, byte for byte, with nothing left beside it;
  // where the whole folder went, nothing at all in its place.
  void expect_file_as_before() {
    if (cause() == Cause::current_folder_removed) {
      EXPECT_FALSE(fs::exists(lib_));
      return;
    }
    const fs::path where = cause() == Cause::folder_moved_away ? tm_.directory() / "lib.away" : lib_;
    EXPECT_EQ(read_bytes(where / library::DATA_FILE_NAME), before_);
    EXPECT_EQ(litter(where), std::vector<std::string>{});
  }

  test::TestMachine tm_;
  fs::path lib_, file_;
  std::string before_;
  bool mounted_ = false, immutable_ = false;
};

TEST_P(FailingSave, PatternEditorKeepsTheEditSaysWhyAndSavesOnceTheCauseIsGone) {
  test::FrameRecorder frames(tm_);
  if (const std::string why = make(); !why.empty()) GTEST_SKIP() << GetParam().name << ": " << why;
  std::vector<std::string> after_failure;
  std::int64_t failed_at = -1;
  // Kick on step 1, then F4 and yes.
  tm_.press({"RETURN", "F4", "y"});
  tm_.then([&] {
    failed_at = tm_.clock.position_ns();
    expect_file_as_before();
    EXPECT_EQ(pattern_table[1].steps[1], 10) << "the edit is still the record's";
    after_failure = screen_of(tm_);
    take_away();
  });
  tm_.press({"F4", "y"});
  tm_.then([&] {
    library::PatternTable patterns = pattern_table;
    library::SongTable songs = song_table;
    library::read_library_file(file_, patterns, songs);
    EXPECT_EQ(patterns[1].steps[1], 10);
    EXPECT_EQ(patterns, pattern_table);
    EXPECT_EQ(litter(lib_), std::vector<std::string>{});
    // Once the notice has gone, the screen is the one a save leaves.
    expect_same_screen(screen_of(tm_), after_failure);
  });
  bool empty = false, full = false;
  EXPECT_THROW(patterns::pattern_editor(pattern_table, song_table, 1, empty, full), test::KeysExhausted);
  ASSERT_EQ(failed_at, 2000 * 1'000'000LL) << "the notice stands for two seconds, once";

  // While it stood: the notice over the question's cells, in highlight colours.
  EXPECT_GT(frames_with_notice(frames, 44, GetParam().notice), 0) << "no frame showed \"" << GetParam().notice << "\"";
  EXPECT_EQ(tm_.clock.position_ns(), failed_at) << "the retry showed a notice too";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailingSave,
    ::testing::Values(CauseCase{Cause::full_disk, "full_disk", " Not saved: disk full            "},
                      CauseCase{Cause::read_only_file, "read_only_file", " Not saved: file is read-only    "},
                      CauseCase{Cause::immutable_file, "immutable_file", " Not saved: file is immutable    "},
                      CauseCase{Cause::folder_moved_away, "folder_moved_away", " Not saved: folder is gone       "},
                      CauseCase{Cause::current_folder_removed, "current_folder_removed",
                                " Not saved: folder is gone       "}),
    [](const ::testing::TestParamInfo<CauseCase>& param) { return std::string(param.param.name); });

// A library in the current folder whose file may not be written, until allowed.
struct ReadOnlyLibrary {
  explicit ReadOnlyLibrary(int patterns) {
    song_test::name_patterns(patterns);
    song_test::make_song(1, "First", {{1, 1}});
    song_test::make_song(2, "Second", {{3, 2}});
    EXPECT_TRUE(library::save_library(pattern_table, song_table));
    library::load_library(pattern_table, song_table);
    before = read_bytes(library::DATA_FILE_NAME);
    fs::permissions(library::DATA_FILE_NAME, fs::perms::owner_read);
  }
  static void allow() { fs::permissions(library::DATA_FILE_NAME, fs::perms::owner_write, fs::perm_options::add); }
  std::string before;
};

TEST(FailedSave, SongEditorKeepsANewSongAndItsNameUntilTheSaveGoesThrough) {
  test::TestMachine tm;
  test::FrameRecorder frames(tm);
  ReadOnlyLibrary library_file(3);
  song_table[3] = library::EMPTY_SONG;
  const auto songs_before = song_table;
  std::vector<std::string> after_failure;
  tm.press({"Up", "F4", "y"});
  tm.type("Groove\r");
  tm.then([&] {
    EXPECT_EQ(read_bytes(library::DATA_FILE_NAME), library_file.before);
    EXPECT_EQ(song_table[3].name, padded("Groove"));
    EXPECT_EQ(song_table[3].modules[1].pattern_number, 2);
    EXPECT_EQ(tm.text(49, 20, 26), "Song: Groove              ");
    after_failure = screen_of(tm);
    ReadOnlyLibrary::allow();
  });
  // The name is not asked again.
  tm.press({"F4", "y"});
  tm.then([&] { expect_same_screen(screen_of(tm), after_failure); });
  tm.press("Esc");
  bool empty = false, full = false;
  songs::song_editor(pattern_table, song_table, 3, empty, full);
  library::PatternTable patterns;
  library::SongTable songs;
  library::read_library_file(library::DATA_FILE_NAME, patterns, songs);
  EXPECT_EQ(songs[3].name, padded("Groove"));
  EXPECT_EQ(songs, song_table);
  EXPECT_FALSE(songs == songs_before);
  EXPECT_GT(frames_with_notice(frames, 44, " Not saved: file is read-only    "), 0);
}

// Leaving an editor after a failed save drops the edit, as leaving without a save does: the tables
// then hold what the file holds.
TEST(FailedSave, EditorsLeftAfterAFailureKeepWhatTheFileHolds) {
  for (const bool song : {false, true}) {
    SCOPED_TRACE(song ? "song editor" : "pattern editor");
    test::TestMachine tm;
    ReadOnlyLibrary library_file(3);
    const auto patterns_before = pattern_table;
    const auto songs_before = song_table;
    tm.press({song ? "Up" : "RETURN", "F4", "y", "Esc"});
    bool empty = false, full = false;
    if (song)
      songs::song_editor(pattern_table, song_table, 1, empty, full);
    else
      patterns::pattern_editor(pattern_table, song_table, 1, empty, full);
    EXPECT_EQ(pattern_table, patterns_before);
    EXPECT_EQ(song_table, songs_before);
    EXPECT_EQ(read_bytes(library::DATA_FILE_NAME), library_file.before);
  }
}

// A rename or delete in a directory that cannot be saved: the tables go back to what the file
// holds, the screen with them, and the reason stands on the help line.
struct DirectoryCase {
  const char* what;
  bool songs;
  std::vector<std::string_view> keys;  // from slot 1 selected
  std::string_view name;               // typed after yes, for a rename
};

TEST(FailedSave, DirectoriesPutTheTablesBackAndSayWhy) {
  const std::vector<DirectoryCase> cases = {
      {"pattern rename", false, {"Down", "F2", "y"}, "Renamed\r"},
      {"pattern delete", false, {"Down", "F3", "y"}, ""},
      {"pattern delete of the last", false, {"End", "F3", "y"}, ""},
      {"song rename", true, {"F2", "y"}, "Renamed\r"},
      {"song delete", true, {"F3", "y"}, ""},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestMachine tm;
    test::FrameRecorder frames(tm);
    ReadOnlyLibrary library_file(4);
    const auto patterns_before = pattern_table;
    const auto songs_before = song_table;
    std::vector<std::string> before_question;
    for (std::size_t k = 0; k + 2 < c.keys.size(); ++k) tm.press(c.keys[k]);
    tm.then([&] { before_question = screen_of(tm); });
    tm.press(c.keys[c.keys.size() - 2]);
    tm.press(c.keys.back());
    tm.type(c.name);
    tm.then([&] {
      EXPECT_EQ(pattern_table, patterns_before);
      EXPECT_EQ(song_table, songs_before);
      EXPECT_EQ(read_bytes(library::DATA_FILE_NAME), library_file.before);
      expect_same_screen(screen_of(tm), before_question);
      ReadOnlyLibrary::allow();
    });
    // Once allowed, the same keys go through.
    tm.press(c.keys[c.keys.size() - 2]);
    tm.press(c.keys.back());
    tm.type(c.name);
    if (c.songs)
      EXPECT_THROW(songs::song_directory(pattern_table, song_table), test::KeysExhausted);
    else
      EXPECT_THROW(patterns::pattern_directory(pattern_table, song_table), test::KeysExhausted);
    EXPECT_FALSE(pattern_table == patterns_before && song_table == songs_before);
    EXPECT_EQ(read_bytes(library::DATA_FILE_NAME), library::format_library(pattern_table, song_table));
    EXPECT_GT(frames_with_notice(frames, 43, " Not saved: file is read-only    "), 0);
    EXPECT_EQ(tm.clock.position_ns(), 2000 * 1'000'000LL);
  }
}

TEST(ChangedDataFile, IsKeptAsideAndTheEditorSaysSo) {
  test::TestMachine tm;
  test::FrameRecorder frames(tm);
  song_test::name_patterns(2);
  ASSERT_TRUE(library::save_library(pattern_table, song_table));
  library::load_library(pattern_table, song_table);
  // Someone else edits the file while the editor is open.
  std::string theirs;
  tm.press("RETURN");
  tm.then([&] {
    theirs = read_bytes(library::DATA_FILE_NAME);
    theirs.replace(0, 6, "Theirs");
    std::ofstream(library::DATA_FILE_NAME, std::ios::binary) << theirs;
  });
  // The second save finds the file the first wrote: nothing more is kept.
  tm.press({"F4", "y", "Up", "RETURN", "F4", "y", "Esc"});
  bool empty = false, full = false;
  patterns::pattern_editor(pattern_table, song_table, 1, empty, full);

  EXPECT_EQ(read_bytes(library::DATA_FILE_NAME), library::format_library(pattern_table, song_table));
  EXPECT_EQ(pattern_table[1].steps[1], 9);
  const auto beside = litter(tm.directory());
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_TRUE(std::regex_match(beside[0], std::regex(R"(TAMBIX\.DAT\.changed-\d{8}-\d{6})"))) << beside[0];
  EXPECT_EQ(read_bytes(beside[0]), theirs);
  EXPECT_EQ(library::save_notes(), "tambix: TAMBIX.DAT had been changed by another program since Tambix read it; "
                                   "that file is kept as " + beside[0]);
  EXPECT_GT(frames_with_notice(frames, 44, " File had changed: kept it aside "), 0);
  EXPECT_EQ(tm.clock.position_ns(), 2000 * 1'000'000LL) << "one notice";
}

}  // namespace
