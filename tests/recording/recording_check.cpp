// Compares a recording of live sound with the steps that were due: finds each step's onset, its
// error against the ideal grid, the length of each voice heard and any gap inside one. A step not
// heard near its time is looked for later: heard late, or lost.
//
//   recording_check RECORDING --hits FILE [--timing FILE | --clock FILE] [--min-seconds S] [--late ok|fail]
//   recording_check RECORDING --steps "V V ..." --tempo T [--min-seconds S] [--late ok|fail]
//   (either with [--window MS] [--grid-seconds S] [--errors FILE])
//
// RECORDING is any file libsndfile reads (mono). --hits names a file of "TIMELINE_NS VOICE" lines,
// one per step (live_audio_bench writes it); --steps gives a pattern's voices, played over and over
// at tempo T as the program's playback does, timed from its first onset. --timing names
// monitor_record's log: the recording is then placed on the monotonic clock by it, and the lead and
// the drift are measured against the timeline itself. --clock names graph_record's log of each
// cycle's first frame and the graph's own time for it: each onset is placed on that clock by the
// cycle it came in, so a graph whose frames lose time (a stall, a restart) keeps the steps on
// the clock, as the timeline is. Without either the grid is fitted to the onsets
// (a sound server's clock may run a little off the nominal rate), which measures their spread but
// not a steady drift. Prints "key value" lines; exits 1 when a hit is lost or late, a voice is cut
// or broken, or the recording holds fewer than S seconds of steps; with --late ok a step heard late
// but whole passes (lateness is then the benchmarks' to measure). --errors FILE writes each step's
// time, onset error and onset frame. --window MS looks for each step that far around its place
// (30 ms unless told). --grid-seconds S fits the grid to the steps of the first S seconds alone, as
// one line: a later change of the timing then shows as the error of every step after it; each
// step is then looked for where the one before it was heard against the grid, so that steps moved
// by more than the window in all, a little at a time, are still told apart.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/synth/offline.h"
#include "platform/machine/monotonic.h"
#include "sound/voices.h"

namespace {

// Sound above -40 dB; the band-limited edges settle below it within a few samples.
constexpr float LOUD = 0.01f;
// Silence through a sound server at full volume is exactly zero: a run of it inside a voice is a
// gap (a square wave crosses zero in a sample or two).
constexpr float ZERO = 1e-7f;
constexpr std::size_t GAP_SAMPLES = 24;
// A quiet run this long ends a voice; inside one it is a gap.
constexpr std::size_t QUIET_END_MS = 1;
// A voice is looked for this far around where it is due.
constexpr double DEFAULT_WINDOW_MS = 30;
// One not found there may have come late (the live output shifts a late voice whole): it is looked
// for up to this much later, short of the next step.
constexpr double LATE_WINDOW_MS = 150;
// Samples beyond what the renders themselves vary by. A noise voice may end on a run of pitches
// above the band limit, nearly silent, which renders of other random draws rarely show: half a
// millisecond more for those.
constexpr long LENGTH_TOLERANCE = 2;
constexpr long NOISE_LENGTH_TOLERANCE = 24;

struct Hit {
  std::int64_t at_ns;  // timeline position
  int voice;
};

// Recording frame to time, t = a + b * frame, by least squares.
struct Line {
  double a = 0, b = 1;
  double at(double x) const { return a + b * x; }
  double inverse(double y) const { return (y - a) / b; }
};
Line fit(const std::vector<std::pair<double, double>>& points);

// A sound server's clock need not run at one rate (a null sink's does not): the recorder's log is
// fitted piecewise, over the LOCAL_FRAMES around each frame asked for.
class RecordingClock {
 public:
  static constexpr double LOCAL_FRAMES = 240'000;
  // ns_per_frame: each point is a cycle's start, and within a cycle frames go at this rate.
  explicit RecordingClock(std::vector<std::pair<double, double>> points, double ns_per_frame = 0)
      : points_(std::move(points)), ns_per_frame_(ns_per_frame) {
    overall_ = fit(points_);
  }
  double at(double frame) const {
    if (ns_per_frame_ > 0) {
      const auto& [f, ns] = *cycle_of(frame);
      return ns + (frame - f) * ns_per_frame_;
    }
    return local(frame).at(frame);
  }
  double inverse(double ns) const {
    const double guess = overall_.inverse(ns);
    if (ns_per_frame_ > 0) {
      // The cycle the guess falls in, or the one before when the time is earlier than its start.
      auto c = cycle_of(guess);
      if (c != points_.begin() && ns < c->second) --c;
      return c->first + (ns - c->second) / ns_per_frame_;
    }
    return local(guess).inverse(ns);
  }
  const Line& overall() const { return overall_; }

 private:
  Line local(double frame) const {
    auto lower = std::lower_bound(points_.begin(), points_.end(), std::make_pair(frame - LOCAL_FRAMES, -1e300));
    auto upper = std::lower_bound(points_.begin(), points_.end(), std::make_pair(frame + LOCAL_FRAMES, -1e300));
    if (upper - lower < 20) return overall_;
    return fit(std::vector<std::pair<double, double>>(lower, upper));
  }
  std::vector<std::pair<double, double>>::const_iterator cycle_of(double frame) const {
    auto c = std::upper_bound(points_.begin(), points_.end(), std::make_pair(frame, 1e300));
    return c == points_.begin() ? c : c - 1;
  }
  std::vector<std::pair<double, double>> points_;
  double ns_per_frame_;
  Line overall_;
};

Line fit(const std::vector<std::pair<double, double>>& points) {
  double sx = 0, sy = 0;
  for (const auto& [x, y] : points) sx += x, sy += y;
  const auto n = static_cast<double>(points.size());
  const double mx = sx / n, my = sy / n;
  double sxx = 0, sxy = 0;
  for (const auto& [x, y] : points) sxx += (x - mx) * (x - mx), sxy += (x - mx) * (y - my);
  Line line;
  line.b = sxy / sxx;
  line.a = my - line.b * mx;
  return line;
}

std::vector<std::pair<double, double>> read_points(const char* path) {
  std::ifstream in(path);
  std::vector<std::pair<double, double>> points;
  double frames = 0, ns = 0;
  while (in >> frames >> ns) points.emplace_back(frames, ns);
  return points;
}

std::vector<std::pair<double, double>> read_timing(const char* path) {
  std::vector<std::pair<double, double>> points = read_points(path);
  // The first second: the server is still settling its latency.
  if (points.size() > 200) points.erase(points.begin(), points.begin() + 100);
  return points;
}

std::vector<float> read_recording(const char* path, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file) {
    std::fprintf(stderr, "recording_check: %s: %s\n", path, sf_strerror(nullptr));
    std::exit(2);
  }
  rate = info.samplerate;
  std::vector<float> all(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(file, all.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = all[i * static_cast<std::size_t>(info.channels)];
  return mono;
}

std::vector<Hit> read_hits(const char* path) {
  std::ifstream in(path);
  std::vector<Hit> hits;
  Hit h{};
  while (in >> h.at_ns >> h.voice) hits.push_back(h);
  return hits;
}

bool loud(float x) { return std::abs(x) > LOUD; }

// The first loud sample in [from, to) that follows at least `quiet` quiet samples (or the start).
std::ptrdiff_t onset_in(const std::vector<float>& s, std::ptrdiff_t from, std::ptrdiff_t to, std::size_t quiet) {
  from = std::max<std::ptrdiff_t>(from, 0);
  to = std::min<std::ptrdiff_t>(to, static_cast<std::ptrdiff_t>(s.size()));
  std::size_t run = quiet;
  for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, from - static_cast<std::ptrdiff_t>(quiet)); i < to; ++i) {
    if (!loud(s[static_cast<std::size_t>(i)])) {
      ++run;
      continue;
    }
    if (i >= from && run >= quiet) return i;
    run = 0;
  }
  return -1;
}

// From an onset, the sounding length up to the first quiet run of `quiet` samples.
std::size_t sounding_length(const std::vector<float>& s, std::size_t onset, std::size_t quiet) {
  std::size_t last = onset, run = 0;
  for (std::size_t i = onset; i < s.size() && run < quiet; ++i) {
    if (loud(s[i])) {
      last = i;
      run = 0;
    } else {
      ++run;
    }
  }
  return last + 1 - onset;
}

// Each voice rendered alone at several sub-sample phases (and, for the noise voices, from
// several random states): the least and greatest sounding length in samples.
struct Span {
  long least = 0, most = 0;
};
std::vector<Span> voice_lengths(int rate, std::size_t quiet) {
  std::vector<Span> lengths(11);
  for (int v = 2; v <= 10; ++v) {
    const int variants = v == 4 || v == 7 || v == 8 ? 64 : 16;
    for (int variant = 0; variant < variants; ++variant) {
      platform::OfflineMachine m(rate);
      m.machine().time_of_day = [variant] { return static_cast<std::uint64_t>(1'700'000'000'000'000 + variant * 7919); };
      sound::reseed_random();
      m.clock().advance_ns(10'000'000 + std::int64_t{variant} * platform::NS_PER_S / rate / variants);
      sound::play_voice(static_cast<std::int16_t>(v));
      m.clock().advance_ns(50'000'000);
      std::vector<float> rendered;
      m.render_until_now(rendered);
      const std::ptrdiff_t at = onset_in(rendered, 0, static_cast<std::ptrdiff_t>(rendered.size()), quiet);
      const auto length = at < 0 ? 0L : static_cast<long>(sounding_length(rendered, static_cast<std::size_t>(at), quiet));
      Span& span = lengths[static_cast<std::size_t>(v)];
      span.least = variant == 0 ? length : std::min(span.least, length);
      span.most = std::max(span.most, length);
    }
  }
  return lengths;
}

// The longest run of exact silence in [from, to).
std::size_t longest_zero_run(const std::vector<float>& s, std::size_t from, std::size_t to) {
  std::size_t run = 0, longest = 0;
  for (std::size_t i = from; i < std::min(to, s.size()); ++i) {
    run = std::abs(s[i]) < ZERO ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// A pattern's steps over and over, timed on the virtual clock by the voices and step waits themselves.
std::vector<Hit> pattern_hits(const std::vector<int>& steps, int tempo, double seconds) {
  platform::OfflineMachine m;
  std::vector<Hit> hits;
  const auto step_wait = static_cast<std::uint16_t>((68 - tempo) * 224 / 100);
  for (std::size_t i = 0; m.clock().position_ns() < static_cast<std::int64_t>(seconds * 1e9); ++i) {
    hits.push_back({m.clock().position_ns(), steps[i % steps.size()]});
    sound::play_voice(static_cast<std::int16_t>(steps[i % steps.size()]));
    m.clock().wait_ms(step_wait);
  }
  return hits;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(k, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  auto usage = [] {
    std::fprintf(stderr,
                 "usage: recording_check RECORDING (--hits FILE [--timing FILE | --clock FILE] | --steps \"V V ...\" "
                 "--tempo T) [--min-seconds S] [--late ok|fail] [--window MS] [--grid-seconds S] [--errors FILE]\n");
    std::exit(2);
  };
  if (argc < 4 || argc % 2 != 0) usage();
  std::string hits_file, timing_file, clock_file, errors_file;
  std::vector<int> steps;
  int tempo = 0;
  double min_seconds = 0, window_ms = DEFAULT_WINDOW_MS, grid_seconds = 0;
  bool late_ok = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--hits") {
      hits_file = argv[i + 1];
    } else if (option == "--timing") {
      timing_file = argv[i + 1];
    } else if (option == "--clock") {
      clock_file = argv[i + 1];
    } else if (option == "--steps") {
      std::string list = argv[i + 1];
      for (char& c : list) c = c == ',' ? ' ' : c;
      char* p = list.data();
      for (char* end = nullptr;; p = end) {
        const long v = std::strtol(p, &end, 10);
        if (end == p) break;
        steps.push_back(static_cast<int>(v));
      }
    } else if (option == "--tempo") {
      tempo = std::atoi(argv[i + 1]);
    } else if (option == "--errors") {
      errors_file = argv[i + 1];
    } else if (option == "--window") {
      window_ms = std::atof(argv[i + 1]);
    } else if (option == "--grid-seconds") {
      grid_seconds = std::atof(argv[i + 1]);
    } else if (option == "--min-seconds") {
      min_seconds = std::atof(argv[i + 1]);
    } else if (option == "--late" && (std::string(argv[i + 1]) == "ok" || std::string(argv[i + 1]) == "fail")) {
      late_ok = std::string(argv[i + 1]) == "ok";
    } else {
      usage();
    }
  }
  if (hits_file.empty() == steps.empty() || (!steps.empty() && (tempo < 1 || tempo > 67)) ||
      ((!timing_file.empty() || !clock_file.empty()) && hits_file.empty()) || window_ms <= 0 || grid_seconds < 0 ||
      (!timing_file.empty() && !clock_file.empty()) || (grid_seconds > 0 && (!timing_file.empty() || !clock_file.empty())))
    usage();
  int rate = 0;
  const std::vector<float> s = read_recording(argv[1], rate);
  const bool absolute = !timing_file.empty() || !clock_file.empty();
  const std::vector<Hit> hits =
      hits_file.empty() ? pattern_hits(steps, tempo, static_cast<double>(s.size()) / rate) : read_hits(hits_file.c_str());
  if (hits.empty()) {
    std::fprintf(stderr, "recording_check: no steps to look for\n");
    return 2;
  }
  const auto quiet = static_cast<std::size_t>(rate) * QUIET_END_MS / 1000;
  const auto window = static_cast<std::ptrdiff_t>(window_ms * rate / 1000);
  const std::vector<Span> expected_length = voice_lengths(rate, quiet);

  // Frame to time: the recorder's log, or (fitted below) the grid itself.
  std::vector<std::pair<double, double>> points;
  if (absolute) {
    points = timing_file.empty() ? read_points(clock_file.c_str()) : read_timing(timing_file.c_str());
    if (points.size() < 100) {
      std::fprintf(stderr, "recording_check: too little timing in %s\n", (timing_file + clock_file).c_str());
      return 2;
    }
  } else {
    points = {{0, 0}, {static_cast<double>(rate), 1e9}};
  }
  if (absolute && !hits.empty()) {
    // Only while the steps play: before and after, the server's monitor arrives in other blocks.
    const Line rough = fit(points);
    const double from = rough.inverse(static_cast<double>(hits.front().at_ns)) - rate;
    const double to = rough.inverse(static_cast<double>(hits.back().at_ns)) + rate;
    std::erase_if(points, [&](const auto& p) { return p.first < from || p.first > to; });
    if (points.size() < 100) {
      std::fprintf(stderr, "recording_check: the recording does not cover the steps\n");
      return 2;
    }
  }
  RecordingClock clock(points, clock_file.empty() ? 0 : 1e9 / rate);

  std::size_t first = 0;
  while (first < hits.size() && (hits[first].voice < 2 || hits[first].voice > 10)) ++first;
  const std::ptrdiff_t first_onset = onset_in(s, 0, static_cast<std::ptrdiff_t>(s.size()), quiet);
  if (first == hits.size() || first_onset < 0) {
    std::printf("hits_due %zu\nhits_heard 0\n", hits.size());
    return 1;
  }
  // Heard time minus timeline position: from the first onset, then the median of all.
  double lead = clock.at(static_cast<double>(first_onset)) - static_cast<double>(hits[first].at_ns);
  std::ptrdiff_t last_loud = static_cast<std::ptrdiff_t>(s.size()) - 1;
  while (last_loud > 0 && !loud(s[static_cast<std::size_t>(last_loud)])) --last_loud;
  std::vector<std::ptrdiff_t> onsets(hits.size(), -1);
  std::vector<bool> counted(hits.size(), false);
  std::vector<double> looked(hits.size(), 0);  // where each step was looked for
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<double> leads;
    std::vector<std::pair<double, double>> grid;
    double followed = 0;  // with --grid-seconds: where the last step was heard against the grid
    for (std::size_t i = 0; i < hits.size(); ++i) {
      counted[i] = false;
      if (hits[i].voice < 2 || hits[i].voice > 10) continue;
      const double due = clock.inverse(static_cast<double>(hits[i].at_ns) + lead);
      // Steps due after the recording ended (or, from a pattern, after playback stopped) do not count.
      const double end = steps.empty() ? static_cast<double>(s.size()) - 0.1 * rate : static_cast<double>(last_loud);
      if (due > end) continue;
      counted[i] = true;
      looked[i] = due + followed;
      const auto at = static_cast<std::ptrdiff_t>(std::lround(looked[i]));
      onsets[i] = onset_in(s, at - window, at + window, quiet);
      if (onsets[i] < 0) continue;
      if (grid_seconds > 0) followed = static_cast<double>(onsets[i]) - due;
      leads.push_back(clock.at(static_cast<double>(onsets[i])) - static_cast<double>(hits[i].at_ns));
      if (grid_seconds > 0 && static_cast<double>(hits[i].at_ns - hits[first].at_ns) > grid_seconds * 1e9) continue;
      grid.emplace_back(static_cast<double>(onsets[i]), static_cast<double>(hits[i].at_ns));
    }
    if (!absolute && grid.size() >= 2) {
      // Onset frame against timeline position, in the recorder's place (with --grid-seconds, the
      // first seconds' line beyond them).
      clock = RecordingClock(grid);
      lead = 0;
    } else if (!leads.empty()) {
      lead = percentile(leads, 0.5);
    }
  }

  // Steps not heard around their time: heard late, or lost.
  std::size_t late = 0;
  const auto late_window = static_cast<std::ptrdiff_t>(LATE_WINDOW_MS * rate / 1000);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (!counted[i] || onsets[i] >= 0) continue;
    const auto at = static_cast<std::ptrdiff_t>(std::lround(looked[i]));
    std::ptrdiff_t until = at + late_window;
    for (std::size_t j = i + 1; j < hits.size(); ++j) {
      if (hits[j].voice < 2 || hits[j].voice > 10 || !counted[j]) continue;
      const auto next = static_cast<std::ptrdiff_t>(std::lround(looked[j]));
      until = std::min(until, next - window);
      break;
    }
    onsets[i] = onset_in(s, at + window, until, quiet);
    if (onsets[i] < 0) continue;
    if (++late <= 5)
      std::fprintf(stderr, "recording_check: step %zu (voice %d) heard %.1f ms late\n", i, hits[i].voice,
                   static_cast<double>(onsets[i] - at) * 1000.0 / rate);
  }

  std::size_t due_count = 0, heard = 0, wrong_length = 0, gaps = 0;
  std::vector<double> errors_ms, times_s, signed_ms;
  std::vector<std::ptrdiff_t> frames;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (!counted[i]) continue;
    ++due_count;
    if (onsets[i] < 0) {
      if (due_count - heard <= 5)
        std::fprintf(stderr, "recording_check: step %zu (voice %d) not heard\n", i, hits[i].voice);
      continue;
    }
    ++heard;
    const int v = hits[i].voice;
    const double error = (clock.at(static_cast<double>(onsets[i])) - static_cast<double>(hits[i].at_ns) - lead) / 1e6;
    errors_ms.push_back(std::abs(error));
    signed_ms.push_back(error);
    times_s.push_back(static_cast<double>(hits[i].at_ns - hits[first].at_ns) / 1e9);
    frames.push_back(onsets[i]);
    const auto at = static_cast<std::size_t>(onsets[i]);
    const auto length = static_cast<long>(sounding_length(s, at, quiet));
    const Span want = expected_length[static_cast<std::size_t>(v)];
    if (longest_zero_run(s, at, at + static_cast<std::size_t>(want.least)) >= GAP_SAMPLES) ++gaps;
    const long tolerance = v == 4 || v == 7 || v == 8 ? NOISE_LENGTH_TOLERANCE : LENGTH_TOLERANCE;
    if (length < want.least - tolerance || length > want.most + tolerance) {
      ++wrong_length;
      if (wrong_length <= 5)
        std::fprintf(stderr, "recording_check: step %zu (voice %d) at %.3f s sounds %ld samples, not %ld to %ld\n", i,
                     v, static_cast<double>(at) / rate, length, want.least, want.most);
    }
  }

  if (!errors_file.empty()) {
    std::ofstream out(errors_file);
    for (std::size_t i = 0; i < times_s.size(); ++i) out << times_s[i] << ' ' << signed_ms[i] << ' ' << frames[i] << '\n';
  }
  // Drift: the mean error of the last minute against the first (or of the last and first quarter).
  double drift = 0;
  if (!times_s.empty()) {
    const double span = times_s.back();
    const double part = span >= 180 ? 60 : span / 4;
    double a = 0, b = 0;
    int na = 0, nb = 0;
    for (std::size_t i = 0; i < times_s.size(); ++i) {
      if (times_s[i] <= part) a += signed_ms[i], ++na;
      if (times_s[i] >= span - part) b += signed_ms[i], ++nb;
    }
    if (na && nb) drift = b / nb - a / na;
  }
  const std::size_t lost = due_count - heard;
  const double seconds = times_s.empty() ? 0 : times_s.back();
  std::printf("recording_seconds %.1f\n", static_cast<double>(s.size()) / rate);
  std::printf("recording_clock_ppm %.1f\n", (1e9 / rate / clock.overall().b - 1) * 1e6);
  std::printf("steps_seconds %.1f\n", seconds);
  std::printf("hits_due %zu\n", due_count);
  std::printf("hits_heard %zu\n", heard);
  std::printf("hits_lost %zu\n", lost);
  std::printf("hits_late_over_%.0fms %zu\n", window_ms, late);
  if (absolute) std::printf("lead_ms %.3f\n", lead / 1e6);
  std::printf("onset_error_ms_median %.3f\n", percentile(errors_ms, 0.5));
  std::printf("onset_error_ms_p99 %.3f\n", percentile(errors_ms, 0.99));
  const auto worst = std::max_element(errors_ms.begin(), errors_ms.end());
  const bool any = worst != errors_ms.end();
  std::printf("onset_error_ms_max %.3f\n", any ? *worst : 0.0);
  // Where it came, in seconds from the first step: after a pause, or in steady play.
  std::printf("onset_error_max_at_s %.1f\n", any ? times_s[static_cast<std::size_t>(worst - errors_ms.begin())] : 0.0);
  std::printf("drift_ms %.3f\n", drift);
  std::printf("voices_wrong_length %zu\n", wrong_length);
  std::printf("gaps_inside_voices %zu\n", gaps);
  return lost == 0 && (late_ok || late == 0) && wrong_length == 0 && gaps == 0 && seconds >= min_seconds ? 0 : 1;
}
