// Drift of a long render: ten minutes of a song through tambix-render, every step's onset against the timeline.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench_options.h"
#include "library/data_file.h"
#include "library/records.h"
#include "platform/machine/monotonic.h"
#include "platform/machine/speaker.h"
#include "platform/sound_files/sound_file.h"
#include "platform/synth/offline.h"
#include "playback/step_timing.h"
#include "sound/voices.h"

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 48000;
using platform::NS_PER_S;
constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t TEN_MINUTES_NS = 600 * NS_PER_S, MINUTE_NS = 60 * NS_PER_S;
// At 48 kHz every third sample begins on a whole nanosecond: a voice started at t and one started at
// t mod GRID_NS lie on the sample grid alike, so they render to the same samples (but for a float's last
// bit from the sub-sample position far along the timeline, at times one 16-bit step in the file).
constexpr std::int64_t GRID_NS = 62'500;
// Samples after a stop in which the band-limited edge may still ring (the synth's steps are 64 long).
constexpr std::int64_t EDGE_TAIL = 128;
constexpr int SONG_TEMPO = 43;

// Each voice's length on the timeline: its waits in ms, and its requests that follow another request
// with no wait between, each taking REQUEST_LENGTH_NS.
struct VoiceTiming {
  int waits_ms;
  int back_to_back;
};
constexpr std::array<VoiceTiming, 11> VOICES = {{
    {0, 0},
    {50, 0},          // Rest
    {11, 1799},       // Drip: 1800 rising tones, then a wait
    {1 + 42, 0},      // Click
    {20, 600},        // Shaker: 600 tones and the stop
    {20 + 26, 0},     // Claves
    {5 * 9 + 6, 0},   // Agogo: five held tones and the tail
    {27, 480},        // High Hat: 480 tones and the stop
    {9, 850},         // Snare: 500 + 350 tones and the stop
    {5 * 9 + 6, 0},   // Low Tom
    {17 * 2 + 8, 0},  // Kick: seventeen held tones and the tail
}};
// Voices without random numbers, which render the same wherever they are played.
constexpr std::array<bool, 11> DETERMINISTIC = {false, true, true, true, false, true, true, false, false, true, true};

std::int64_t voice_ns(int v) {
  return VOICES[v].waits_ms * MS + VOICES[v].back_to_back * platform::REQUEST_LENGTH_NS;
}

// The first sample that begins at or after t: ceil(t x rate), the renderer's rule for onsets and lengths.
std::int64_t first_sample(std::int64_t t_ns) { return (t_ns * RATE + NS_PER_S - 1) / NS_PER_S; }

library::PatternRecord make_pattern(const char* name, std::vector<std::int16_t> steps, int marker, int tempo) {
  library::PatternRecord p;
  p.name = library::Name(name);
  for (std::size_t i = 0; i < steps.size(); ++i) p.steps[static_cast<int>(i) + 1] = steps[i];
  p.repeat_marker = static_cast<std::int16_t>(marker);
  p.tempo = static_cast<std::int16_t>(tempo);
  return p;
}

// Three patterns over all ten voices (the last has steps past its repeat marker that never play) and
// eight modules with varying cycles: about a minute a pass at tempo 43.
void build_song() {
  library::clear_tables(library::pattern_table, library::song_table);
  library::pattern_table[1] = make_pattern("Groove", {10, 7, 8, 7, 10, 10, 8, 7, 10, 7, 8, 7, 10, 3, 8, 4}, 16, 20);
  library::pattern_table[2] = make_pattern("Fill", {8, 8, 9, 9, 6, 6, 5, 5, 2, 3, 3, 8}, 12, 55);
  library::pattern_table[3] = make_pattern(
      "Break", {10, 1, 7, 1, 8, 2, 6, 9, 4, 4, 5, 3, 10, 10, 1, 8, 9, 6, 2, 7, 2, 2, 2, 2}, 20, 67);
  library::SongRecord& song = library::song_table[1];
  song.name = library::Name("Ten minutes");
  song.tempo = SONG_TEMPO;
  song.repeat_switch = base::BoundedString<library::REPEAT_SWITCH_LENGTH>("On");
  const std::array<std::pair<int, int>, 8> modules = {{{1, 6}, {2, 3}, {3, 4}, {1, 4}, {2, 6}, {3, 3}, {1, 8}, {2, 4}}};
  for (int m = 1; m <= 8; ++m) {
    const auto [p, cycles] = modules[m - 1];
    song.modules[m] = {library::pattern_table[p].name, static_cast<std::int16_t>(p), static_cast<std::int16_t>(cycles)};
  }
}

// One pass of the song as instruments, straight from the records: each module's pattern, steps 1 to
// its repeat marker, as many times as its cycles.
std::vector<int> song_pass() {
  std::vector<int> steps;
  const library::SongRecord& song = library::song_table[1];
  for (int m = 1; m <= library::MODULES_PER_SONG && song.modules[m].in_use(); ++m) {
    const library::PatternRecord& p = library::pattern_table[song.modules[m].pattern_number];
    for (int c = 0; c < song.modules[m].cycles; ++c)
      for (int s = 1; s <= p.repeat_marker; ++s) steps.push_back(p.steps[s]);
  }
  return steps;
}

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "render_drift_bench: %s\n", message.c_str());
  std::exit(1);
}

std::vector<float> read_back(const fs::path& path) {
  auto contents = platform::read_sound_file(path.string());
  if (!contents || contents->channels != 1 || contents->sample_rate != RATE) fail("cannot read " + path.string());
  return std::move(contents->samples);
}

// Voice v played alone from timeline position phase_ns, through the same 16-bit file as the song.
class AloneVoices {
 public:
  explicit AloneVoices(fs::path scratch) : scratch_(std::move(scratch)) {}
  const std::vector<float>& get(int v, std::int64_t phase_ns) {
    auto& samples = cache_[{v, phase_ns}];
    if (samples.empty()) {
      std::vector<float> rendered;
      {
        platform::OfflineMachine m(RATE);
        m.clock().advance_ns(phase_ns);
        sound::play_voice(static_cast<std::int16_t>(v));
        m.render_until_now(rendered);
      }
      const std::string error =
          platform::write_sound_file(scratch_.string(), platform::SoundFileType::wav, RATE, rendered);
      if (!error.empty()) fail("cannot write " + scratch_.string() + ": " + error);
      samples = read_back(scratch_);
    }
    return samples;
  }

 private:
  fs::path scratch_;
  std::map<std::pair<int, std::int64_t>, std::vector<float>> cache_;
};

struct MinuteErrors {
  std::int64_t max_abs = 0;
  double sum = 0;
  int count = 0;
  void add(std::int64_t e) {
    max_abs = std::max(max_abs, std::abs(e));
    sum += static_cast<double>(e);
    ++count;
  }
  double mean() const { return count ? sum / count : 0; }
};

fs::path make_directory() {
  std::random_device seed;
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = fs::temp_directory_path() / ("tambix-drift-" + std::to_string(seed()));
    if (fs::create_directory(candidate, error)) return candidate;
  }
  fail("cannot create a temporary directory");
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  bench::Options("render_drift_bench").operand("PATH-OF-tambix-render", path, false).read(argc, argv);
  const fs::path renderer = !path.empty() ? fs::path(path) : fs::absolute(argv[0]).parent_path() / "tambix-render";
  if (!fs::is_regular_file(renderer)) fail("no renderer at " + renderer.string() + " (build tambix-render)");

  const fs::path dir = make_directory();
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};

  // The data file, saved by the library's own writer.
  {
    platform::OfflineMachine m(RATE);
    build_song();
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    const bool saved = static_cast<bool>(library::save_library(library::pattern_table, library::song_table));
    fs::current_path(previous);
    if (!saved) {
      std::fprintf(stderr, "render_drift_bench: cannot save the library in %s\n", dir.c_str());
      return 1;
    }
  }

  // The expected timeline: each step is its voice and then step_delay_ms(tempo).
  const std::int64_t delay_ns = playback::step_delay_ms(SONG_TEMPO) * MS;
  const std::vector<int> pass = song_pass();
  std::int64_t pass_ns = 0;
  for (const int v : pass) pass_ns += voice_ns(v) + delay_ns;
  const int cycles = static_cast<int>((TEN_MINUTES_NS + pass_ns - 1) / pass_ns);
  std::vector<int> steps;
  std::vector<std::int64_t> onsets;
  std::int64_t t = 0;
  for (int c = 0; c < cycles; ++c)
    for (const int v : pass) {
      steps.push_back(v);
      onsets.push_back(t);
      t += voice_ns(v) + delay_ns;
    }
  const std::int64_t total_ns = t;
  const std::int64_t expected_length = first_sample(total_ns);

  const fs::path song_file = dir / "song.wav";
  const std::string command = quoted(renderer.string()) + " --song 1 --cycles " + std::to_string(cycles) +
                              " --data " + quoted((dir / library::DATA_FILE_NAME).string()) + " -o " +
                              quoted(song_file.string());
  const std::int64_t start = platform::monotonic_ns();
  const int status = std::system(command.c_str());
  const double render_s = static_cast<double>(platform::monotonic_ns() - start) / NS_PER_S;
  if (status != 0) fail("tambix-render failed: " + command);
  const std::vector<float> file = read_back(song_file);
  const auto length = static_cast<std::int64_t>(file.size());
  auto at = [&](std::int64_t k) { return k >= 0 && k < length ? file[static_cast<std::size_t>(k)] : 0.0f; };

  AloneVoices alone(dir / "alone.wav");
  MinuteErrors all, first_minute, last_minute;
  int compared = 0, identical = 0, missing = 0, loud_waits = 0;
  float largest_difference = 0;
  std::int64_t last_error = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const int v = steps[i];
    const std::int64_t onset = onsets[i];
    const std::int64_t begin = first_sample(onset);
    const std::int64_t end = first_sample(onset + voice_ns(v));
    const std::int64_t next = i + 1 < steps.size() ? first_sample(onsets[i + 1]) : length;

    const std::int64_t phase = onset % GRID_NS;
    const std::int64_t own_begin = first_sample(phase);
    if (v != 1) {
      // The first sound after the previous step's wait has gone quiet, against the first sound of the
      // voice alone at the same place on the sample grid: an edge just before a sample's start is
      // still below the 16-bit step there, so the first sound may come a sample after `begin`.
      const std::vector<float>& own = alone.get(v, phase);
      std::int64_t own_first = own_begin;
      while (own_first < static_cast<std::int64_t>(own.size()) && own[static_cast<std::size_t>(own_first)] == 0.0f)
        ++own_first;
      std::int64_t k = first_sample(onset - delay_ns) + EDGE_TAIL;
      while (k < end && at(k) == 0.0f) ++k;
      if (k == end) {
        ++missing;
      } else {
        const std::int64_t error = k - (begin + own_first - own_begin);
        all.add(error);
        if (onset < MINUTE_NS) first_minute.add(error);
        if (onset >= total_ns - MINUTE_NS) last_minute.add(error);
        last_error = error;
      }
    }
    if (DETERMINISTIC[v]) {
      const std::vector<float>& own = alone.get(v, phase);
      float difference = 0;
      for (std::int64_t j = 0; j < end - begin; ++j) {
        const auto o = static_cast<std::size_t>(own_begin + j);
        difference = std::max(difference, std::fabs(at(begin + j) - (o < own.size() ? own[o] : 0.0f)));
      }
      ++compared;
      if (difference == 0) ++identical;
      largest_difference = std::max(largest_difference, difference);
    }
    // After the stop's edge has rung out, the wait up to the next step is exactly silent.
    for (std::int64_t k = v == 1 ? begin : end + EDGE_TAIL; k < next; ++k)
      if (at(k) != 0.0f) {
        ++loud_waits;
        break;
      }
  }

  const double audio_s = static_cast<double>(length) / RATE;
  std::printf("song: %zu steps a pass, %.3f s a pass at tempo %d (%d ms waits), %d passes\n", pass.size(),
              static_cast<double>(pass_ns) / NS_PER_S, SONG_TEMPO, playback::step_delay_ms(SONG_TEMPO), cycles);
  std::printf("steps rendered:              %zu (%d audible onsets measured, %d not found)\n", steps.size(),
              all.count, missing);
  std::printf("length:                      %lld samples, expected %lld (%+lld)\n", static_cast<long long>(length),
              static_cast<long long>(expected_length), static_cast<long long>(length - expected_length));
  std::printf("max onset error:             %lld samples over %.1f s\n", static_cast<long long>(all.max_abs),
              static_cast<double>(total_ns) / NS_PER_S);
  std::printf("first minute / last minute:  max %lld / %lld samples, mean %+.3f / %+.3f\n",
              static_cast<long long>(first_minute.max_abs), static_cast<long long>(last_minute.max_abs),
              first_minute.mean(), last_minute.mean());
  std::printf("drift, first to last minute: %+.3f samples (last step %+lld)\n",
              last_minute.mean() - first_minute.mean(), static_cast<long long>(last_error));
  std::printf("steps equal to the voice alone: %d of %d deterministic ones (largest difference %.0f LSB of 16 bits)\n",
              identical, compared, static_cast<double>(largest_difference) * 32768);
  std::printf("waits with sound in them:    %d\n", loud_waits);
  std::printf("render: %.1f s of audio in %.3f s (tambix-render, WAV written): %.0f x real time\n", audio_s,
              render_s, audio_s / render_s);
  return 0;
}
