// One process per library: the hold on a data file, as separate processes see it, whatever way they
// reach its folder.
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;

// Who asks: a user and group by number (no passwd entry needed), and whether in a pid namespace of
// its own.
struct Who {
  uid_t uid = 0;
  gid_t gid = 0;
  bool own_pid_namespace = false;
};

// A process that asked for the hold on dir/NAME and stays until it is ended.
struct Asker {
  pid_t pid = -1;
  bool held = false;
  bool in_use = false;
  long holder = -1;  // -1: none named
  std::string message;

  // Ends it as kill -9 would, with no chance to clean up.
  void kill_hard() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// The answer goes back as one line: "held", or "IN_USE HOLDER MESSAGE".
Asker ask_in(const fs::path& dir, Who who = {}, const std::string& name = "TAMBIX.DAT") {
  int answer_pipe[2];
  EXPECT_EQ(pipe(answer_pipe), 0);
  Asker asker;
  asker.pid = fork();
  if (asker.pid == 0) {
    close(answer_pipe[0]);
    if (who.own_pid_namespace) {
      // The asker is the namespace's first process; /proc stays that of the namespace around it.
      if (unshare(CLONE_NEWPID) != 0) _exit(1);
      const pid_t inner = fork();
      if (inner < 0) _exit(1);
      if (inner > 0) {
        close(answer_pipe[1]);
        waitpid(inner, nullptr, 0);
        _exit(0);
      }
      // Ended with the asker.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
    }
    if (chdir(dir.c_str()) != 0) _exit(1);
    if (who.uid != 0 && (setgroups(0, nullptr) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0)) _exit(1);
    const auto refusal = platform::hold_library(name);
    std::string answer = "held";
    if (refusal)
      answer = std::to_string(refusal->in_use) + " " + std::to_string(refusal->holder.value_or(-1)) + " " +
               refusal->message;
    if (write(answer_pipe[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) _exit(1);
    close(answer_pipe[1]);
    for (;;) pause();
  }
  close(answer_pipe[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = read(answer_pipe[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  close(answer_pipe[0]);
  if (answer == "held") {
    asker.held = true;
  } else if (!answer.empty()) {
    int in_use = 0, used = 0;
    std::sscanf(answer.c_str(), "%d %ld %n", &in_use, &asker.holder, &used);
    asker.in_use = in_use != 0;
    asker.message = answer.substr(static_cast<std::size_t>(used));
  }
  return asker;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool is_root() { return geteuid() == 0; }

// Whether this process may make a pid namespace (a container may refuse it even to root).
bool pid_namespaces_allowed() {
  const pid_t pid = fork();
  if (pid == 0) _exit(unshare(CLONE_NEWPID) == 0 ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every way to the folder meets the one hold: another path, a link to the folder or to the data
// file, a bind mount, another user of a group folder, another pid namespace. The holder is named by
// its process id where the asker can see it, and never as process 0.
TEST(LibraryHold, EveryWayToTheFolderMeetsOneHold) {
  test::TestMachine tm;
  const fs::path library = tm.directory() / "library";
  const fs::path linked = tm.directory() / "linked";
  const fs::path mounted = tm.directory() / "mounted";
  for (const auto& dir : {library, linked, mounted}) fs::create_directory(dir);
  fs::create_symlink(library / "TAMBIX.DAT", linked / "TAMBIX.DAT");
  fs::create_directory_symlink(library, tm.directory() / "folder-link");
  // A group folder: the data file as a first user of the group saves it.
  constexpr gid_t GROUP = 4242;
  std::ofstream(library / "TAMBIX.DAT") << "x\r\n";
  const bool root = is_root();
  if (root) {
    ASSERT_EQ(chown(library.c_str(), 0, GROUP), 0);
    ASSERT_EQ(chmod(library.c_str(), 02775), 0);
    ASSERT_EQ(chown((library / "TAMBIX.DAT").c_str(), 1001, GROUP), 0);
    ASSERT_EQ(chmod((library / "TAMBIX.DAT").c_str(), 0664), 0);
  }
  const bool bound = root && mount(library.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) == 0;
  const std::vector<std::string> before = names_in(library);

  Asker first = ask_in(library, root ? Who{1001, GROUP} : Who{});
  ASSERT_TRUE(first.held) << first.message;
  const std::string in_use = "TAMBIX.DAT is in use by another Tambix";
  struct Case {
    const char* way;
    fs::path dir;
    Who who;
    bool needs_root;
    std::string message;
  };
  const std::string named = in_use + " (process " + std::to_string(first.pid) + ")";
  const std::vector<Case> cases = {
      {"the same folder", library, {}, false, named},
      {"another path to it", tm.directory() / "other" / ".." / "library", {}, false, named},
      {"a link to the folder", tm.directory() / "folder-link", {}, false, named},
      {"a link to the data file", linked, {}, false, named},
      {"a bind mount", mounted, {}, true, named},
      {"another user of the group", library, {1002, GROUP}, true, named},
      {"a user outside the group", library, {1003, 1003}, true, named},
      {"another pid namespace", library, {0, 0, true}, true, in_use + " (in a process that cannot be seen from here)"},
  };
  fs::create_directory(tm.directory() / "other");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    if (c.needs_root && !root) continue;
    if (c.dir == mounted && !bound) continue;
    if (c.who.own_pid_namespace && !pid_namespaces_allowed()) continue;
    Asker second = ask_in(c.dir, c.who);
    EXPECT_FALSE(second.held);
    EXPECT_TRUE(second.in_use);
    EXPECT_EQ(second.message, c.message);
    second.kill_hard();
  }
  Asker elsewhere = ask_in(tm.directory() / "other");
  EXPECT_TRUE(elsewhere.held) << elsewhere.message;
  elsewhere.kill_hard();
  // Nothing is made beside the data file.
  EXPECT_EQ(names_in(library), before);

  // No stale hold: the next one takes the library at once, by any way.
  first.kill_hard();
  Asker next = ask_in(linked);
  EXPECT_TRUE(next.held) << next.message;
  Asker after = ask_in(library);
  EXPECT_EQ(after.holder, next.pid);
  after.kill_hard();
  next.kill_hard();
  if (bound) umount(mounted.c_str());
}

// What stands beside the data file plays no part: a lock file of an earlier version, removed or
// planted as a link, a folder or a FIFO, and a folder that may not be written is held all the same.
TEST(LibraryHold, NothingBesideTheFileTakesPart) {
  test::TestMachine tm;
  const fs::path dir = tm.directory() / "library";
  const fs::path lock = dir / ".TAMBIX.DAT.lock";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}},
      {"a lock file", [&] { std::ofstream(lock) << ""; }},
      {"a link to nothing", [&] { fs::create_symlink(dir / "nowhere", lock); }},
      {"a folder", [&] { fs::create_directory(lock); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directory(dir);
    Asker first = ask_in(dir);
    EXPECT_TRUE(first.held) << first.message;
    c.plant();
    Asker second = ask_in(dir);
    EXPECT_EQ(second.holder, first.pid);
    second.kill_hard();
    first.kill_hard();
    fs::remove_all(dir);
  }

  // Read and searched, never written: root gives up its rights first.
  fs::create_directory(dir);
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  const Who nobody = is_root() ? Who{65534, 65534} : Who{};
  Asker first = ask_in(dir, nobody);
  EXPECT_TRUE(first.held) << first.message;
  Asker second = ask_in(dir, nobody);
  EXPECT_EQ(second.holder, first.pid);
  second.kill_hard();
  first.kill_hard();
  EXPECT_TRUE(fs::is_empty(dir));
  chmod(dir.c_str(), 0755);
}

// A data file with other names, and a folder that cannot be opened: no hold, and one line why.
TEST(LibraryHold, NoHoldIsTakenWhereItCannotMeanOneLibrary) {
  test::TestMachine tm;
  const fs::path dir = tm.directory() / "library";
  const fs::path other = tm.directory() / "other";
  fs::create_directory(dir);
  fs::create_directory(other);
  std::ofstream(dir / "TAMBIX.DAT") << "x\r\n";
  fs::create_hard_link(dir / "TAMBIX.DAT", other / "TAMBIX.DAT");
  const std::string split =
      "TAMBIX.DAT has 1 other hard link: a save would replace it under this name alone and split the library in "
      "two (cp TAMBIX.DAT x && mv x TAMBIX.DAT gives it one name)";
  for (const auto& d : {dir, other}) {
    Asker asker = ask_in(d);
    EXPECT_FALSE(asker.held);
    EXPECT_FALSE(asker.in_use);
    EXPECT_EQ(asker.message, split);
    asker.kill_hard();
  }
  // Refused, it holds nothing: once the file has one name, it is held.
  fs::remove(other / "TAMBIX.DAT");
  Asker held = ask_in(dir);
  EXPECT_TRUE(held.held) << held.message;
  held.kill_hard();

  if (is_root()) {
    // Searched but not read, the folder cannot be opened to hold it.
    ASSERT_EQ(chmod(tm.directory().c_str(), 0711), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0311), 0);
    Asker refused = ask_in(tm.directory(), {65534, 65534}, "library/TAMBIX.DAT");
    EXPECT_FALSE(refused.held);
    EXPECT_EQ(refused.message,
              "library/TAMBIX.DAT cannot be held for this Tambix alone: cannot open the folder library "
              "(Permission denied)");
    refused.kill_hard();
    chmod(dir.c_str(), 0755);
  }
}

}  // namespace
