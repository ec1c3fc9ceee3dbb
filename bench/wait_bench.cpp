// Measures wait_ms on the real clock: the lateness of each wait and the CPU time it costs.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "bench_options.h"
#include "platform/terminal/real_clock.h"

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  bench::Options("wait_bench").read(argc, argv);
  struct Run {
    std::uint16_t ms;
    int repeats;
  };
  constexpr Run RUNS[] = {{1, 1000}, {2, 500}, {10, 100}, {150, 10}};
  // Length error: how far each wait's length is from ms. Lateness: how long after its deadline on the
  // timeline each wait woke (the next wait's deadline is anchored to the timeline, not to the wake-up).
  std::printf("%8s %8s %12s %12s %12s %12s %8s %8s %7s\n", "wait ms", "waits", "mean err us", "max |err| us",
              "mean late us", "max late us", "wall s", "cpu s", "cpu %");
  for (const Run& run : RUNS) {
    platform::RealClock clock;
    double total_error = 0, max_error = 0, total_late = 0, max_late = 0;
    const double cpu_before = cpu_seconds();
    const std::int64_t wall_before = platform::monotonic_ns();
    for (int i = 0; i < run.repeats; ++i) {
      // Each wait is measured from its own start, as the system's back-to-back waits are.
      clock.catch_up();
      const std::int64_t start = platform::monotonic_ns();
      clock.wait_ms(run.ms);
      const std::int64_t end = platform::monotonic_ns();
      const double error_us = static_cast<double>(end - start) / 1e3 - run.ms * 1e3;
      const double late_us = static_cast<double>(end - clock.position_ns()) / 1e3;
      total_error += error_us;
      max_error = std::max(max_error, std::abs(error_us));
      total_late += late_us;
      max_late = std::max(max_late, late_us);
    }
    const double wall = static_cast<double>(platform::monotonic_ns() - wall_before) / 1e9;
    const double cpu = cpu_seconds() - cpu_before;
    std::printf("%8u %8d %12.1f %12.1f %12.1f %12.1f %8.3f %8.3f %6.2f%%\n", run.ms, run.repeats,
                total_error / run.repeats, max_error, total_late / run.repeats, max_late, wall, cpu,
                100.0 * cpu / wall);
  }

  // Back to back without catching up: the timeline's deadlines keep the total from drifting.
  platform::RealClock clock;
  const std::int64_t start = platform::monotonic_ns();
  for (int i = 0; i < 1000; ++i) clock.wait_ms(1);
  const double drift_us = static_cast<double>(platform::monotonic_ns() - start) / 1e3 - 1e6;
  std::printf("1000 back-to-back 1 ms waits: %.1f us late in all\n", drift_us);
}
