// Rendering against its floors, in one run: the 20-minute song (8 modules x 99 cycles of a pattern of
// every voice, tempo 67) rendered by tambix-render to WAV at 48 and 192 kHz and to FLAC, beside
// sndfile_floor writing the same frames through libsndfile (flushed and read back, as tambix-render
// does); the CPU of a MIDI render of that song and of each voice; Tambix's CPU up to its first
// screen with sound and without; a data-file line of 100 MB against wc -l.
//
// render_bench [--runs N] [--programs DIR]: every figure is the median of N runs (default 5), the
// programs measured those in DIR (default: this benchmark's own folder, where the build puts them;
// another build's, to compare), the floor always the one built beside this benchmark.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_options.h"
#include "library/data_file.h"
#include "library/records.h"
#include "platform/synth/offline.h"
#include "platform/synth/synth.h"
#include "playback/step_timing.h"
#include "sound/voices.h"

namespace fs = std::filesystem;

namespace {

int runs = 5;
fs::path programs;  // where tambix and tambix-render are
fs::path floor;     // sndfile_floor, built beside this benchmark
fs::path scratch;   // the benchmark's files

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "render_bench: %s\n", message.c_str());
  std::exit(1);
}

// One run of a program: its wall and CPU seconds (its own and its children's), what it printed.
struct Run {
  double wall = 0, cpu = 0;
  int status = -1;
  std::string output;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  int out[2];
  if (pipe(out) != 0) fail("pipe");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(out[0]);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    if (chdir(scratch.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  Run r;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) r.output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string program(const char* name) { return (programs / name).string(); }

// The song's library: pattern 1 goes through the voices 10 down to 1, three times and two more, and
// song 1 plays it in 8 modules of 99 cycles, at tempo 67.
void write_song_library() {
  library::clear_tables(library::pattern_table, library::song_table);
  library::PatternRecord& p = library::pattern_table[1];
  p.name = library::Name("Every voice");
  for (int s = 1; s <= library::STEPS_PER_PATTERN; ++s) p.steps[s] = static_cast<std::int16_t>(10 - (s - 1) % 10);
  p.repeat_marker = library::STEPS_PER_PATTERN;
  p.tempo = 67;
  library::SongRecord& song = library::song_table[1];
  song.name = library::Name("Twenty minutes");
  song.tempo = 67;
  for (int m = 1; m <= library::MODULES_PER_SONG; ++m) song.modules[m] = {p.name, 1, 99};
  std::ofstream(scratch / "TAMBIX.DAT", std::ios::binary) << library::format_library(library::pattern_table, library::song_table);
}

struct Figures {
  double wall, cpu;
};

// One output of the song: tambix-render and the floor in turns, each the median of its runs.
void render_row(const char* label, const std::vector<std::string>& options, const std::string& file,
                std::uint64_t frames, int rate) {
  std::vector<double> wall, cpu, floor_wall, floor_cpu;
  const std::string floor_source = (scratch / ("floor-source-" + std::to_string(rate) + ".wav")).string();
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> argv = {program("tambix-render"), "--song", "1"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", file});
    const Run r = run(argv);
    if (r.status != 0) fail(std::string(label) + ": tambix-render failed");
    wall.push_back(r.wall);
    cpu.push_back(r.cpu);
    // The floor writes the frames of the render itself (a 48 kHz WAV render for FLAC).
    const Run f = run({floor.string(), floor_source, (scratch / ("floor" + fs::path(file).extension().string())).string()});
    double c = 0, w = 0;
    unsigned long long n = 0;
    if (f.status != 0 || std::sscanf(f.output.c_str(), "cpu %lf wall %lf frames %llu", &c, &w, &n) != 3 || n != frames)
      fail(std::string(label) + ": sndfile_floor failed");
    floor_wall.push_back(w);
    floor_cpu.push_back(c);
  }
  const double audio = static_cast<double>(frames) / rate;
  std::printf("  %-13s %7.3f s %7.0f x  %7.3f s %7.0f x  %7.3f s %7.3f s  %5.2f\n", label, median(wall),
              audio / median(wall), median(cpu), audio / median(cpu), median(floor_wall), median(floor_cpu),
              median(cpu) / median(floor_cpu));
}

std::uint64_t frames_of_wav(const std::string& file) { return (fs::file_size(file) - 44) / 2; }

// The CPU of a program's runs, in milliseconds.
double cpu_ms(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  std::vector<double> cpu;
  for (int i = 0; i < runs; ++i) {
    const Run r = run(argv, env);
    if (r.status != 0) fail(argv[0] + " " + argv[1] + " failed");
    cpu.push_back(r.cpu * 1e3);
  }
  return median(cpu);
}

// Tambix in a pseudo-terminal up to its first screen, then Esc: its CPU in milliseconds, or nothing
// when it did not show the screen.
std::optional<double> tambix_first_screen_ms(const std::vector<std::string>& env) {
  std::vector<double> cpu;
  for (int i = 0; i < runs; ++i) {
    int terminal = -1;
    winsize size{25, 80, 0, 0};
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
      setenv("TERM", "xterm-256color", 1);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      if (chdir(scratch.c_str()) != 0) _exit(126);
      const std::string tambix = program("tambix");
      execl(tambix.c_str(), tambix.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string shown;
    bool drawn = false;
    pollfd p{terminal, POLLIN, 0};
    const auto start = std::chrono::steady_clock::now();
    while (!drawn && std::chrono::steady_clock::now() - start < std::chrono::seconds(10) && poll(&p, 1, 100) >= 0) {
      char buffer[4096];
      if (p.revents & POLLIN) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, static_cast<std::size_t>(n));
        drawn = shown.find("Root Menu") != std::string::npos;
      }
    }
    if (drawn && write(terminal, "\x1b", 1) != 1) drawn = false;
    if (!drawn) kill(pid, SIGKILL);

    // Drain until it has ended, so that it never blocks on a full terminal.
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
      char buffer[4096];
      if (poll(&p, 1, 20) > 0 && read(terminal, buffer, sizeof buffer) <= 0) p.fd = -1;
    }
    close(terminal);
    if (!drawn) return std::nullopt;
    cpu.push_back((seconds(usage.ru_utime) + seconds(usage.ru_stime)) * 1e3);
  }
  return median(cpu);
}

// The song synthesised in this process, without a file: the synthesiser's own speed.
void synthesis_row(int rate) {
  std::vector<double> wall;
  std::uint64_t frames = 0;
  for (int i = 0; i < runs; ++i) {
    platform::OfflineMachine m(rate);
    std::vector<float> block(4096);
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < 8 * 99; ++pass)
      for (int s = 1; s <= library::STEPS_PER_PATTERN; ++s) {
        playback::sound_step(10 - (s - 1) % 10, 67);
        const std::uint64_t end = m.synth().frame_at(m.clock().position_ns());
        while (m.synth().frames_rendered() < end) {
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - m.synth().frames_rendered()));
          m.synth().render(block.data(), n);
        }
      }
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    frames = m.synth().frames_rendered();
  }
  const double audio = static_cast<double>(frames) / rate;
  std::printf("  %d Hz: %.3f s, %.0f x real time\n", rate, median(wall), audio / median(wall));
}

// The time of a program's runs, in milliseconds (the file is in the page cache after the first).
double wall_ms(const std::vector<std::string>& argv) {
  std::vector<double> wall;
  for (int i = 0; i < runs + 1; ++i) {
    const Run r = run(argv);
    if (r.status != 0) fail(argv[0] + " failed on " + argv.back());
    if (i > 0) wall.push_back(r.wall * 1e3);
  }
  return median(wall);
}

// A copy of the song's library with one of its lines made 100 MB long.
std::string long_line_library(const std::string& name, int line, const std::string& text) {
  std::ifstream in(scratch / "TAMBIX.DAT", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  lines[static_cast<std::size_t>(line - 1)] = text + "\r";
  const fs::path path = scratch / name;
  std::ofstream out(path, std::ios::binary);
  for (const auto& l : lines) out << l << '\n';
  return path.string();
}

}  // namespace

int main(int argc, char** argv) {
  programs = fs::canonical("/proc/self/exe").parent_path();
  floor = programs / "sndfile_floor";
  std::string other_programs;
  bench::Options("render_bench")
      .integer("runs", runs, 1, 1'000'000)
      .text("programs", other_programs, "DIR")
      .read(argc, argv);
  if (!other_programs.empty()) programs = fs::absolute(other_programs);
  char scratch_name[] = "/tmp/render_bench.XXXXXX";
  if (!mkdtemp(scratch_name)) fail("cannot make a scratch folder");
  scratch = scratch_name;
  write_song_library();
  std::printf("render_bench: %s, medians of %d runs\n", programs.c_str(), runs);

  // The floor's source files: a render of the song at each rate, written once.
  for (const int rate : {48000, 192000}) {
    const std::string source = (scratch / ("floor-source-" + std::to_string(rate) + ".wav")).string();
    if (run({program("tambix-render"), "--song", "1", "--rate", std::to_string(rate), "-o", source}).status != 0)
      fail("tambix-render cannot render the song");
  }
  const std::uint64_t frames_48 = frames_of_wav((scratch / "floor-source-48000.wav").string());
  const std::uint64_t frames_192 = frames_of_wav((scratch / "floor-source-192000.wav").string());
  std::printf("\nThe song: %.1f s of audio, %llu frames at 48 kHz\n", static_cast<double>(frames_48) / 48000,
              static_cast<unsigned long long>(frames_48));
  std::printf("  %-13s %9s %9s  %9s %9s  %9s %9s  %5s\n", "tambix-render", "wall", "speed", "CPU", "by CPU",
              "floor wall", "floor CPU", "CPU/floor");
  render_row("48 kHz WAV", {}, (scratch / "song.wav").string(), frames_48, 48000);
  render_row("192 kHz WAV", {"--rate", "192000"}, (scratch / "song.wav").string(), frames_192, 192000);
  render_row("48 kHz FLAC", {}, (scratch / "song.flac").string(), frames_48, 48000);

  std::printf("\nSynthesis alone, in this process (the song's steps and samples, no file):\n");
  synthesis_row(48000);
  synthesis_row(192000);

  std::printf("\nCPU of a render that needs no samples, or few:\n");
  std::printf("  MIDI file of the song: %.1f ms\n",
              cpu_ms({program("tambix-render"), "--song", "1", "-o", (scratch / "song.mid").string()}));
  std::vector<double> voices;
  for (int v = 1; v <= library::INSTRUMENT_COUNT; ++v)
    voices.push_back(cpu_ms({program("tambix-render"), "--voice", std::to_string(v), "-o", (scratch / "voice.wav").string()}));
  std::printf("  each voice to WAV: %.1f to %.1f ms (median %.1f)\n", *std::min_element(voices.begin(), voices.end()),
              *std::max_element(voices.begin(), voices.end()), median(voices));
  std::printf("  tambix-render --version: %.1f ms\n", cpu_ms({program("tambix-render"), "--version"}));

  std::printf("\nTambix up to its first screen, then Esc (CPU):\n");
  const auto silent = tambix_first_screen_ms({"TAMBIX_AUDIO=none"});
  const auto sounding = tambix_first_screen_ms({"TAMBIX_AUDIO=alsa", "TAMBIX_AUDIO_DEVICE=null"});
  if (silent && sounding)
    std::printf("  without sound %.1f ms, with sound (ALSA's null device) %.1f ms\n", *silent, *sounding);
  else
    std::printf("  Tambix did not show its first screen here\n");
  {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) platform::Synth synth(48000, 0);
    std::printf("  a synthesiser made: %.1f us\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3);
  }

  std::printf("\nA data-file line of 100 MB (tambix-render reading it, less its render of the plain file):\n");
  const std::string plain = (scratch / "TAMBIX.DAT").string();
  auto reading_ms = [&](const std::string& file) {
    return wall_ms({program("tambix-render"), "--pattern", "1", "--data", file, "-o", (scratch / "p.mid").string()}) -
           wall_ms({program("tambix-render"), "--pattern", "1", "--data", plain, "-o", (scratch / "p.mid").string()});
  };
  const std::string name = long_line_library("name.dat", 1, std::string(100'000'000, 'n'));
  const std::string number = long_line_library("number.dat", 2, std::string(100'000'000, '3'));
  const std::string blanks = long_line_library("blanks.dat", 3, std::string(100'000'000, ' ') + "67");
  const double wc = wall_ms({"/usr/bin/wc", "-l", name});
  std::printf("  a name %.1f ms, a number %.1f ms, blanks before a number %.1f ms; wc -l %.1f ms\n", reading_ms(name),
              reading_ms(number), reading_ms(blanks), wc);

  fs::remove_all(scratch);
  return 0;
}
