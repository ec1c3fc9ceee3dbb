// The new files of writes killed part of the way are removed by the next run; a write in progress,
// in any process, keeps its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string contents_of(const fs::path& path) {
  std::stringstream s;
  s << std::ifstream(path, std::ios::binary).rdbuf();
  return s.str();
}

// A process that begins a replacement of name, writes part of it, says so on `ready` and then waits
// for a byte on `go`: none, and it is killed there; one, and it finishes the replacement.
struct Writer {
  pid_t pid = -1;
  int go = -1;

  static Writer start(const std::string& name) {
    int ready[2], go[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
    Writer w;
    w.pid = fork();
    if (w.pid == 0) {
      close(ready[0]);
      close(go[1]);
      platform::Replacement file;
      if (file.begin(name) || !platform::write_all(file.descriptor(), "new\r\n")) _exit(1);
      if (write(ready[1], "r", 1) != 1) _exit(1);
      char byte;
      if (read(go[0], &byte, 1) != 1) _exit(2);
      _exit(file.commit() ? 1 : 0);
    }
    close(ready[1]);
    close(go[0]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    w.go = go[1];
    return w;
  }
  void kill_hard() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(go);
  }
  int finish() {
    EXPECT_EQ(write(go, "g", 1), 1);
    close(go);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST(AbandonedNewFiles, OnlyThoseNoProcessHoldsAreRemoved) {
  test::TestMachine tm;
  std::ofstream("TAMBIX.DAT") << "old\r\n";
  Writer killed = Writer::start("TAMBIX.DAT");
  killed.kill_hard();
  // An earlier version's, which held nothing.
  std::ofstream(".TAMBIX.DAT.new-4000000-3") << "ne";
  // What is not such a file, or not of this name, stays.
  const std::vector<std::string> kept = {".OTHER.new-1-0", ".TAMBIX.DAT.new-1-0", ".TAMBIX.DAT.new-2-0",
                                         ".TAMBIX.DAT.new-3-0", ".TAMBIX.DAT.new-x", ".TAMBIX.DAT.new-5-0.wav"};
  std::ofstream(kept[0]) << "";
  fs::create_directory(kept[1]);
  ASSERT_EQ(mkfifo(kept[2].c_str(), 0600), 0);
  fs::create_symlink("TAMBIX.DAT", kept[3]);
  std::ofstream(kept[4]) << "";
  std::ofstream(kept[5]) << "";
  ASSERT_EQ(names_in(".").size(), kept.size() + 3);

  // Another process's write in progress, reached through a link to the file it replaces.
  Writer writing = Writer::start("TAMBIX.DAT");
  fs::create_directory("other");
  fs::create_symlink("../TAMBIX.DAT", "other/TAMBIX.DAT");
  platform::remove_abandoned_temporaries("other/TAMBIX.DAT");
  std::vector<std::string> left = names_in(".");
  std::erase(left, "TAMBIX.DAT");
  std::erase(left, "other");
  for (const auto& name : kept) std::erase(left, name);
  ASSERT_EQ(left.size(), 1u) << "the killed write's and the earlier version's are removed";
  EXPECT_EQ(left[0].rfind(".TAMBIX.DAT.new-" + std::to_string(writing.pid) + "-", 0), 0u) << left[0];

  // The write in progress goes on to its end.
  EXPECT_EQ(writing.finish(), 0);
  EXPECT_EQ(contents_of("TAMBIX.DAT"), "new\r\n");
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(name))) << name;
}

}  // namespace
