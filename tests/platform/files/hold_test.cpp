// One process per library: the hold on a data file, as separate processes see it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files/files.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;

// A process that asked for the hold on dir/TAMBIX.DAT and stays until it is ended.
struct Asker {
  pid_t pid = -1;
  long answer = -1;  // 0: it holds the library; else the process id it was given as the holder

  // Ends it as kill -9 would, with no chance to clean up.
  void kill_hard() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

Asker ask_in(const fs::path& dir, bool as_nobody = false) {
  int answer_pipe[2];
  EXPECT_EQ(pipe(answer_pipe), 0);
  Asker asker;
  asker.pid = fork();
  if (asker.pid == 0) {
    close(answer_pipe[0]);
    if (chdir(dir.c_str()) != 0) _exit(1);
    if (as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    const auto holder = platform::hold_library("TAMBIX.DAT");
    const long answer = holder ? *holder : 0;
    if (write(answer_pipe[1], &answer, sizeof answer) != sizeof answer) _exit(1);
    for (;;) pause();
  }
  close(answer_pipe[1]);
  if (read(answer_pipe[0], &asker.answer, sizeof asker.answer) != sizeof asker.answer) asker.answer = -1;
  close(answer_pipe[0]);
  return asker;
}

TEST(LibraryHold, OthersAreToldTheHolderUntilItIsKilled) {
  test::TestMachine tm;
  const fs::path library = tm.directory() / "library";
  const fs::path linked = tm.directory() / "linked";
  const fs::path other = tm.directory() / "other";
  for (const auto& dir : {library, linked, other}) fs::create_directory(dir);
  // The data file need not exist yet; a link to where it will be leads to the same library.
  fs::create_symlink(library / "TAMBIX.DAT", linked / "TAMBIX.DAT");

  Asker first = ask_in(library);
  ASSERT_EQ(first.answer, 0);
  for (const auto& dir : {library, linked}) {
    SCOPED_TRACE(dir);
    Asker second = ask_in(dir);
    EXPECT_EQ(second.answer, first.pid);
    second.kill_hard();
  }
  Asker elsewhere = ask_in(other);
  EXPECT_EQ(elsewhere.answer, 0);
  elsewhere.kill_hard();
  EXPECT_FALSE(fs::exists(library / "TAMBIX.DAT"));

  // No stale lock: the next one takes the library at once.
  first.kill_hard();
  Asker next = ask_in(linked);
  EXPECT_EQ(next.answer, 0);
  Asker after = ask_in(library);
  EXPECT_EQ(after.answer, next.pid);
  after.kill_hard();
  next.kill_hard();
}

// Nothing can be saved in a folder that may not be written, so nothing can be lost there either.
TEST(LibraryHold, AFolderThatMayNotBeWrittenHoldsNothing) {
  test::TestMachine tm;
  const fs::path dir = tm.directory() / "read-only";
  fs::create_directory(dir);
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  // Root may write anywhere: the processes give it up first.
  const bool as_nobody = geteuid() == 0;
  Asker first = ask_in(dir, as_nobody);
  Asker second = ask_in(dir, as_nobody);
  EXPECT_EQ(first.answer, 0);
  EXPECT_EQ(second.answer, 0);
  first.kill_hard();
  second.kill_hard();
  EXPECT_TRUE(fs::is_empty(dir));
  chmod(dir.c_str(), 0755);
}

}  // namespace
