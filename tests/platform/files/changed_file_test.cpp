// A replacement told what its file was when last seen: a file found changed is kept beside it,
// never written over, whether the file system swaps two names in one step or not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "library/data_file_support.h"
#include "platform/files/files.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using data_file_test::in_child;
using data_file_test::read_bytes;
using data_file_test::write_bytes;

const std::string OURS = "ours, saved over it\r\n";
const std::string SEEN = "the file as it was read\r\n";

// What the file system offers: swapping two names at once, hard links.
enum class FileSystem { swaps, no_swap, no_swap_no_links };

// Makes this process see a file system without RENAME_EXCHANGE (and without hard links, as FAT
// has none): renameat2 with that flag fails with EINVAL, link with EPERM, as such file systems
// answer. Every file system this machine can mount swaps names, so a filter stands in for them.
bool refuse(FileSystem fs) {
  if (fs == FileSystem::swaps) return true;
  constexpr auto NR = offsetof(seccomp_data, nr);
  constexpr auto FLAGS = offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t);  // low half, little-endian
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, NR),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, FLAGS),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, NR),
  };
  if (fs == FileSystem::no_swap_no_links) {
#ifdef __NR_link
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 2, 0));
#else
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 2, 0));
#endif
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
    return false;
  // Names that do not exist would give ENOENT: the filter answers first.
  const bool swap_refused =
      renameat2(AT_FDCWD, "no-such-a", AT_FDCWD, "no-such-b", RENAME_EXCHANGE) != 0 && errno == EINVAL;
  const bool link_refused = link("no-such-a", "no-such-b") != 0 && errno == EPERM;
  return swap_refused && link_refused == (fs == FileSystem::no_swap_no_links);
}

// The file as a load sees it: read whole, its stamp taken.
platform::FileStamp seen(const std::string& name) {
  platform::BlockReader file(name);
  while (!file.next().empty()) {
  }
  file.close();
  return file.stamp();
}

// Names beside the file.
std::vector<std::string> beside(const std::string& name) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("."))
    if (e.path().filename() != name) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Change {
  const char* what;
  std::function<void()> make;  // on the file DATA after it was seen
  bool kept;                   // whether what stands there then is someone else's
};

TEST(ChangedFile, IsKeptBesideWhateverTheFileSystemOffers) {
  const std::vector<Change> changes = {
      {"nothing", [] {}, false},
      {"only its mode", [] { chmod("DATA", 0600); }, false},
      {"rewritten with the same bytes as a new file",
       [] {
         write_bytes("copy", SEEN);
         rename("copy", "DATA");
       },
       false},
      {"other bytes of the same length, its times put back",
       [] {
         struct stat st {};
         stat("DATA", &st);
         write_bytes("DATA", std::string(SEEN.size(), 'x'));
         const timespec times[2] = {st.st_atim, st.st_mtim};
         utimensat(AT_FDCWD, "DATA", times, 0);
       },
       true},
      {"a line added", [] { write_bytes("DATA", SEEN + "more\r\n"); }, true},
      {"removed", [] { unlink("DATA"); }, false},
  };
  for (const FileSystem system : {FileSystem::swaps, FileSystem::no_swap, FileSystem::no_swap_no_links}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.what) + ", file system " + std::to_string(static_cast<int>(system)));
      test::TestMachine tm;
      write_bytes("DATA", SEEN);
      const platform::FileStamp stamp = seen("DATA");
      change.make();
      const std::string theirs = fs::exists("DATA") ? read_bytes("DATA") : "";
      const int status = in_child([&] {
        if (!refuse(system)) return 97;
        platform::Replacement file;
        if (file.begin("DATA") || file.write(OURS) || file.commit(stamp)) return 1;
        return file.kept().empty() ? 0 : 2;
      });
      ASSERT_NE(status, 97) << "no seccomp filter";
      EXPECT_EQ(status, change.kept ? 2 : 0);
      EXPECT_EQ(read_bytes("DATA"), OURS);
      const auto names = beside("DATA");
      if (change.kept) {
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(DATA\.changed-\d{8}-\d{6})"))) << names[0];
        EXPECT_EQ(read_bytes(names[0]), theirs);
      } else {
        EXPECT_EQ(names, std::vector<std::string>{});
      }
    }
  }
}

TEST(ChangedFile, AFileWhereThereWasNoneIsKept) {
  test::TestMachine tm;
  write_bytes("DATA", "made meanwhile\r\n");
  platform::Replacement file;
  ASSERT_FALSE(file.begin("DATA"));
  ASSERT_FALSE(file.write(OURS));
  ASSERT_FALSE(file.commit(platform::FileStamp{}));
  EXPECT_EQ(read_bytes(file.kept()), "made meanwhile\r\n");
  EXPECT_EQ(read_bytes("DATA"), OURS);
}

TEST(ChangedFile, AKeptFileNeverTakesAnExistingName) {
  test::TestMachine tm;
  write_bytes("DATA", SEEN);
  const platform::FileStamp stamp = seen("DATA");
  write_bytes("DATA", "theirs\r\n");
  // Every name the next seconds can give is taken already.
  std::vector<std::string> taken;
  for (int s = 0; s < 3; ++s) {
    const time_t when = time(nullptr) + s;
    struct tm local {};
    localtime_r(&when, &local);
    char name[64];
    strftime(name, sizeof name, "DATA.changed-%Y%m%d-%H%M%S", &local);
    write_bytes(name, "an older one");
    taken.push_back(name);
  }
  platform::Replacement file;
  ASSERT_FALSE(file.begin("DATA"));
  ASSERT_FALSE(file.write(OURS));
  ASSERT_FALSE(file.commit(stamp));
  EXPECT_TRUE(std::regex_match(file.kept(), std::regex(R"(DATA\.changed-\d{8}-\d{6}-2)"))) << file.kept();
  EXPECT_EQ(read_bytes(file.kept()), "theirs\r\n");
  for (const auto& name : taken) EXPECT_EQ(read_bytes(name), "an older one");
}

// Something that is no regular file put in the file's place during the save stays there, and the
// save fails as it would have had it been there first.
TEST(ChangedFile, WhatIsNoRegularFileIsPutBack) {
  for (const FileSystem system : {FileSystem::swaps, FileSystem::no_swap}) {
    SCOPED_TRACE(static_cast<int>(system));
    test::TestMachine tm;
    write_bytes("DATA", SEEN);
    const platform::FileStamp stamp = seen("DATA");
    const int status = in_child([&] {
      if (!refuse(system)) return 97;
      platform::Replacement file;
      if (file.begin("DATA") || file.write(OURS)) return 1;
      unlink("DATA");
      mkdir("DATA", 0755);
      write_bytes("DATA/inside", "kept");
      const auto failed = file.commit(stamp);
      return failed && failed->not_regular ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_bytes("DATA/inside"), "kept");
    EXPECT_EQ(beside("DATA"), std::vector<std::string>{});
  }
}

}  // namespace

// A save digests its bytes whole, a load and the check before the next save block by block: the
// digests must agree across the blocks, or a file saved a moment ago would look changed.
TEST(ChangedFile, TheDigestIsTheSameWholeAndInBlocks) {
  test::TestMachine tm;
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < 3 * platform::BlockReader::BLOCK_BYTES + 17; ++i)
    bytes += "line " + std::to_string(i * 7919 % 1000) + "\r\n";
  write_bytes("DATA", bytes);
  const platform::FileStamp stamp = seen("DATA");
  EXPECT_EQ(stamp.digested, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(stamp.digest, platform::digest_bytes(bytes));
  bytes[bytes.size() / 2] ^= 1;
  EXPECT_NE(stamp.digest, platform::digest_bytes(bytes));
}
