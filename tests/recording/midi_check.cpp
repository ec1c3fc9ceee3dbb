// Checks the MIDI a live output sent against its own audio, both recorded in the same cycles
// (graph_record jack PORT OUT.wav MIDI_PORT writes OUT.wav and OUT.wav.midi): every note of the
// steps in order with its key, each note on on the very frame its voice starts in the audio, its
// note off where the voice ends, every voice heard with its note, and no note left on at the end.
//
//   midi_check RECORDING --steps "V V ..." [--once] [--hits FILE] [--synth SYNTH.wav --offset FRAMES]
//
// --steps gives the voices played in turn, over and over from the first (--once: exactly once).
// --synth names a recording of a synthesiser the MIDI drove, whose frame F is the recording's frame
// F + FRAMES: each note is looked for there from the start of the cycle that brought it (a
// synthesiser may play a cycle's notes from its start: FluidSynth does), and its attack measured
// per key from that start, with how far it moves from the first notes to the last; the attack
// from the note's own frame is given too. The cycles are graph_record's, in RECORDING.clock.
// --hits names live_audio_bench's file of when each step was due ("TIMELINE_NS VOICE"): each note
// is then placed on the monotonic clock by graph_record's RECORDING.clock, and its lead (from the
// step's time to the note leaving the server) measured; the recording must hold the first step. Prints "key value" lines, among them how
// far each note on lies from the nearest voice heard; exits 1 when a note is missing, misplaced or
// left on.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/synth/offline.h"
#include "sound/midi_keys.h"
#include "sound/voices.h"

namespace {

constexpr int RATE = 48000;
// Silence through a server is exactly zero: a voice starts after this much of it.
constexpr std::size_t SILENCE_BEFORE = 48;
// A voice heard in the audio starts after this much silence (the least wait between two steps is
// more; inside a voice there is never this much).
constexpr std::size_t QUIET_BETWEEN_VOICES = 240;
// The synthesiser's sound: above -54 dB, looked for up to this long after the note.
constexpr float SYNTH_LOUD = 0.002f;
constexpr double SYNTH_WINDOW_MS = 400;
// A note is heard once the sound rises above twice what sounded this long before it.
constexpr long long SYNTH_BEFORE = RATE / 200;

struct Event {
  std::size_t frame;
  std::vector<int> bytes;
};

std::vector<float> read_wav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f || info.channels != 1 || info.samplerate != RATE) {
    std::fprintf(stderr, "midi_check: %s is no mono recording at %d Hz\n", path.c_str(), RATE);
    std::exit(2);
  }
  std::vector<float> s(static_cast<std::size_t>(info.frames));
  sf_readf_float(f, s.data(), info.frames);
  sf_close(f);
  return s;
}

std::vector<Event> read_midi(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "midi_check: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  std::vector<Event> events;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Event e{};
    if (!(words >> e.frame)) continue;
    std::string hex;
    while (words >> hex) e.bytes.push_back(std::stoi(hex, nullptr, 16));
    events.push_back(e);
  }
  return events;
}

bool is_on(const Event& e) { return e.bytes.size() == 3 && e.bytes[0] == 0x99 && e.bytes[2] > 0; }
bool is_off(const Event& e) { return e.bytes.size() == 3 && e.bytes[0] == 0x89; }
bool is_all_off(const Event& e) { return e.bytes.size() == 3 && e.bytes[0] == 0xB9 && e.bytes[1] == 123; }

// Each voice's length in frames, as the render gives it.
std::map<int, double> voice_frames() {
  std::map<int, double> frames;
  for (int v = 2; v <= 10; ++v) {
    platform::OfflineMachine m(RATE);
    sound::play_voice(static_cast<std::int16_t>(v));
    frames[v] = static_cast<double>(m.clock().position_ns()) * RATE / 1e9;
  }
  return frames;
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: midi_check RECORDING --steps \"V V ...\" [--once] [--synth SYNTH.wav --offset FRAMES]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  const std::string recording = argv[1];
  std::vector<int> steps;
  bool once = false;
  std::string synth_path, hits_path;
  long long offset = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--steps" && i + 1 < argc) {
      std::istringstream words(argv[++i]);
      for (int v; words >> v;) steps.push_back(v);
    } else if (a == "--once") {
      once = true;
    } else if (a == "--hits" && i + 1 < argc) {
      hits_path = argv[++i];
    } else if (a == "--synth" && i + 1 < argc) {
      synth_path = argv[++i];
    } else if (a == "--offset" && i + 1 < argc) {
      offset = std::atoll(argv[++i]);
    } else {
      usage();
    }
  }
  std::vector<int> voices;  // the steps that send a note
  for (const int v : steps)
    if (sound::midi_key(v) != 0) voices.push_back(v);
  if (voices.empty()) usage();

  const std::vector<float> s = read_wav(recording);
  const std::vector<Event> events = read_midi(recording + ".midi");
  const std::map<int, double> lengths = voice_frames();

  std::size_t notes = 0, wrong_keys = 0, misplaced = 0, offs_missing = 0, offs_misplaced = 0, out_of_order = 0;
  std::vector<std::size_t> on_frames;
  std::vector<int> on_keys;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0 && events[i].frame < events[i - 1].frame) ++out_of_order;
    if (!is_on(events[i])) continue;
    const Event& on = events[i];
    const int voice = voices[notes % voices.size()];
    ++notes;
    on_frames.push_back(on.frame);
    on_keys.push_back(on.bytes[1]);
    if (on.bytes[1] != sound::midi_key(voice)) ++wrong_keys;
    // On the voice's first frame: sound there, exact silence before it.
    bool placed = on.frame >= SILENCE_BEFORE && on.frame < s.size() && s[on.frame] != 0.0f;
    for (std::size_t f = on.frame - std::min(on.frame, SILENCE_BEFORE); placed && f < on.frame; ++f) placed = s[f] == 0.0f;
    if (!placed) {
      ++misplaced;
      std::printf("misplaced_note frame %zu key %d\n", on.frame, on.bytes[1]);
    }
    // Its note off, before any other note on, as far on as the voice lasts (a frame either way
    // for where the voice falls within its frames).
    std::size_t j = i + 1;
    while (j < events.size() && !is_on(events[j]) && !(is_off(events[j]) && events[j].bytes[1] == on.bytes[1])) ++j;
    if (j == events.size() || !is_off(events[j])) {
      ++offs_missing;
      continue;
    }
    const double length = static_cast<double>(events[j].frame - on.frame);
    if (std::abs(length - lengths.at(voice)) > 1.0) {
      ++offs_misplaced;
      std::printf("misplaced_note_off frame %zu key %d length %.0f frames, not %.1f\n", events[j].frame, on.bytes[1],
                  length, lengths.at(voice));
    }
  }
  // Every voice heard has its note on.
  std::size_t voices_heard = 0, voices_without_note = 0, quiet = QUIET_BETWEEN_VOICES;
  std::vector<std::size_t> onsets;
  for (std::size_t f = 0; f < s.size(); ++f) {
    if (s[f] == 0.0f) {
      ++quiet;
      continue;
    }
    if (quiet >= QUIET_BETWEEN_VOICES) {
      ++voices_heard;
      onsets.push_back(f);
      if (!std::binary_search(on_frames.begin(), on_frames.end(), f)) {
        ++voices_without_note;
        std::printf("voice_without_note frame %zu\n", f);
      }
    }
    quiet = 0;
  }
  // No note on at the end: each ends by its note off or All Notes Off.
  std::map<int, bool> sounding;
  std::size_t all_offs = 0;
  for (const Event& e : events) {
    if (is_on(e)) sounding[e.bytes[1]] = true;
    if (is_off(e)) sounding[e.bytes[1]] = false;
    if (is_all_off(e)) {
      ++all_offs;
      sounding.clear();
    }
  }
  const auto left_on = static_cast<std::size_t>(std::count_if(sounding.begin(), sounding.end(), [](const auto& k) { return k.second; }));
  const bool ends_all_off = !events.empty() && is_all_off(events.back());

  // How far each note on lies from the nearest voice heard, in frames.
  long long apart_max = 0;
  for (const std::size_t f : on_frames) {
    const auto next = std::lower_bound(onsets.begin(), onsets.end(), f);
    long long nearest = 1LL << 40;
    if (next != onsets.end()) nearest = static_cast<long long>(*next - f);
    if (next != onsets.begin()) nearest = std::min(nearest, static_cast<long long>(f - *(next - 1)));
    apart_max = std::max(apart_max, nearest);
  }

  std::printf("notes %zu\n", notes);
  std::printf("note_to_voice_frames_max %lld\n", on_frames.empty() ? 0 : apart_max);
  std::printf("voices_heard %zu\n", voices_heard);
  std::printf("voices_without_note %zu\n", voices_without_note);
  std::printf("wrong_keys %zu\n", wrong_keys);
  std::printf("notes_misplaced %zu\n", misplaced);
  std::printf("note_offs_missing %zu\n", offs_missing);
  std::printf("note_offs_misplaced %zu\n", offs_misplaced);
  std::printf("events_out_of_order %zu\n", out_of_order);
  std::printf("all_notes_off %zu\n", all_offs);
  std::printf("ends_with_all_notes_off %d\n", ends_all_off ? 1 : 0);
  std::printf("notes_left_on %zu\n", left_on);
  if (!hits_path.empty()) {
    std::vector<long long> due;  // the sounding steps' times
    {
      std::ifstream in(hits_path);
      long long at = 0;
      for (int voice = 0; in >> at >> voice;)
        if (sound::midi_key(voice) != 0) due.push_back(at);
    }
    std::vector<std::pair<double, double>> clock;  // a cycle's first frame, and when it is heard
    {
      std::ifstream in(recording + ".clock");
      for (double frame = 0, ns = 0; in >> frame >> ns;) clock.emplace_back(frame, ns);
    }
    // The notes are the steps in order: the recording holds the first.
    std::vector<double> leads;
    if (!clock.empty()) {
      auto heard_ns = [&clock](std::size_t f) {
        auto c = std::upper_bound(clock.begin(), clock.end(), std::make_pair(static_cast<double>(f), 1e300));
        if (c != clock.begin()) --c;
        return c->second + (static_cast<double>(f) - c->first) * 1e9 / RATE;
      };
      for (std::size_t n = 0; n < on_frames.size() && n < due.size(); ++n)
        leads.push_back((heard_ns(on_frames[n]) - static_cast<double>(due[n])) / 1e6);
    }
    std::vector<double> sorted = leads;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) {
      std::printf("note_lead_ms_median %.3f\n", sorted[sorted.size() / 2]);
      std::printf("note_lead_ms_min %.3f\n", sorted.front());
      std::printf("note_lead_ms_p99 %.3f\n", sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)]);
      std::printf("note_lead_ms_max %.3f\n", sorted.back());
    }
  }
  bool ok = notes > 0 && wrong_keys == 0 && misplaced == 0 && offs_missing == 0 && offs_misplaced == 0 &&
            voices_without_note == 0 && out_of_order == 0 && left_on == 0 && ends_all_off;
  if (once && notes != voices.size()) {
    std::printf("notes_expected %zu\n", voices.size());
    ok = false;
  }

  if (!synth_path.empty()) {
    const std::vector<float> y = read_wav(synth_path);
    // The cycles of the recording: a synthesiser may start each note where the cycle that brought it
    // begins, whatever its frame.
    std::vector<std::size_t> cycles;
    {
      std::ifstream in(recording + ".clock");
      for (std::size_t frame; in >> frame;) {
        cycles.push_back(frame);
        in.ignore(1 << 20, '\n');
      }
    }
    struct Attack {
      double from_note_ms, from_cycle_ms;
    };
    std::map<int, std::vector<Attack>> attacks;  // per key, in note order
    std::size_t heard = 0;
    double note_min = 1e9, note_max = -1e9;
    const auto window = static_cast<long long>(SYNTH_WINDOW_MS * RATE / 1000);
    for (std::size_t n = 0; n < on_frames.size(); ++n) {
      const auto cycle = std::upper_bound(cycles.begin(), cycles.end(), on_frames[n]);
      const long long start = static_cast<long long>(cycle == cycles.begin() ? on_frames[n] : *(cycle - 1));
      const long long from = start - offset;
      if (from < SYNTH_BEFORE || from >= static_cast<long long>(y.size())) continue;
      // Above what still sounds of the notes before (their tails, the reverb).
      float before = 0;
      for (long long f = from - SYNTH_BEFORE; f < from; ++f) before = std::max(before, std::abs(y[static_cast<std::size_t>(f)]));
      const float loud = SYNTH_LOUD + 2 * before;
      for (long long f = from; f < static_cast<long long>(y.size()) && f < from + window; ++f) {
        if (std::abs(y[static_cast<std::size_t>(f)]) > loud) {
          const double from_note = static_cast<double>(f + offset - static_cast<long long>(on_frames[n])) * 1000.0 / RATE;
          attacks[on_keys[n]].push_back({from_note, static_cast<double>(f - from) * 1000.0 / RATE});
          note_min = std::min(note_min, from_note);
          note_max = std::max(note_max, from_note);
          ++heard;
          break;
        }
      }
    }
    double spread_max = 0, drift_max = 0;
    for (const auto& [key, a] : attacks) {
      std::vector<double> c;
      for (const Attack& x : a) c.push_back(x.from_cycle_ms);
      // The first notes of the key against its last: a drift moves them apart.
      const std::size_t third = std::max<std::size_t>(1, c.size() / 3);
      double first = 0, last = 0;
      for (std::size_t i = 0; i < third; ++i) first += c[i], last += c[c.size() - 1 - i];
      const double drift = (last - first) / static_cast<double>(third);
      std::vector<double> sorted = c;
      std::sort(sorted.begin(), sorted.end());
      std::printf("synth_key %d notes %zu attack_from_cycle_ms median %.3f min %.3f max %.3f drift %.3f\n", key, c.size(),
                  sorted[sorted.size() / 2], sorted.front(), sorted.back(), drift);
      spread_max = std::max(spread_max, sorted.back() - sorted.front());
      drift_max = std::max(drift_max, std::abs(drift));
    }
    std::printf("synth_notes_heard %zu\n", heard);
    std::printf("synth_attack_from_note_ms_min %.3f\n", heard ? note_min : 0.0);
    std::printf("synth_attack_from_note_ms_max %.3f\n", heard ? note_max : 0.0);
    std::printf("synth_attack_spread_ms_max %.3f\n", spread_max);
    std::printf("synth_drift_ms_max %.3f\n", drift_max);
    if (heard != on_frames.size()) ok = false;
  }
  return ok ? 0 : 1;
}
