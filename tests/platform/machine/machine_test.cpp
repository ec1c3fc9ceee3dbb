// The installed machine and the run-time error report.
#include "platform/machine/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_machine.h"

namespace {

// Installations nest: the address of the current machine is noted while only the outer one exists,
// must differ while the inner one lives, and must be the same again once the inner scope closes.
TEST(Installation, PutsBackTheMachineInstalledBefore) {
  test::TestMachine outer;
  const platform::Machine* const before = &platform::machine();
  {
    test::TestMachine inner;
    EXPECT_NE(&platform::machine(), before);
  }
  EXPECT_EQ(&platform::machine(), before);
}

// The braces end the only machine before the call. EXPECT_DEATH makes that call in a child
// process, so the test run survives it, and the empty pattern accepts whatever the child prints.
TEST(InstallationDeathTest, NoMachineIsLeftInstalledOnceTheLastEnds) {
  { test::TestMachine gone; }
  EXPECT_DEATH(platform::machine(), "");
}

TEST(ErrorReport, NamesTheProgramAndTheFile) {
  const struct {
    const char* program;
    platform::ErrorCode code;
    const char* operation;
    // Expected with its unprintable bytes escaped: 0x1B becomes the four characters \x1B, while
    // the space and [31m pass unchanged. Turning a backslash into \x5C keeps a name that spells
    // out \x1B distinct from one holding that byte.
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
  // Set on the installed machine because runtime_error is given no program name.
  platform::machine().program_name = "tambix-render";
  try {
    platform::runtime_error(platform::ERROR_FILE_READ, "reading", "bad.dat", "Input/output error");
  } catch (const test::RuntimeErrorReported& e) {
    EXPECT_EQ(e.code, platform::ERROR_FILE_READ);
    EXPECT_EQ(e.report, "tambix-render: error 3: reading bad.dat: Input/output error");
  }
}

}  // namespace
