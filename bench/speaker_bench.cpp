// Plays drum voices live on the real clock through the speaker output, step after step as the
// program's playback does, into a FIFO standing in for the beeper, and prints when each tone arrived
// against its place on the timeline plus the lead.
//
//   speaker_bench [--seconds S] [--tempo T] [--voice N]
//
// --voice 0 (the default) cycles through voices 2 to 10. The FIFO's reader polls on a core of its
// own, at nice -20 where the system grants it. Two controls
// come first: how late a bare real-time sleep to 30 µs steps wakes on this machine, and how long an
// event takes through the FIFO. To see the speaker thread without real-time priority, run it (as
// root) under `setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice`.
#include <fcntl.h>
#include <linux/input.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.h"
#include "platform/machine/machine.h"
#include "platform/outputs/audio_thread.h"
#include "platform/outputs/speaker/speaker_output.h"
#include "platform/outputs/speaker/speaker_tones.h"
#include "platform/terminal/real_clock.h"
#include "sound/voices.h"

namespace {

namespace fs = std::filesystem;
constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t US = 1'000;

class SilentKeyboard final : public platform::Keyboard {
 public:
  platform::KeyEvent read() override { return platform::ordinary_key(27); }
  bool waiting() override { return false; }
};

class BenchLifecycle final : public platform::Lifecycle {
 public:
  [[noreturn]] void break_request() override { std::exit(130); }
  [[noreturn]] void runtime_error(int code, const std::string& report) override {
    std::fprintf(stderr, "%s\n", report.c_str());
    std::exit(code);
  }
  [[noreturn]] void exit(int status) override { std::exit(status); }
};

// Passes every request on, noting it and when it was submitted.
class TeeSink final : public platform::ToneSink {
 public:
  explicit TeeSink(platform::ToneSink& to) : to_(to) { requests.reserve(1 << 20); submitted.reserve(1 << 20); }
  void submit(const platform::ToneRequest& request) override {
    submitted.push_back(platform::monotonic_ns());
    requests.push_back(request);
    to_.submit(request);
  }
  void settle(std::int64_t until_ns) override { to_.settle(until_ns); }
  std::vector<platform::ToneRequest> requests;
  std::vector<std::int64_t> submitted;

 private:
  platform::ToneSink& to_;
};

struct Options {
  double seconds = 10;
  int tempo = 34;
  int voice = 0;
};

Options parse(int argc, char** argv) {
  Options o;
  bench::Options("speaker_bench")
      .number("seconds", o.seconds, 0.001, 1e9)
      .integer("tempo", o.tempo, 1, 67)
      .integer("voice", o.voice, 0, 10)
      .read(argc, argv);
  return o;
}

// Median, p99, p99.9 and max of the values, in microseconds.
void print_spread(const char* name, std::vector<std::int64_t> v) {
  if (v.empty()) {
    std::printf("%s_count 0\n", name);
    return;
  }
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return static_cast<double>(v[static_cast<std::size_t>(q * (v.size() - 1))]) / US; };
  const auto within = std::count_if(v.begin(), v.end(), [](std::int64_t x) { return x >= -100 * US && x <= 100 * US; });
  std::printf("%s_count %zu\n", name, v.size());
  std::printf("%s_us min %.1f median %.1f p99 %.1f p99.9 %.1f max %.1f\n", name, at(0), at(0.5), at(0.99),
              at(0.999), at(1));
  std::printf("%s_within_100us_percent %.3f\n", name,
              100.0 * static_cast<double>(within) / static_cast<double>(v.size()));
}

// An event and when the reader had it; `stalled` when the reader had been kept from the FIFO for
// longer than STALL_NS just before (the event may have waited as long), so its time tells nothing.
struct Arrival {
  input_event event;
  std::int64_t at_ns;
  bool stalled;
};
constexpr std::int64_t STALL_NS = 20 * US;

// Reads the FIFO at `fd` (opened by its writer) until it closes, noting when each event arrived.
// It polls without sleeping, so that its own wake-up (which in a virtual machine can take longer
// than what is measured) is no part of the figures; the controls show what is left.
class Reader {
 public:
  explicit Reader(int fd)
      : thread_([this, fd] {
          // Not real-time: a real-time thread that never sleeps is stopped for 50 ms of every second
          // (sched_rt_runtime_us). At the highest ordinary priority instead, where it may have one.
          raised = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20) == 0;
          pthread_setname_np(pthread_self(), "bench-reader");
          arrivals.reserve(1 << 20);
          input_event e{};
          std::int64_t last = platform::monotonic_ns();
          for (;;) {
            const ssize_t n = read(fd, &e, sizeof e);
            const std::int64_t now = platform::monotonic_ns();
            if (n == static_cast<ssize_t>(sizeof e))
              arrivals.push_back({e, now, now - last > STALL_NS});
            else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
              break;
            last = now;
          }
        }) {
  }
  void join() { thread_.join(); }
  std::vector<Arrival> arrivals;
  std::atomic<bool> raised{false};

 private:
  std::thread thread_;
};

int open_fifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) return -1;
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The measuring's own share: how long an event written to the FIFO takes to reach the reader,
// written from a real-time thread every millisecond, its time in the event.
void print_fifo_latency(const std::string& path) {
  const int fd = open_fifo(path);
  const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  Reader reader(fd);
  std::thread timed([writer] {
    std::int64_t deadline = platform::monotonic_ns();
    for (int i = 0; i < 2000; ++i) {
      deadline += MS;
      const timespec ts{static_cast<time_t>(deadline / platform::NS_PER_S),
                        static_cast<long>(deadline % platform::NS_PER_S)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      const std::int64_t now = platform::monotonic_ns();
      input_event e{};
      e.time.tv_sec = static_cast<time_t>(now / platform::NS_PER_S);
      e.time.tv_usec = static_cast<suseconds_t>(now % platform::NS_PER_S / US);
      e.value = static_cast<std::int32_t>(now % US);
      [[maybe_unused]] const ssize_t n = write(writer, &e, sizeof e);
    }
    close(writer);
  });
  platform::make_thread_realtime(timed.native_handle());
  timed.join();
  reader.join();
  close(fd);
  std::vector<std::int64_t> latency;
  for (const auto& [e, at, stalled] : reader.arrivals)
    if (!stalled)
      latency.push_back(at - (static_cast<std::int64_t>(e.time.tv_sec) * platform::NS_PER_S + e.time.tv_usec * US +
                              e.value));
  print_spread("fifo_latency", latency);
}

// Nanoseconds the named thread of this process has spent runnable but waiting for a core
// (schedstat's second field), 0 when there is no such thread.
std::int64_t runqueue_wait_ns(const std::string& comm) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream name(task.path() / "comm");
    std::string line;
    if (!std::getline(name, line) || line != comm) continue;
    std::ifstream stat(task.path() / "schedstat");
    std::int64_t running = 0, waiting = 0;
    stat >> running >> waiting;
    return waiting;
  }
  return 0;
}

// The CPU time the machine's host has taken from all cores so far (/proc/stat's steal), and all of it.
std::pair<std::int64_t, std::int64_t> steal_and_total_ticks() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  stat >> cpu;
  std::int64_t value = 0, total = 0, steal = 0;
  for (int i = 0; i < 8 && stat >> value; ++i) {
    total += value;
    if (i == 7) steal = value;
  }
  return {steal, total};
}

// The machine's own floor: how late a real-time thread with the least timer slack wakes when it
// sleeps to absolute deadlines 30 µs apart, as the speaker thread does inside a noise run.
void print_timer_wakes() {
  std::vector<std::int64_t> late;
  std::thread sleeper([&late] {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    std::int64_t deadline = platform::monotonic_ns() + MS;
    for (int i = 0; i < 20000; ++i) {
      deadline += platform::REQUEST_LENGTH_NS;
      const timespec ts{static_cast<time_t>(deadline / platform::NS_PER_S),
                        static_cast<long>(deadline % platform::NS_PER_S)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      const std::int64_t now = platform::monotonic_ns();
      late.push_back(now - deadline);
      deadline = std::max(deadline, now);  // the next one from here when this one came late
    }
  });
  platform::make_thread_realtime(sleeper.native_handle());
  sleeper.join();
  print_spread("timer_wake_late", late);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const fs::path dir = fs::temp_directory_path() / ("tambix_speaker_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  print_timer_wakes();
  print_fifo_latency((dir / "calibration").string());
  const std::string fifo = (dir / "beeper").string();
  const int reader_fd = open_fifo(fifo);
  if (reader_fd < 0) return 1;

  SilentKeyboard keyboard;
  platform::RealClock clock;
  BenchLifecycle lifecycle;
  platform::Machine machine(keyboard, clock, lifecycle);
  machine.time_of_day = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  const platform::Installation installed(machine);

  platform::SpeakerSearch search;
  search.named = fifo;
  auto [output, why] = platform::SpeakerOutput::open(search);
  if (!output) {
    std::fprintf(stderr, "speaker_bench: %s\n", why.c_str());
    return 1;
  }
  Reader reader(reader_fd);
  const auto& arrivals = reader.arrivals;

  TeeSink tee(*output);
  machine.speaker.set_sink(&tee);
  clock.catch_up();
  clock.wait_ms(500);

  const auto step_wait = static_cast<std::uint16_t>((68 - options.tempo) * 224 / 100);
  const std::int64_t end = clock.position_ns() + static_cast<std::int64_t>(options.seconds * 1e9);
  const std::int64_t cpu_start = platform::thread_cpu_ns(pthread_self());
  const auto steal_start = steal_and_total_ticks();
  const std::int64_t speaker_wait_start = runqueue_wait_ns("tambix-speaker");
  const std::int64_t reader_wait_start = runqueue_wait_ns("bench-reader");
  std::size_t steps = 0;
  for (std::size_t i = 0; clock.position_ns() < end; ++i, ++steps) {
    const int voice = options.voice ? options.voice : 2 + static_cast<int>(i % 9);
    sound::play_voice(static_cast<std::int16_t>(voice));
    clock.wait_ms(step_wait);
  }
  const std::int64_t main_cpu = platform::thread_cpu_ns(pthread_self()) - cpu_start;
  const auto steal_end = steal_and_total_ticks();
  const std::int64_t speaker_wait = runqueue_wait_ns("tambix-speaker") - speaker_wait_start;
  const std::int64_t reader_wait = runqueue_wait_ns("bench-reader") - reader_wait_start;
  clock.wait_ms(100);
  const platform::LiveStats stats = output->stats();
  machine.speaker.set_sink(nullptr);
  output.reset();
  reader.join();
  close(reader_fd);
  fs::remove_all(dir);

  // The silence at opening, then one event for each request, then the silence at closing.
  const auto& requests = tee.requests;
  bool matched = arrivals.size() == requests.size() + 2;
  for (std::size_t i = 0; matched && i < requests.size(); ++i)
    matched = arrivals[i + 1].event.value == platform::tone_event_hz(requests[i].divisor);
  std::printf("steps %zu\n", steps);
  std::printf("requests %zu\n", requests.size());
  std::printf("events %zu\n", arrivals.size());
  std::printf("sequence_matches %d\n", matched ? 1 : 0);
  if (!matched) return 1;

  // Against its place plus the lead; and, inside each run of back-to-back requests, the spacing
  // of consecutive tones against their 30 µs. Events the reader had after a stall of its own are
  // left out, and counted.
  std::vector<std::int64_t> error, spacing, voice_start;
  std::size_t stalled = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Arrival& a = arrivals[i + 1];
    stalled += a.stalled;
    if (!a.stalled) error.push_back(a.at_ns - (requests[i].at_ns + platform::SpeakerOutput::LEAD_NS));
    // How late the program thread submits the first tone of a voice: what the lead has to cover.
    if (requests[i].divisor != 0 && (i == 0 || requests[i - 1].divisor == 0))
      voice_start.push_back(tee.submitted[i] - requests[i].at_ns);
    const bool in_run = i > 0 && requests[i].divisor != 0 && requests[i - 1].divisor != 0 &&
                        requests[i].at_ns - requests[i - 1].at_ns == platform::REQUEST_LENGTH_NS;
    if (in_run && !a.stalled && !arrivals[i].stalled)
      spacing.push_back((a.at_ns - arrivals[i].at_ns) - platform::REQUEST_LENGTH_NS);
  }
  std::printf("events_after_reader_stalls %zu\n", stalled);
  print_spread("arrival_error", error);
  print_spread("run_spacing_error", spacing);
  print_spread("voice_submitted_after_place", voice_start);
  std::printf("lead_ms %.3f\n", static_cast<double>(platform::SpeakerOutput::LEAD_NS) / MS);
  std::printf("speaker_thread_realtime %lld\n", static_cast<long long>(stats.audio_thread_realtime));
  std::printf("reader_thread_nice_minus_20 %d\n", reader.raised ? 1 : 0);
  std::printf("voices_placed %lld\n", static_cast<long long>(stats.voices_placed));
  std::printf("late_voices %lld\n", static_cast<long long>(stats.late_voices));
  std::printf("late_max_ms %.3f\n", static_cast<double>(stats.late_max_ns) / MS);
  std::printf("speaker_wake_late_max_us %.1f\n", static_cast<double>(stats.audio_wake_late_max_ns) / US);
  std::printf("speaker_wakes_over_100us_late %lld\n", static_cast<long long>(stats.audio_wakes_late));
  // Wakes so late that the rest of their voice was shifted (a stall, not a busy machine).
  std::printf("speaker_stalls %lld\n", static_cast<long long>(stats.skips));
  std::printf("speaker_thread_cpu_percent %.3f\n",
              100.0 * static_cast<double>(stats.audio_thread_cpu_ns) / (options.seconds * 1e9));
  std::printf("main_thread_cpu_percent %.3f\n", 100.0 * static_cast<double>(main_cpu) / (options.seconds * 1e9));
  std::printf("speaker_thread_runqueue_wait_ms %.3f\n", static_cast<double>(speaker_wait) / MS);
  std::printf("reader_thread_runqueue_wait_ms %.3f\n", static_cast<double>(reader_wait) / MS);
  const std::int64_t ticks = std::max<std::int64_t>(1, steal_end.second - steal_start.second);
  std::printf("host_steal_percent %.2f\n",
              100.0 * static_cast<double>(steal_end.first - steal_start.first) / static_cast<double>(ticks));
  double load[3] = {};
  if (getloadavg(load, 3) > 0) std::printf("load_average %.2f\n", load[0]);
  return 0;
}
