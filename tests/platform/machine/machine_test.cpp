// The installed machine and the run-time error report.
#include "platform/machine/machine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/test_machine.h"

namespace {

TEST(Installation, PutsBackTheMachineInstalledBefore) {
  test::TestMachine outer;
  const platform::Machine* const before = &platform::machine();
  {
    test::TestMachine inner;
    EXPECT_NE(&platform::machine(), before);
  }
  EXPECT_EQ(&platform::machine(), before);
}

TEST(InstallationDeathTest, NoMachineIsLeftInstalledOnceTheLastEnds) {
  { test::TestMachine gone; }
  EXPECT_DEATH(platform::machine(), "");
}

TEST(ErrorReport, NamesTheProgramAndTheFile) {
  const struct {
    const char* program;
    platform::ErrorCode code;
    const char* operation;
    std::string file;
    const char* reason;
    std::string report;
  } cases[] = {
      {"tambix", platform::ERROR_BAD_NUMBER, "reading", "TAMBIX.DAT", "line 37: \"12x\" is not a whole number",
       "tambix: error 7: reading TAMBIX.DAT: line 37: \"12x\" is not a whole number"},
      {"tambix-render", platform::ERROR_FILE_OPEN, "opening", "songs/bad.dat", "No such file or directory",
       "tambix-render: error 2: opening songs/bad.dat: No such file or directory"},
      // Control bytes, the backslash and bytes above ASCII cannot reach the terminal.
      {"tambix", platform::ERROR_FILE_CREATE, "saving", "a b\x1b[31m\\\x7f\xff", "Permission denied",
       "tambix: error 4: saving a b\\x1B[31m\\x5C\\x7F\\xFF: Permission denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::error_report(c.program, c.code, c.operation, c.file, c.reason), c.report);
  }
}

TEST(ErrorReport, RuntimeErrorNamesTheInstalledMachinesProgram) {
  test::TestMachine m;
  platform::machine().program_name = "tambix-render";
  try {
    platform::runtime_error(platform::ERROR_FILE_READ, "reading", "bad.dat", "Input/output error");
  } catch (const test::RuntimeErrorReported& e) {
    EXPECT_EQ(e.code, platform::ERROR_FILE_READ);
    EXPECT_EQ(e.report, "tambix-render: error 3: reading bad.dat: Input/output error");
  }
}

// Out of memory, in the main thread or another, ends with the restore first, then one line and 1.
TEST(OutOfMemory, EndsWithOneLineAfterTheRestore) {
  const std::vector<std::function<void()>> ways = {
      [] { std::vector<char> huge(std::size_t{1} << 50); },
      [] { std::thread([] { throw std::bad_alloc(); }).join(); },
  };
  for (std::size_t i = 0; i < ways.size(); ++i) {
    SCOPED_TRACE(i);
    // AddressSanitizer's allocator reports a request it cannot serve instead of failing it.
    if (i == 0 && test::ADDRESS_SANITIZER) continue;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDERR_FILENO);
      platform::end_on_out_of_memory("prog", [] { [[maybe_unused]] auto n = write(STDERR_FILENO, "restored\n", 9); });
      ways[i]();
      _exit(0);
    }
    close(out[1]);
    std::string error;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) error.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == platform::STATUS_OUT_OF_MEMORY) << status;
    EXPECT_EQ(error, "restored\nprog: out of memory\n");
  }
}

}  // namespace
