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

#include "platform/files/tool_process.h"
#include "platform/machine/monotonic.h"
#include "platform/synth/offline.h"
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

// The command line.
struct Settings {
  std::string recording, hits_file, timing_file, clock_file, errors_file;
  std::vector<int> steps;
  int tempo = 0;
  double min_seconds = 0, window_ms = DEFAULT_WINDOW_MS, grid_seconds = 0;
  bool late_ok = false;
  // Placed on a clock by the recorder's log, not on a grid fitted to the onsets.
  bool absolute() const { return !timing_file.empty() || !clock_file.empty(); }
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: recording_check RECORDING (--hits FILE [--timing FILE | --clock FILE] | --steps \"V V ...\" "
               "--tempo T) [--min-seconds S] [--late ok|fail] [--window MS] [--grid-seconds S] [--errors FILE]\n");
  std::exit(2);
}

// "V V ..." (or with commas) to voices, up to the first that is not a number.
void read_steps(std::string list, std::vector<int>& steps) {
  for (char& c : list) c = c == ',' ? ' ' : c;
  char* p = list.data();
  for (char* end = nullptr;; p = end) {
    const long v = std::strtol(p, &end, 10);
    if (end == p) break;
    steps.push_back(static_cast<int>(v));
  }
}

Settings read_settings(int argc, char** argv) {
  enum { HITS = 256, TIMING, CLOCK, STEPS, TEMPO, ERRORS, WINDOW, GRID_SECONDS, MIN_SECONDS, LATE };
  const std::vector<platform::ToolOption> options = {
      {"hits", true, HITS},     {"timing", true, TIMING}, {"clock", true, CLOCK},
      {"steps", true, STEPS},   {"tempo", true, TEMPO},   {"errors", true, ERRORS},
      {"window", true, WINDOW}, {"late", true, LATE},     {"grid-seconds", true, GRID_SECONDS},
      {"min-seconds", true, MIN_SECONDS}};
  Settings o;
  std::vector<std::string> operands;
  for (const platform::ToolArgument& a : platform::read_command_line(argc, argv, options, operands)) {
    const char* value = a.value.c_str();
    switch (a.id) {
      case HITS: o.hits_file = a.value; break;
      case TIMING: o.timing_file = a.value; break;
      case CLOCK: o.clock_file = a.value; break;
      case STEPS: read_steps(a.value, o.steps); break;
      case TEMPO: o.tempo = std::atoi(value); break;
      case ERRORS: o.errors_file = a.value; break;
      case WINDOW: o.window_ms = std::atof(value); break;
      case GRID_SECONDS: o.grid_seconds = std::atof(value); break;
      case MIN_SECONDS: o.min_seconds = std::atof(value); break;
      case LATE:
        if (a.value != "ok" && a.value != "fail") usage();
        o.late_ok = a.value == "ok";
        break;
      default: usage();  // what is wrong in the command line
    }
  }
  if (operands.size() != 1) usage();
  o.recording = operands.front();
  const bool logged = o.absolute();
  if (o.hits_file.empty() == o.steps.empty() || (!o.steps.empty() && (o.tempo < 1 || o.tempo > 67)) ||
      (logged && o.hits_file.empty()) || o.window_ms <= 0 || o.grid_seconds < 0 ||
      (!o.timing_file.empty() && !o.clock_file.empty()) || (o.grid_seconds > 0 && logged))
    usage();
  return o;
}

// The recording's first channel, and the lengths the search works in.
struct Recording {
  std::vector<float> samples;
  int rate = 0;
  std::size_t quiet = 0;      // a quiet run this long ends a voice
  std::ptrdiff_t window = 0;  // a step is looked for this far around its place

  double seconds() const { return static_cast<double>(samples.size()) / rate; }
};

Recording read_recording(const Settings& o) {
  Recording r;
  r.samples = read_recording(o.recording.c_str(), r.rate);
  r.quiet = static_cast<std::size_t>(r.rate) * QUIET_END_MS / 1000;
  r.window = static_cast<std::ptrdiff_t>(o.window_ms * r.rate / 1000);
  return r;
}

[[noreturn]] void cannot_check(const std::string& why) {
  std::fprintf(stderr, "recording_check: %s\n", why.c_str());
  std::exit(2);
}

bool sounds(const Hit& h) { return h.voice >= 2 && h.voice <= 10; }

// Frame to time: the recorder's log over the steps' time, or the nominal rate (for a grid to
// replace it later).
RecordingClock recording_clock(const Settings& o, const std::vector<Hit>& hits, int rate) {
  if (!o.absolute()) return RecordingClock({{0, 0}, {static_cast<double>(rate), 1e9}});
  std::vector<std::pair<double, double>> points =
      o.timing_file.empty() ? read_points(o.clock_file.c_str()) : read_timing(o.timing_file.c_str());
  if (points.size() < 100) cannot_check("too little timing in " + o.timing_file + o.clock_file);
  // Only while the steps play: before and after, the server's monitor arrives in other blocks.
  const Line rough = fit(points);
  const double from = rough.inverse(static_cast<double>(hits.front().at_ns)) - rate;
  const double to = rough.inverse(static_cast<double>(hits.back().at_ns)) + rate;
  std::erase_if(points, [&](const auto& p) { return p.first < from || p.first > to; });
  if (points.size() < 100) cannot_check("the recording does not cover the steps");
  return RecordingClock(points, o.clock_file.empty() ? 0 : 1e9 / rate);
}

// Where the steps were placed and found: frame to time and the lead (heard time minus timeline
// position), and for each step where it was looked for, whether it counts (due before the recording
// or the playback ended) and its onset frame (-1: not heard).
struct Search {
  explicit Search(RecordingClock placed) : clock(std::move(placed)) {}
  RecordingClock clock;
  double lead = 0;
  std::size_t first = 0;  // the first sounding step
  std::vector<std::ptrdiff_t> onsets;
  std::vector<bool> counted;
  std::vector<double> looked;
};

// The onsets one look found, each as its lead and as a point of the grid.
struct Look {
  std::vector<double> leads;
  std::vector<std::pair<double, double>> grid;
};

// Every step that counts looked for around its place as the search has placed it so far; `end`: the
// last frame a step may be due at.
Look look_for_steps(const Settings& o, const Recording& r, const std::vector<Hit>& hits, double end, Search& found) {
  Look look;
  double followed = 0;  // with --grid-seconds: where the last step was heard against the grid
  for (std::size_t i = 0; i < hits.size(); ++i) {
    found.counted[i] = false;
    if (!sounds(hits[i])) continue;
    const double due = found.clock.inverse(static_cast<double>(hits[i].at_ns) + found.lead);
    if (due > end) continue;
    found.counted[i] = true;
    found.looked[i] = due + followed;
    const auto at = static_cast<std::ptrdiff_t>(std::lround(found.looked[i]));
    const std::ptrdiff_t onset = found.onsets[i] = onset_in(r.samples, at - r.window, at + r.window, r.quiet);
    if (onset < 0) continue;
    if (o.grid_seconds > 0) followed = static_cast<double>(onset) - due;
    look.leads.push_back(found.clock.at(static_cast<double>(onset)) - static_cast<double>(hits[i].at_ns));
    if (o.grid_seconds > 0 && static_cast<double>(hits[i].at_ns - hits[found.first].at_ns) > o.grid_seconds * 1e9)
      continue;
    look.grid.emplace_back(static_cast<double>(onset), static_cast<double>(hits[i].at_ns));
  }
  return look;
}

// The steps looked for three times over, placed better after each look: on the recorder's clock
// with the lead from the first onset, then the median of all; or on the grid fitted to the onsets.
Search find_steps(const Settings& o, const Recording& r, const std::vector<Hit>& hits, RecordingClock clock,
                  std::ptrdiff_t first_onset) {
  Search found(std::move(clock));
  while (!sounds(hits[found.first])) ++found.first;
  found.lead = found.clock.at(static_cast<double>(first_onset)) - static_cast<double>(hits[found.first].at_ns);
  found.onsets.assign(hits.size(), -1);
  found.counted.assign(hits.size(), false);
  found.looked.assign(hits.size(), 0);
  // Steps due after the recording ended (or, from a pattern, after playback stopped) do not count.
  const std::vector<float>& s = r.samples;
  std::ptrdiff_t last_loud = static_cast<std::ptrdiff_t>(s.size()) - 1;
  while (last_loud > 0 && !loud(s[static_cast<std::size_t>(last_loud)])) --last_loud;
  const double end = o.steps.empty() ? static_cast<double>(s.size()) - 0.1 * r.rate : static_cast<double>(last_loud);
  for (int pass = 0; pass < 3; ++pass) {
    const Look look = look_for_steps(o, r, hits, end, found);
    if (!o.absolute() && look.grid.size() >= 2) {
      // Onset frame against timeline position, in the recorder's place (with --grid-seconds, the
      // first seconds' line beyond them).
      found.clock = RecordingClock(look.grid);
      found.lead = 0;
    } else if (!look.leads.empty()) {
      found.lead = percentile(look.leads, 0.5);
    }
  }
  return found;
}

// Steps not heard around their place, looked for later, short of the next step: heard late, or
// lost. Returns how many came late.
std::size_t find_late(const Recording& r, const std::vector<Hit>& hits, Search& found) {
  std::size_t late = 0;
  const auto late_window = static_cast<std::ptrdiff_t>(LATE_WINDOW_MS * r.rate / 1000);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (!found.counted[i] || found.onsets[i] >= 0) continue;
    const auto at = static_cast<std::ptrdiff_t>(std::lround(found.looked[i]));
    std::ptrdiff_t until = at + late_window;
    for (std::size_t j = i + 1; j < hits.size(); ++j) {
      if (!sounds(hits[j]) || !found.counted[j]) continue;
      const auto next = static_cast<std::ptrdiff_t>(std::lround(found.looked[j]));
      until = std::min(until, next - r.window);
      break;
    }
    found.onsets[i] = onset_in(r.samples, at + r.window, until, r.quiet);
    if (found.onsets[i] < 0) continue;
    if (++late <= 5)
      std::fprintf(stderr, "recording_check: step %zu (voice %d) heard %.1f ms late\n", i, hits[i].voice,
                   static_cast<double>(found.onsets[i] - at) * 1000.0 / r.rate);
  }
  return late;
}

// The steps that count, as heard: each one's time from the first step, its onset error and frame,
// and the voices cut or broken.
struct Heard {
  std::size_t due = 0, heard = 0, wrong_length = 0, gaps = 0;
  std::vector<double> errors_ms, times_s, signed_ms;  // errors_ms: the size of each signed_ms
  std::vector<std::ptrdiff_t> frames;
};

Heard match_steps(const Recording& r, const std::vector<Hit>& hits, const Search& found) {
  const std::vector<float>& s = r.samples;
  const std::vector<Span> expected_length = voice_lengths(r.rate, r.quiet);
  Heard h;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (!found.counted[i]) continue;
    ++h.due;
    if (found.onsets[i] < 0) {
      if (h.due - h.heard <= 5)
        std::fprintf(stderr, "recording_check: step %zu (voice %d) not heard\n", i, hits[i].voice);
      continue;
    }
    ++h.heard;
    const int v = hits[i].voice;
    const double heard_ns = found.clock.at(static_cast<double>(found.onsets[i]));
    const double error = (heard_ns - static_cast<double>(hits[i].at_ns) - found.lead) / 1e6;
    h.errors_ms.push_back(std::abs(error));
    h.signed_ms.push_back(error);
    h.times_s.push_back(static_cast<double>(hits[i].at_ns - hits[found.first].at_ns) / 1e9);
    h.frames.push_back(found.onsets[i]);
    const auto at = static_cast<std::size_t>(found.onsets[i]);
    const auto length = static_cast<long>(sounding_length(s, at, r.quiet));
    const Span want = expected_length[static_cast<std::size_t>(v)];
    if (longest_zero_run(s, at, at + static_cast<std::size_t>(want.least)) >= GAP_SAMPLES) ++h.gaps;
    const long tolerance = v == 4 || v == 7 || v == 8 ? NOISE_LENGTH_TOLERANCE : LENGTH_TOLERANCE;
    if (length < want.least - tolerance || length > want.most + tolerance) {
      ++h.wrong_length;
      if (h.wrong_length <= 5)
        std::fprintf(stderr, "recording_check: step %zu (voice %d) at %.3f s sounds %ld samples, not %ld to %ld\n", i,
                     v, static_cast<double>(at) / r.rate, length, want.least, want.most);
    }
  }
  return h;
}

void write_errors(const std::string& path, const Heard& h) {
  std::ofstream out(path);
  for (std::size_t i = 0; i < h.times_s.size(); ++i)
    out << h.times_s[i] << ' ' << h.signed_ms[i] << ' ' << h.frames[i] << '\n';
}

// The mean error of the last minute against the first (or of the last and first quarter).
double drift_ms(const Heard& h) {
  if (h.times_s.empty()) return 0;
  const double span = h.times_s.back();
  const double part = span >= 180 ? 60 : span / 4;
  double a = 0, b = 0;
  int na = 0, nb = 0;
  for (std::size_t i = 0; i < h.times_s.size(); ++i) {
    if (h.times_s[i] <= part) a += h.signed_ms[i], ++na;
    if (h.times_s[i] >= span - part) b += h.signed_ms[i], ++nb;
  }
  return na && nb ? b / nb - a / na : 0;
}

// Prints the figures; the exit status: 1 when a step is lost or (unless it may be) late, a voice
// cut or broken, or the steps too short.
int report(const Settings& o, const Recording& r, const Search& found, std::size_t late, const Heard& h) {
  const std::size_t lost = h.due - h.heard;
  const double seconds = h.times_s.empty() ? 0 : h.times_s.back();
  std::printf("recording_seconds %.1f\n", r.seconds());
  std::printf("recording_clock_ppm %.1f\n", (1e9 / r.rate / found.clock.overall().b - 1) * 1e6);
  std::printf("steps_seconds %.1f\n", seconds);
  std::printf("hits_due %zu\n", h.due);
  std::printf("hits_heard %zu\n", h.heard);
  std::printf("hits_lost %zu\n", lost);
  std::printf("hits_late_over_%.0fms %zu\n", o.window_ms, late);
  if (o.absolute()) std::printf("lead_ms %.3f\n", found.lead / 1e6);
  std::printf("onset_error_ms_median %.3f\n", percentile(h.errors_ms, 0.5));
  std::printf("onset_error_ms_p99 %.3f\n", percentile(h.errors_ms, 0.99));
  const auto worst = std::max_element(h.errors_ms.begin(), h.errors_ms.end());
  const bool any = worst != h.errors_ms.end();
  std::printf("onset_error_ms_max %.3f\n", any ? *worst : 0.0);
  // Where it came, in seconds from the first step: after a pause, or in steady play.
  const double worst_at = any ? h.times_s[static_cast<std::size_t>(worst - h.errors_ms.begin())] : 0.0;
  std::printf("onset_error_max_at_s %.1f\n", worst_at);
  std::printf("drift_ms %.3f\n", drift_ms(h));
  std::printf("voices_wrong_length %zu\n", h.wrong_length);
  std::printf("gaps_inside_voices %zu\n", h.gaps);
  return lost == 0 && (o.late_ok || late == 0) && h.wrong_length == 0 && h.gaps == 0 && seconds >= o.min_seconds ? 0
                                                                                                                : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Settings o = read_settings(argc, argv);
  const Recording r = read_recording(o);
  const std::vector<Hit> hits =
      o.hits_file.empty() ? pattern_hits(o.steps, o.tempo, r.seconds()) : read_hits(o.hits_file.c_str());
  if (hits.empty()) cannot_check("no steps to look for");
  RecordingClock clock = recording_clock(o, hits, r.rate);
  const std::ptrdiff_t first_onset = onset_in(r.samples, 0, static_cast<std::ptrdiff_t>(r.samples.size()), r.quiet);
  if (std::none_of(hits.begin(), hits.end(), sounds) || first_onset < 0) {
    std::printf("hits_due %zu\nhits_heard 0\n", hits.size());
    return 1;
  }
  Search found = find_steps(o, r, hits, std::move(clock), first_onset);
  const std::size_t late = find_late(r, hits, found);
  const Heard heard = match_steps(r, hits, found);
  if (!o.errors_file.empty()) write_errors(o.errors_file, heard);
  return report(o, r, found, late, heard);
}
