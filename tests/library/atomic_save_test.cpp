// Saves of TAMBIX.DAT that fail or are cut short: a new file written beside the old one and
// renamed over it, so the old file stays whole; links, modes, owners and what is not a file.
#include "library/data_file.h"
#include "library/load/load.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data_file_support.h"
#include "support/data_lines.h"
#include "support/test_machine.h"

namespace {

using namespace data_file_test;
using library::DATA_FILE_NAME;
using library::pattern_table;
using library::song_table;
using test::with_lines;

TEST(AtomicSave, SaveKilledHalfWayLeavesTheOldFileWhole) {
  test::TestMachine tm;
  pattern_table[1].name = "Old";
  ASSERT_TRUE(library::save_library(library::pattern_table, library::song_table));
  const std::string old_bytes = read_bytes(DATA_FILE_NAME);

  // A file size limit with its signal's default action kills the saving process part of the way
  // through the new file.
  const int status = in_child([] {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 97;
    fill_sample_tables();
    return library::save_library(library::pattern_table, library::song_table) ? 0 : 1;
  });
  ASSERT_EQ(status, 128 + SIGXFSZ);
  // The new file is partly written beside the old one.
  const auto beside = leftover_files(tm.directory());
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_GT(fs::file_size(tm.directory() / beside[0]), 0u);

  EXPECT_EQ(read_bytes(DATA_FILE_NAME), old_bytes);
  library::load_library(pattern_table, song_table);
  EXPECT_EQ(pattern_table[1].name, "Old");
  // The leftover does not stand in the way of the next save.
  pattern_table[1].name = "New";
  ASSERT_TRUE(library::save_library(library::pattern_table, library::song_table));
  library::load_library(pattern_table, song_table);
  EXPECT_EQ(pattern_table[1].name, "New");
}

// A save that cannot go ahead: the error code, the file untouched, no new file left behind.
void expect_save_refused(const test::TestMachine& tm, int code, const std::string& report_part) {
  const std::string before = read_bytes(DATA_FILE_NAME);
  pattern_table[1].name = "Changed";
  const library::SaveResult saved = library::save_library(library::pattern_table, library::song_table);
  ASSERT_TRUE(saved.failure) << "saved";
  const platform::FileFailure& f = *saved.failure;
  EXPECT_EQ(f.code, code);
  const std::string report = platform::error_report("tambix", f.code, f.operation, f.file, f.reason);
  EXPECT_NE(report.find(report_part), std::string::npos) << report;
  EXPECT_EQ(read_bytes(DATA_FILE_NAME), before);
  EXPECT_TRUE(leftover_files(tm.directory()).empty());
}

TEST(AtomicSave, ReadOnlyFileLoadsButItsFirstSaveFails) {
  test::TestMachine tm;
  write_bytes(DATA_FILE_NAME, with_lines({{1, "Protected"}}));
  ASSERT_EQ(chmod(DATA_FILE_NAME, 0444), 0);
  library::load_library(pattern_table, song_table);
  EXPECT_EQ(pattern_table[1].name, "Protected");
  expect_save_refused(tm, platform::ERROR_FILE_CREATE, "saving TAMBIX.DAT: Permission denied");
}

TEST(AtomicSave, FileOfAnotherUserIsWrittenOnlyIfItsModeAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  test::TestMachine tm;
  write_bytes(DATA_FILE_NAME, with_lines({{1, "Theirs"}}));
  ASSERT_EQ(chown(DATA_FILE_NAME, 65534, 65534), 0);
  ASSERT_EQ(chmod(DATA_FILE_NAME, 0644), 0);
  library::load_library(pattern_table, song_table);
  expect_save_refused(tm, platform::ERROR_FILE_CREATE, "Permission denied");

  // Writable by everyone: saved, and the owner and mode stay.
  ASSERT_EQ(chmod(DATA_FILE_NAME, 0666), 0);
  ASSERT_TRUE(library::save_library(library::pattern_table, library::song_table));
  struct stat st {};
  ASSERT_EQ(stat(DATA_FILE_NAME, &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  library::load_library(pattern_table, song_table);
  EXPECT_EQ(pattern_table[1].name, "Changed");
}

TEST(AtomicSave, SymbolicLinkStaysALinkAndItsTargetIsReplaced) {
  test::TestMachine tm;
  fs::create_directory("store");
  write_bytes("store/real.dat", with_lines({{1, "Linked"}}));
  ASSERT_EQ(chmod("store/real.dat", 0640), 0);
  fs::create_symlink("store/real.dat", DATA_FILE_NAME);
  library::load_library(pattern_table, song_table);
  EXPECT_EQ(pattern_table[1].name, "Linked");

  pattern_table[1].name = "Relinked";
  ASSERT_TRUE(library::save_library(library::pattern_table, library::song_table));
  EXPECT_TRUE(fs::is_symlink(DATA_FILE_NAME));
  EXPECT_EQ(fs::read_symlink(DATA_FILE_NAME), "store/real.dat");
  EXPECT_EQ(read_bytes("store/real.dat"), with_lines({{1, "Relinked"}}));
  EXPECT_EQ(fs::status("store/real.dat").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator("store"), fs::directory_iterator()), 1);
}

TEST(AtomicSave, FailedWriteLeavesNoNewFileBehind) {
  test::TestMachine tm;
  pattern_table[1].name = "Old";
  ASSERT_TRUE(library::save_library(library::pattern_table, library::song_table));
  const std::string old_bytes = read_bytes(DATA_FILE_NAME);
  // A file size limit makes the write of the new file fail part of the way.
  const int status = in_child([] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 97;
    fill_sample_tables();
    const library::SaveResult saved = library::save_library(library::pattern_table, library::song_table);
    return saved.failure ? saved.failure->code : 0;
  });
  EXPECT_EQ(status, platform::ERROR_FILE_WRITE);
  EXPECT_EQ(read_bytes(DATA_FILE_NAME), old_bytes);
  EXPECT_TRUE(leftover_files(tm.directory()).empty());
}

TEST(AtomicSave, NonRegularFileInThePlaceOfTheFileIsNeverReplaced) {
  test::TestMachine tm;
  fs::create_directory("store");
  fs::create_directory(fs::path("store") / "TAMBIX.DAT");
  write_bytes("store/TAMBIX.DAT/keep", "precious");
  // Directly, and at the end of a symbolic link (as one to /dev/null would be): the load says what
  // it is, before any default data could be saved over it.
  for (const char* where : {".", "store"}) {
    SCOPED_TRACE(where);
    const bool direct = std::string_view(where) == ".";
    if (direct) {
      fs::create_directory(DATA_FILE_NAME);
    } else {
      fs::remove(DATA_FILE_NAME);
      fs::create_directory_symlink("store/TAMBIX.DAT", DATA_FILE_NAME);
    }
    try {
      library::load_library(pattern_table, song_table);
      ADD_FAILURE() << "loaded";
    } catch (const test::RuntimeErrorReported& e) {
      EXPECT_EQ(e.code, platform::ERROR_FILE_OPEN);
      EXPECT_EQ(e.report, direct ? "tambix: error 2: opening TAMBIX.DAT: it is a folder"
                                 : "tambix: error 2: opening TAMBIX.DAT: it is a symbolic link to a folder");
    }
    EXPECT_EQ(read_bytes("store/TAMBIX.DAT/keep"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator("store"), fs::directory_iterator()), 1);
  }
  EXPECT_EQ(leftover_files(tm.directory()), std::vector<std::string>{"store"});
}

}  // namespace
