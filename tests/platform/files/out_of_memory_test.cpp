// The out-of-memory end: the restore first, then one line and the status, from any thread.
#include "platform/files/out_of_memory.h"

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
