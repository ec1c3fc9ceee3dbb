// Plays a beat of drum voices live on the real clock for a while, then prints the audio thread's
// figures and, given the raw file that an ALSA file sink wrote, the onsets found in it.
//
//   live_audio_bench [--seconds S] [--interval MS] [--voice N] [--raw FILE]
//
// --voice 0 (the default) cycles through voices 2 to 10; --raw names a FLOAT_LE mono file written by
// alsa-lib's file plugin (see tests/e2e/live_audio.sh), read after the device is closed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/audio/live_audio.h"
#include "platform/machine/machine.h"
#include "platform/terminal/real_clock.h"
#include "sound/voices.h"

namespace {

constexpr std::int64_t MS = 1'000'000;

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
  int interval_ms = 150;
  int voice = 0;
  std::string raw;
};

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: live_audio_bench [--seconds S] [--interval MS] [--voice N] [--raw FILE]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (arg == "--seconds")
      o.seconds = std::atof(value);
    else if (arg == "--interval")
      o.interval_ms = std::atoi(value);
    else if (arg == "--voice")
      o.voice = std::atoi(value);
    else if (arg == "--raw")
      o.raw = value;
    else
      usage();
  }
  if (o.seconds <= 0 || o.interval_ms < 70 || o.interval_ms > 60000 || o.voice < 0 || o.voice > 10) usage();
  return o;
}

// First samples of sound (above -40 dB) after at least 10 ms of silence.
std::vector<std::size_t> find_onsets(const std::vector<float>& samples, int rate) {
  const std::size_t quiet_needed = static_cast<std::size_t>(rate / 100);
  std::vector<std::size_t> onsets;
  std::size_t quiet = quiet_needed;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) < 0.01f) {
      ++quiet;
      continue;
    }
    if (quiet >= quiet_needed) onsets.push_back(i);
    quiet = 0;
  }
  return onsets;
}

void report_file(const std::string& path, const platform::LiveAudioStats& stats,
                 const std::vector<std::int64_t>& beats, int interval_ms) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!stats.float_samples) {
    std::printf("file_format s16: not analysed\n");
    return;
  }
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  const double rate = stats.sample_rate;

  double sum_squares = 0;
  std::size_t sounding = 0;
  for (float x : samples) {
    sum_squares += static_cast<double>(x) * x;
    if (std::abs(x) > 0.01f) ++sounding;
  }
  std::printf("file_frames %zu\n", samples.size());
  std::printf("file_rms %.4f\n", samples.empty() ? 0.0 : std::sqrt(sum_squares / samples.size()));
  std::printf("file_sounding_percent %.1f\n", samples.empty() ? 0.0 : 100.0 * sounding / samples.size());

  const std::vector<std::size_t> onsets = find_onsets(samples, stats.sample_rate);
  std::printf("onsets %zu\n", onsets.size());
  double max_spacing_error = 0, spacing_sum = 0;
  for (std::size_t i = 1; i < onsets.size(); ++i) {
    const double spacing_ms = (onsets[i] - onsets[i - 1]) * 1000.0 / rate;
    spacing_sum += spacing_ms;
    max_spacing_error = std::max(max_spacing_error, std::abs(spacing_ms - interval_ms));
  }
  if (onsets.size() > 1) std::printf("onset_spacing_ms_mean %.3f\n", spacing_sum / (onsets.size() - 1));
  std::printf("onset_spacing_ms_max_error %.3f\n", max_spacing_error);

  // Where each beat should be: the prefill, then its timeline distance from the origin.
  double max_offset_error = 0;
  const std::size_t n = std::min(onsets.size(), beats.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double expected = stats.prefill_frames + (beats[i] - stats.origin_ns) * rate / 1e9;
    max_offset_error = std::max(max_offset_error, std::abs(onsets[i] - expected) * 1000.0 / rate);
  }
  std::printf("onset_offset_ms_max_error %.3f\n", max_offset_error);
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

  auto audio = platform::LiveAudio::open();
  if (!audio) {
    std::printf("no audio device: %s\n", platform::LiveAudio::last_alsa_message().c_str());
    return 1;
  }
  machine.speaker.set_sink(audio.get());
  clock.catch_up();  // opening the device took a while

  const auto wall_start = std::chrono::steady_clock::now();
  const std::clock_t cpu_start = std::clock();
  // A short rest first, so the first beat is not at the very start of the stream.
  clock.wait_ms(50);
  const std::int64_t first = clock.position_ns();
  const auto beat_count = static_cast<std::size_t>(options.seconds * 1000 / options.interval_ms);
  std::vector<std::int64_t> beats;
  beats.reserve(beat_count);
  for (std::size_t i = 0; i < beat_count; ++i) {
    const std::int64_t at = first + static_cast<std::int64_t>(i) * options.interval_ms * MS;
    const std::int64_t gap = at - clock.position_ns();
    if (gap > 0) {
      clock.wait_ms(static_cast<std::uint16_t>(gap / MS));
      clock.advance_ns(gap % MS);
    }
    beats.push_back(clock.position_ns());
    sound::play_voice(static_cast<std::int16_t>(options.voice ? options.voice : 2 + i % 9));
  }
  // Let the last voice reach the device before it closes.
  clock.wait_ms(static_cast<std::uint16_t>(options.interval_ms + 2 * platform::LiveAudio::LEAD_NS / MS));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;

  const platform::LiveAudioStats s = audio->stats();
  audio.reset();
  machine.speaker.set_sink(nullptr);

  std::printf("device %s\n", s.device.c_str());
  std::printf("sample_rate %d\n", s.sample_rate);
  std::printf("format %s\n", s.float_samples ? "float" : "s16");
  std::printf("period_frames %u\n", s.period_frames);
  std::printf("buffer_frames %u\n", s.buffer_frames);
  std::printf("lead_ms %.1f\n", s.lead_ns / 1e6);
  // The device's own figure: the render lag plus the delay it reports (a file sink reports none).
  const double queue_ms = s.queue_frames * 1000.0 / s.sample_rate;
  std::printf("device_queue_ms %.1f\n", queue_ms);
  std::printf("reported_lead_ms %.1f\n", platform::LiveAudio::RENDER_LAG_NS / 1e6 + queue_ms);
  std::printf("seconds %.2f\n", wall);
  std::printf("beats %zu\n", beats.size());
  std::printf("frames_written %llu\n", static_cast<unsigned long long>(s.frames_written));
  std::printf("underruns %llu\n", static_cast<unsigned long long>(s.underruns));
  std::printf("late_requests %llu\n", static_cast<unsigned long long>(s.late_requests));
  std::printf("ring_overflows %llu\n", static_cast<unsigned long long>(s.ring_overflows));
  std::printf("dropped_samples %llu\n", static_cast<unsigned long long>(s.dropped_samples));
  std::printf("repeated_samples %llu\n", static_cast<unsigned long long>(s.repeated_samples));
  std::printf("discarded_frames %llu\n", static_cast<unsigned long long>(s.discarded_frames));
  std::printf("device_errors %llu\n", static_cast<unsigned long long>(s.device_errors));
  std::printf("audio_thread_cpu_percent %.2f\n", 100.0 * s.thread_cpu_ns / 1e9 / wall);
  std::printf("process_cpu_percent %.2f\n", 100.0 * cpu / wall);
  if (!options.raw.empty()) report_file(options.raw, s, beats, options.interval_ms);
  return 0;
}
