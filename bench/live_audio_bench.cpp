// Plays drum voices live on the real clock, step after step as the program's playback does, then
// prints the audio thread's figures; --hits writes when each step was due (the timeline is the
// monotonic clock), for recording_check.
//
//   live_audio_bench [--seconds S] [--tempo T] [--voice N] [--pause-every S] [--hits FILE] [--idle S]
//
// --voice 0 (the default) cycles through voices 2 to 10; each step is the voice followed by the
// step wait of the tempo (1 to 67). --pause-every S stops for two seconds after every S seconds of
// steps, long enough for the stream to stop, so that the first sound after a pause is measured too.
// Playing starts two seconds after the device opens, as the program's title screen gives it.
// The CPU and context switches of the sound threads (all but the program's) are printed for the
// steps. --idle S stays silent, from a second and a half after the last voice (the output lets
// its stream go after a second), for S seconds and prints what the output costs then:
// its wakes, and the CPU time and wakeups of every other thread of the process (a sound server's
// client library has its own).
// SIGINT or SIGTERM ends the steps early, with the figures printed as at the end; SIGUSR1 prints
// the output's figures so far on stderr, from the "chosen" line on.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_options.h"
#include "platform/machine/machine.h"
#include "platform/outputs/audio_thread.h"
#include "platform/outputs/choice/choice.h"
#include "platform/terminal/real_clock.h"
#include "sound/voices.h"

namespace {

constexpr std::int64_t MS = 1'000'000;

volatile sig_atomic_t stop_asked = 0;
volatile sig_atomic_t figures_asked = 0;

// Only the main thread takes the signals: the output's threads, started after this, inherit the
// mask blocked, and the main thread unblocks it once the output is open.
sigset_t bench_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return set;
}

void take_signals() {
  struct sigaction action{};
  action.sa_handler = [](int signal) {
    if (signal == SIGUSR1)
      figures_asked = 1;
    else
      stop_asked = 1;
  };
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGUSR1}) sigaction(signal, &action, nullptr);
  const sigset_t set = bench_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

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

struct Options {
  double seconds = 10;
  int tempo = 34;
  int voice = 0;
  double pause_every = 0;
  std::string hits;
  double idle = 0;
};

Options parse(int argc, char** argv) {
  Options o;
  bench::Options("live_audio_bench")
      .number("seconds", o.seconds, 0.001, 1e9)
      .integer("tempo", o.tempo, 1, 67)
      .integer("voice", o.voice, 0, 10)
      .number("pause-every", o.pause_every, 0, 1e9)
      .text("hits", o.hits)
      .number("idle", o.idle, 0, 1e9)
      .read(argc, argv);
  return o;
}

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Context switches, voluntary and not, of the whole process (ended threads too) and of the caller.
struct Switches {
  long process = 0, main = 0;
};
Switches context_switches() {
  rusage self{}, thread{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_THREAD, &thread);
  return {self.ru_nvcsw + self.ru_nivcsw, thread.ru_nvcsw + thread.ru_nivcsw};
}

// CPU nanoseconds and times scheduled in, summed over the process's threads but the caller, from
// /proc/self/task/*/schedstat.
struct LiveIdle {
  double wakes = 0, cpu_percent = 0, runs = 0;
};
struct ThreadsUse {
  double cpu_ns = 0;
  double runs = 0;
};
ThreadsUse other_threads_use() {
  ThreadsUse use;
  const std::string self = std::to_string(gettid());
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return use;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || self == entry->d_name) continue;
    std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/schedstat");
    double cpu = 0, waiting = 0, runs = 0;
    if (in >> cpu >> waiting >> runs) use.cpu_ns += cpu, use.runs += runs;
  }
  closedir(dir);
  return use;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);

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

  take_signals();
  platform::ChosenOutput chosen = platform::open_output();
  const sigset_t signals = bench_signals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  std::printf("chosen %s\n", chosen.why.c_str());
  std::fflush(stdout);  // the signals are taken from here on
  if (!chosen.output) return 1;
  auto& audio = chosen.output;
  // MIDI through another server than the sound's: the same requests to both, as the program does.
  struct Both final : platform::ToneSink {
    platform::ToneSink* sound;
    platform::ToneSink* midi;
    void submit(const platform::ToneRequest& r) override {
      sound->submit(r);
      midi->submit(r);
    }
    void settle(std::int64_t until_ns) override {
      sound->settle(until_ns);
      midi->settle(until_ns);
    }
  } both;
  both.sound = audio.get();
  both.midi = chosen.midi.get();
  machine.speaker.set_sink(chosen.midi ? static_cast<platform::ToneSink*>(&both) : audio.get());
  clock.catch_up();  // opening the device took a while
  clock.wait_ms(2000);

  const std::int64_t wall_start = platform::monotonic_ns();
  const double process_cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const double main_cpu_start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  const platform::LiveStats before = audio->stats();
  const Switches switches_before = context_switches();
  const auto step_wait = static_cast<std::uint16_t>((68 - options.tempo) * 224 / 100);
  std::vector<std::pair<std::int64_t, int>> hits;
  const std::int64_t end = clock.position_ns() + static_cast<std::int64_t>(options.seconds * 1e9);
  std::int64_t next_pause = options.pause_every > 0 ? clock.position_ns() + static_cast<std::int64_t>(options.pause_every * 1e9) : end;
  for (std::size_t i = 0; clock.position_ns() < end && !stop_asked; ++i) {
    if (figures_asked) {
      figures_asked = 0;
      platform::print_live_stats(audio->stats(), stderr);
      std::fflush(stderr);
    }
    if (clock.position_ns() >= next_pause) {
      clock.wait_ms(2000);
      next_pause = clock.position_ns() + static_cast<std::int64_t>(options.pause_every * 1e9);
    }
    const int voice = options.voice ? options.voice : 2 + static_cast<int>(i % 9);
    hits.emplace_back(clock.position_ns(), voice);
    sound::play_voice(static_cast<std::int16_t>(voice));
    clock.wait_ms(step_wait);
  }
  const double wall = static_cast<double>(platform::monotonic_ns() - wall_start) / platform::NS_PER_S;
  const double process_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_cpu_start;
  const double main_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - main_cpu_start;
  const Switches switches_after = context_switches();
  const platform::LiveStats s = audio->stats();
  const std::string note = audio->note();
  // Let the last voice reach the listener before the device closes.
  clock.wait_ms(static_cast<std::uint16_t>(2 * s.lead_ns / MS + 100));
  LiveIdle idle;
  if (options.idle > 0) {
    clock.wait_ms(1500);  // the output lets its stream go after a second of silence
    const platform::LiveStats idle_before = audio->stats();
    const ThreadsUse use_before = other_threads_use();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.idle));
    const ThreadsUse use_after = other_threads_use();
    idle.wakes = static_cast<double>(audio->stats().wakes - idle_before.wakes) / options.idle;
    idle.cpu_percent = 100.0 * (use_after.cpu_ns - use_before.cpu_ns) / 1e9 / options.idle;
    idle.runs = (use_after.runs - use_before.runs) / options.idle;
  }
  machine.speaker.set_sink(nullptr);
  audio.reset();
  chosen.midi.reset();

  if (!options.hits.empty()) {
    std::ofstream out(options.hits);
    for (const auto& [at, voice] : hits) out << at << ' ' << voice << '\n';
  }
  platform::print_live_stats(s, stdout);
  if (!note.empty()) std::printf("note %s\n", note.c_str());
  std::printf("seconds %.2f\n", wall);
  std::printf("hits %zu\n", hits.size());
  std::printf("audio_wakes_per_second %.1f\n", static_cast<double>(s.wakes - before.wakes) / wall);
  std::printf("audio_thread_cpu_percent %.3f\n", 100.0 * static_cast<double>(s.audio_thread_cpu_ns - before.audio_thread_cpu_ns) / 1e9 / wall);
  std::printf("main_thread_cpu_percent %.3f\n", 100.0 * main_cpu / wall);
  std::printf("process_cpu_percent %.3f\n", 100.0 * process_cpu / wall);
  // Every thread but the program's: the output's, and any its library started (and ended).
  std::printf("sound_threads_cpu_percent %.3f\n", 100.0 * (process_cpu - main_cpu) / wall);
  std::printf("sound_threads_switches_per_second %.1f\n",
              static_cast<double>((switches_after.process - switches_before.process) -
                                  (switches_after.main - switches_before.main)) / wall);
  if (options.idle > 0) {
    std::printf("idle_audio_wakes_per_second %.2f\n", idle.wakes);
    std::printf("idle_threads_cpu_percent %.4f\n", idle.cpu_percent);
    std::printf("idle_threads_wakeups_per_second %.2f\n", idle.runs);
  }
  return 0;
}
