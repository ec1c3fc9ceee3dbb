// MIDI export checked by parties that did not write it: Debian's python3-mido reads the file, and
// timidity with freepats, a General MIDI synthesiser, plays it into a WAV file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "library/data_file.h"
#include "library/records.h"
#include "platform/sound_files/midi_file.h"
#include "platform/sound_files/sound_file.h"
#include "render_support.h"
#include "support/test_machine.h"

namespace {

using render_test::pattern;
using render_test::samples_of;

constexpr std::int64_t MS = 1'000'000, US = 1'000;
constexpr int RATE = 48000;

// The voices' lengths on the timeline and the General MIDI keys that the README documents for them.
constexpr std::array<std::int64_t, 11> VOICE_NS = {
    0, 50 * MS, 64'970 * US, 43 * MS, 38 * MS, 46 * MS, 51 * MS, 41'400 * US, 34'500 * US, 51 * MS, 42 * MS};
constexpr std::array<int, 11> GM_KEYS = {0, 0, 78, 37, 70, 75, 67, 42, 38, 45, 36};

std::int64_t step_ns(int voice, int tempo) { return VOICE_NS[voice] + (68 - tempo) * 224 / 100 * MS; }

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

void render(const std::string& args) { run("'" TAMBIX_BINARY_DIR "/tambix-render' " + args); }

struct Note {
  int key;
  double on_s, off_s;
};

struct MidiAsRead {
  int type = -1, ticks_per_beat = 0, tracks = 0, tempo = 0;
  std::vector<Note> notes;
  double end_s = -1;
  bool all_on_channel_ten = true;
  int texts = 0;
};

// What mido makes of the file.
MidiAsRead read_midi(const std::string& path) {
  run("/usr/bin/python3 '" TAMBIX_SOURCE_DIR "/tests/tools/read_midi.py' '" + path + "' > midi.txt");
  MidiAsRead m;
  std::ifstream in("midi.txt");
  std::string kind;
  while (in >> kind) {
    if (kind == "header") {
      in >> m.type >> m.ticks_per_beat >> m.tracks;
    } else if (kind == "tempo") {
      double at;
      in >> m.tempo >> at;
    } else if (kind == "note_on" || kind == "note_off") {
      int channel, key, velocity;
      double at;
      in >> channel >> key >> velocity >> at;
      m.all_on_channel_ten = m.all_on_channel_ten && channel == 9;
      if (kind == "note_on")
        m.notes.push_back({key, at, -1});
      else if (!m.notes.empty() && m.notes.back().key == key)
        m.notes.back().off_s = at;
    } else if (kind == "text") {
      double at;
      in >> at;
      ++m.texts;
    } else if (kind == "end") {
      in >> m.end_s;
    } else {
      ADD_FAILURE() << "unexpected message " << kind;
      std::getline(in, kind);
    }
  }
  return m;
}

// The longest delta time in the file's one track, in bytes; Standard MIDI Files allow four.
std::size_t longest_delta_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto byte = [&f](std::size_t at) { return at < f.size() ? static_cast<unsigned char>(f[at]) : 0; };
  auto quantity = [&](std::size_t& at, std::size_t& bytes) {
    std::uint64_t value = 0;
    for (bytes = 1;; ++bytes) {
      value = value << 7 | (byte(at) & 0x7F);
      if ((byte(at++) & 0x80) == 0) return value;
    }
  };
  std::size_t longest = 0, at = 14 + 8;  // MThd and its six bytes, MTrk and its length
  while (at < f.size()) {
    std::size_t bytes = 0;
    quantity(at, bytes);
    longest = std::max(longest, bytes);
    if (byte(at) == 0xFF) {  // a meta event: type, length, data
      at += 2;
      at += quantity(at, bytes);
    } else {
      at += 3;  // note on or off
    }
  }
  return longest;
}

// The timeline: every step's onset added up from the voice lengths and step waits.
struct Expected {
  std::vector<Note> notes;
  double end_s = 0;
};

Expected timeline(const std::vector<int>& pass, int tempo, int passes) {
  Expected e;
  std::int64_t at = 0;
  for (int p = 0; p < passes; ++p)
    for (const int v : pass) {
      if (v != 1) e.notes.push_back({GM_KEYS[v], at * 1e-9, (at + VOICE_NS[v]) * 1e-9});
      at += step_ns(v, tempo);
    }
  e.end_s = at * 1e-9;
  return e;
}

void expect_file_follows_timeline(const std::string& path, const Expected& e) {
  SCOPED_TRACE(path);
  const MidiAsRead m = read_midi(path);
  EXPECT_EQ(m.type, 0);
  EXPECT_EQ(m.tracks, 1);
  EXPECT_EQ(m.ticks_per_beat, 5000);
  EXPECT_EQ(m.tempo, 500000);  // 120 beats a minute
  EXPECT_TRUE(m.all_on_channel_ten);
  ASSERT_EQ(m.notes.size(), e.notes.size());
  double worst = 0;
  for (std::size_t i = 0; i < e.notes.size(); ++i) {
    EXPECT_EQ(m.notes[i].key, e.notes[i].key) << i;
    worst = std::max({worst, std::abs(m.notes[i].on_s - e.notes[i].on_s), std::abs(m.notes[i].off_s - e.notes[i].off_s)});
  }
  EXPECT_LE(worst, 0.1e-3);
  EXPECT_NEAR(m.end_s, e.end_s, 0.1e-3);
}

class MidiExport : public testing::Test {
 protected:
  void SetUp() override {
    // Every voice once, each sounding one followed by two Rests (tempo 1: 150 ms waits), so that a
    // synthesiser's notes stand apart; and a song of two modules that repeats.
    library::pattern_table[1] = pattern("Sparse", SPARSE, 1);
    library::pattern_table[2] = pattern("Dense", DENSE, 60);
    library::SongRecord& song = library::song_table[1];
    song.name = library::Name("Song");
    song.tempo = 45;
    song.repeat_switch = base::BoundedString<library::REPEAT_SWITCH_LENGTH>("On");
    song.modules[1] = {library::Name("Dense"), 2, 3};
    song.modules[2] = {library::Name("Sparse"), 1, 1};
    EXPECT_TRUE(library::save_library(library::pattern_table, library::song_table));
  }
  static inline const std::vector<std::int16_t> SPARSE = {2, 1, 1, 3, 1, 1, 4, 1, 1, 5, 1, 1, 6, 1, 1,
                                                          7, 1, 1, 8, 1, 1, 9, 1, 1, 10, 1, 1};
  static inline const std::vector<std::int16_t> DENSE = {10, 7, 8, 7, 2, 3, 1, 9};
  test::TestMachine m;
};

std::vector<int> ints(const std::vector<std::int16_t>& v) { return {v.begin(), v.end()}; }

TEST_F(MidiExport, NotesAndOnsetsFollowTheTimeline) {
  render("--voice 2 -o drip.mid");
  expect_file_follows_timeline("drip.mid", timeline({2}, 68, 1));  // a voice alone has no wait
  render("--voice 1 -o rest.mid");
  expect_file_follows_timeline("rest.mid", timeline({1}, 68, 1));
  render("--pattern 1 --cycles 2 -o sparse.mid");
  expect_file_follows_timeline("sparse.mid", timeline(ints(SPARSE), 1, 2));

  // The song once through (though it repeats), its modules and cycles as the WAV render plays them;
  // two thousand passes: every onset is rounded from its own time, so nothing adds up.
  std::vector<int> pass;
  for (int c = 0; c < 3; ++c) pass.insert(pass.end(), DENSE.begin(), DENSE.end());
  pass.insert(pass.end(), SPARSE.begin(), SPARSE.end());
  render("--song 1 -o song.MID");
  expect_file_follows_timeline("song.MID", timeline(pass, 45, 1));
  render("--song 1 --cycles 2000 -o long.mid");
  expect_file_follows_timeline("long.mid", timeline(pass, 45, 2000));
}

// More than 7.46 hours between two events does not fit a delta time of four bytes: the gap is split.
TEST_F(MidiExport, LongGapsAreSplitIntoDeltaTimesOfFourBytes) {
  // 9999 passes of 32 Rests at tempo 1: 17.8 hours of silence before the end of the track.
  library::pattern_table[3] = pattern("Silence", std::vector<std::int16_t>(32, 1), 1);
  EXPECT_TRUE(library::save_library(library::pattern_table, library::song_table));
  render("--pattern 3 --cycles 9999 -o silence.mid");
  expect_file_follows_timeline("silence.mid", timeline(std::vector<int>(32, 1), 1, 9999));
  EXPECT_LE(longest_delta_bytes("silence.mid"), 4u);

  // Between two notes, straight through the writer: 20 hours.
  const std::int64_t hours20 = 20LL * 3600 * 1000 * MS;
  {
    const int fd = open("gap.mid", O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    platform::MidiFileWriter file;
    EXPECT_EQ(file.open(fd), "");
    EXPECT_EQ(file.note(0, 42 * MS, 36), "");
    EXPECT_EQ(file.note(hours20, 42 * MS, 38), "");
    EXPECT_EQ(file.close(hours20 + 50 * MS), "");
    close(fd);
  }
  const MidiAsRead gap = read_midi("gap.mid");
  ASSERT_EQ(gap.notes.size(), 2u);
  EXPECT_NEAR(gap.notes[1].on_s, hours20 * 1e-9, 0.1e-3);
  EXPECT_NEAR(gap.notes[1].off_s, (hours20 + 42 * MS) * 1e-9, 0.1e-3);
  EXPECT_NEAR(gap.end_s, (hours20 + 50 * MS) * 1e-9, 0.1e-3);
  EXPECT_EQ(gap.texts, 2);  // the filler events, one for each 7.46 hours
  EXPECT_LE(longest_delta_bytes("gap.mid"), 4u);
}

// Onsets: the first sample of a sound that rises above a hundredth of the file's peak and four
// times what sounded in the 20 ms before it, at least 100 ms after the previous onset.
std::vector<double> onsets(const std::vector<float>& x) {
  float peak = 0;
  for (const float v : x) peak = std::max(peak, std::abs(v));
  constexpr std::size_t BLOCK = RATE / 1000;  // 1 ms
  std::vector<float> block_peak(x.size() / BLOCK + 1, 0);
  for (std::size_t i = 0; i < x.size(); ++i) block_peak[i / BLOCK] = std::max(block_peak[i / BLOCK], std::abs(x[i]));
  std::vector<double> found;
  std::size_t last = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!found.empty() && i < last + RATE / 10) continue;
    const std::size_t b = i / BLOCK;
    float before = 0;
    for (std::size_t k = b >= 20 ? b - 20 : 0; k + 1 < b; ++k) before = std::max(before, block_peak[k]);
    if (std::abs(x[i]) > std::max(peak / 100, 4 * before)) {
      found.push_back(static_cast<double>(i) / RATE);
      last = i;
    }
  }
  return found;
}

TEST_F(MidiExport, AGeneralMidiSynthesiserPlaysTheOnsetsOfTheWavRender) {
  render("--pattern 1 -o sparse.wav");
  render("--pattern 1 -o sparse.mid");
  run("timidity -c /etc/timidity/freepats.cfg --preserve-silence -OwM -s 48000 -o gm.wav sparse.mid > timidity.txt 2>&1");
  const auto ours = onsets(samples_of("sparse.wav"));
  const auto theirs = onsets(samples_of("gm.wav"));
  ASSERT_EQ(ours.size(), 9u);  // the nine voices that sound
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(theirs[i], ours[i], 2e-3) << "note " << i;
}

}  // namespace
