// tambix-render end to end: the built program run on voices, patterns and songs from a real data file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "library/data_file.h"
#include "library/records.h"
#include "platform/audio/sound_file.h"
#include "platform/files/files.h"
#include "support/test_machine.h"

namespace {

constexpr std::int64_t MS = 1'000'000;

struct Outcome {
  int status = -1;
  std::string error;  // stderr
};

// Runs tambix-render with the arguments in the test machine's working directory.
Outcome render(const std::vector<std::string>& args) {
  std::string command = "'" TAMBIX_BINARY_DIR "/tambix-render'";
  for (const auto& a : args) command += " '" + a + "'";
  command += " 2>stderr.txt; echo $? >status.txt";
  EXPECT_EQ(std::system(command.c_str()), 0);
  Outcome run;
  std::ifstream("status.txt") >> run.status;
  std::stringstream error;
  error << std::ifstream("stderr.txt").rdbuf();
  run.error = error.str();
  return run;
}

std::vector<float> samples_of(const std::string& path, int expected_rate = 48000) {
  const auto contents = platform::read_sound_file(path);
  EXPECT_TRUE(contents.has_value()) << path;
  if (!contents) return {};
  EXPECT_EQ(contents->sample_rate, expected_rate);
  EXPECT_EQ(contents->channels, 1);
  return contents->samples;
}

std::vector<float> voice(int n) {
  const std::string file = "voice" + std::to_string(n) + ".wav";
  EXPECT_EQ(render({"--voice", std::to_string(n), "-o", file}).status, 0);
  return samples_of(file);
}

library::PatternRecord pattern(std::string_view name, std::vector<std::int16_t> steps, int tempo) {
  library::PatternRecord p;
  p.name = library::Name(name);
  for (std::size_t i = 0; i < steps.size(); ++i) p.steps[static_cast<int>(i) + 1] = steps[i];
  p.repeat_marker = static_cast<std::int16_t>(steps.size());
  p.tempo = static_cast<std::int16_t>(tempo);
  return p;
}

// Each step of `steps` (voice, onset in ms) must appear in the file as the voice's own samples.
void expect_steps(const std::vector<float>& file, const std::vector<std::pair<int, int>>& steps) {
  std::map<int, std::vector<float>> voices;
  for (const auto& [n, onset_ms] : steps) {
    SCOPED_TRACE(testing::Message() << "voice " << n << " at " << onset_ms << " ms");
    if (!voices.count(n)) voices[n] = voice(n);
    const auto& alone = voices[n];
    const std::size_t at = static_cast<std::size_t>(onset_ms) * 48;
    ASSERT_LE(at + alone.size(), file.size());
    EXPECT_EQ(std::vector<float>(file.begin() + at, file.begin() + at + alone.size()), alone);
    if (at > 0) {
      EXPECT_EQ(file[at - 1], 0.0f);  // the previous step's wait is silent by then
    }
  }
}

TEST(Render, VoiceFilesHaveTheVoicesLength) {
  test::TestMachine m;
  EXPECT_EQ(voice(5).size(), 2208u);
  EXPECT_EQ(voice(2).size(), 3119u);
  EXPECT_EQ(voice(11).size(), 0u);
  ASSERT_EQ(render({"--voice", "10", "--rate", "44100", "-o", "kick.FLAC"}).status, 0);
  EXPECT_EQ(samples_of("kick.FLAC", 44100).size(), 1853u);  // 42 ms x 44.1 = 1852.2
}

TEST(Render, BadArgumentsGiveUsageAndStatusTwo) {
  test::TestMachine m;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--voice", "3"},
      {"--voice"},
      {"--voice", "x", "-o", "a.wav"},
      {"--voice", "3x", "-o", "a.wav"},
      {"--voice", "3", "-o", "a.mp3"},
      {"--voice", "3", "-o", "wav"},
      {"--bogus", "3", "-o", "a.wav"},
      {"--voice", "3", "--rate", "100", "-o", "a.wav"},
      {"--voice", "3", "--rate", "1000000", "-o", "a.wav"},
      {"--voice", "3", "--pattern", "1", "-o", "a.wav"},
      {"--voice", "3", "--cycles", "2", "-o", "a.wav"},
      {"--pattern", "1", "--cycles", "0", "-o", "a.wav"},
      {"--song", "1", "--cycles", "-1", "-o", "a.wav"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome run = render(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.error.rfind("usage: tambix-render", 0), 0u) << run.error;
    EXPECT_EQ(std::count(run.error.begin(), run.error.end(), '\n'), 1);
  }
  EXPECT_FALSE(std::filesystem::exists("a.wav"));
}

TEST(Render, AnUnwritableOutputIsReported) {
  test::TestMachine m;
  const Outcome run = render({"--voice", "3", "-o", "missing/x.wav"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.error.rfind("tambix-render: cannot write missing/x.wav: ", 0), 0u) << run.error;
  EXPECT_FALSE(std::filesystem::exists("missing"));
}

class RenderLibrary : public testing::Test {
 protected:
  void SetUp() override {
    // Tempo 57: every step waits 24 ms after its voice.
    library::pattern_table[1] = pattern("Beat", {5, 3, 1, 10}, 57);  // steps of 70, 67, 74, 66 ms
    library::pattern_table[2] = pattern("Drip", {2}, 57);            // 88.97 ms
    library::SongRecord& song = library::song_table[1];
    song.name = library::Name("Song");
    song.tempo = 67;  // 2 ms waits
    song.repeat_switch = base::BoundedString<library::REPEAT_SWITCH_LENGTH>("On");
    song.modules[1] = {library::Name("Beat"), 1, 2};
    song.modules[2] = {library::Name("Drip"), 2, 1};
    library::save_library(library::pattern_table, library::song_table);
  }
  test::TestMachine m;
};

TEST_F(RenderLibrary, PatternPassesAreExactToTheSample) {
  ASSERT_EQ(render({"--pattern", "1", "-o", "one.wav"}).status, 0);
  EXPECT_EQ(samples_of("one.wav").size(), 277u * 48);
  ASSERT_EQ(render({"--pattern", "1", "--cycles", "3", "-o", "three.wav", "--data", "TAMBIX.DAT"}).status, 0);
  const auto three = samples_of("three.wav");
  EXPECT_EQ(three.size(), 3 * 277u * 48);
  expect_steps(three, {{5, 0}, {3, 70}, {10, 211}, {5, 277}, {3, 554 + 70}, {10, 554 + 211}});

  // 1799 request lengths make the Drip's step 88.97 ms: two passes are 177.94 ms, 8541.12 samples.
  ASSERT_EQ(render({"--pattern", "2", "--cycles", "2", "-o", "drip.wav"}).status, 0);
  EXPECT_EQ(samples_of("drip.wav").size(), 8542u);
}

TEST_F(RenderLibrary, SongPlaysItsModulesOncePerCycle) {
  // Beat twice at tempo 67 (steps of 48, 45, 52, 44 ms), then the Drip (66.97 ms); played once though
  // its repeat switch is "On".
  ASSERT_EQ(render({"--song", "1", "-o", "song.wav"}).status, 0);
  const auto once = samples_of("song.wav");
  EXPECT_EQ(once.size(), static_cast<std::size_t>((2 * 189 * MS + 66'970'000) * 48 / MS + 1));
  expect_steps(once, {{5, 0}, {3, 48}, {10, 145}, {5, 189}, {10, 189 + 145}});

  ASSERT_EQ(render({"--song", "1", "--cycles", "2", "-o", "twice.flac"}).status, 0);
  const auto twice = samples_of("twice.flac");
  EXPECT_EQ(twice.size(), static_cast<std::size_t>((2 * (2 * 189 * MS + 66'970'000)) * 48 / MS + 1));
}

TEST_F(RenderLibrary, SlotsAndDataFileErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--pattern", "3", "-o", "x.wav"}, 2, "tambix-render: pattern slot 3 has no name\n"},
      {{"--pattern", "49", "-o", "x.wav"}, 2, "tambix-render: pattern slot 49 is outside 1 to 48\n"},
      {{"--song", "0", "-o", "x.wav"}, 2, "tambix-render: song slot 0 is outside 1 to 48\n"},
      {{"--song", "2", "-o", "x.wav"}, 2, "tambix-render: song slot 2 has no name\n"},
      {{"--song", "1", "--data", "missing.dat", "-o", "x.wav"}, 2, "tambix-render: no data file missing.dat\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome run = render(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.error, c.message);
  }
  EXPECT_FALSE(std::filesystem::exists("x.wav"));

  // A malformed number: the program's run-time error report and status, naming this program and
  // the file it read.
  std::ifstream in("TAMBIX.DAT", std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto first_line = data.find("\r\n") + 2;
  data.replace(first_line, data.find("\r\n", first_line) - first_line, "x7");
  std::ofstream("broken.dat", std::ios::binary) << data;
  Outcome run = render({"--pattern", "1", "--data", "broken.dat", "-o", "x.wav"});
  EXPECT_EQ(run.status, platform::ERROR_BAD_NUMBER);
  EXPECT_EQ(run.error, "tambix-render: error 7: reading broken.dat: line 2: \"x7\" is not a whole number\n");
  // A file that opens but cannot be read (as root, permissions cannot show it): the reader's report.
  try {
    platform::read_whole_file("/proc/self/mem");
    FAIL() << "/proc/self/mem was read";
  } catch (const test::RuntimeErrorReported& expected) {
    const std::string reason = expected.report.substr(expected.report.rfind(": ") + 2);
    run = render({"--pattern", "1", "--data", "/proc/self/mem", "-o", "x.wav"});
    EXPECT_EQ(run.status, platform::ERROR_FILE_READ);
    EXPECT_EQ(run.error, "tambix-render: error 3: reading /proc/self/mem: " + reason + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists("x.wav"));
}

}  // namespace
