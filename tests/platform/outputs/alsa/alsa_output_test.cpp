// Live audio through the real alsa-lib into its file plugin (a device that takes everything at
// once), on the real clock, and the device that cannot be opened.
#include "platform/outputs/alsa/alsa_output.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/synth/synth.h"

namespace {

namespace fs = std::filesystem;
using platform::AlsaOutput;
using platform::ToneRequest;

constexpr std::int64_t MS = 1'000'000;

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

std::vector<float> read_floats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

std::size_t first_sound(const std::vector<float>& s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == 0.0f) ++i;
  return i;
}

// A noise run and a tone, submitted well ahead: what reaches the file is silence, then the offline
// synthesiser's samples of the same requests (to within -120 dB).
TEST(AlsaOutput, DeliversTheSynthesisersSamplesToAFileSink) {
  const fs::path dir = fs::temp_directory_path() / ("tambix_live_audio_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path raw = dir / "out.raw";
  std::ofstream(dir / "asound.conf") << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                                     << raw.string() << "\"\n  format \"raw\"\n}\n";
  std::vector<float> arrived;
  std::vector<ToneRequest> requests;
  std::int64_t origin = 0;
  {
    const ScopedEnv config("ALSA_CONFIG_PATH", (dir / "asound.conf").string());
    const ScopedEnv device("TAMBIX_AUDIO_DEVICE", "default");
    auto [audio, why] = AlsaOutput::open();
    ASSERT_NE(audio, nullptr) << why;
    const platform::LiveStats opened = audio->stats();
    EXPECT_EQ(opened.float_samples, 1);
    // The whole buffer is used, and the program may be PROGRAM_SLACK_NS late beyond it.
    EXPECT_GE(opened.ahead_ns, platform::frames_to_ns(static_cast<std::uint64_t>(opened.buffer_frames), 48000));
    EXPECT_EQ(opened.lead_ns - opened.ahead_ns, platform::PROGRAM_SLACK_NS);
    origin = opened.origin_ns;

    std::int64_t at = monotonic_ns() + 300 * MS;
    for (int i = 0; i < 850; ++i, at += platform::REQUEST_LENGTH_NS)
      requests.push_back({at, platform::TONE_CLOCK_HZ / static_cast<std::uint32_t>(500 + (i * 7919) % 20000)});
    requests.push_back({at, 0});
    requests.push_back({at + 20 * MS, platform::TONE_CLOCK_HZ / 3000});
    requests.push_back({at + 40 * MS, 0});
    for (const ToneRequest& r : requests) audio->submit(r);
    audio->settle(requests.back().at_ns);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const platform::LiveStats s = audio->stats();
    EXPECT_EQ(s.underruns, 0);
    EXPECT_EQ(s.late_voices, 0);
    EXPECT_EQ(s.voices_placed, 2);
    audio.reset();
    arrived = read_floats(raw);
  }
  fs::remove_all(dir);

  // Offline from where the live output counts its samples (a whole second: the same place within
  // its sample for every request).
  EXPECT_EQ(origin % 1'000'000'000, 0);
  platform::Synth synth(48000, origin);
  for (const ToneRequest& r : requests) synth.push(r);
  std::vector<float> expected(synth.frame_at(requests.back().at_ns) + 480);
  synth.render(expected.data(), expected.size());
  const std::size_t from = first_sound(expected);
  const std::size_t at = first_sound(arrived);
  ASSERT_LT(at + expected.size() - from, arrived.size());
  // The live output places each voice on its own frames, so the positions it computes with differ
  // from the offline ones by a whole number of frames: the same samples but for the last bits.
  float worst = 0;
  for (std::size_t i = from; i < expected.size(); ++i) worst = std::max(worst, std::abs(expected[i] - arrived[at + i - from]));
  EXPECT_LT(worst, 1e-6f);
}

// Where no device opens there is no AlsaOutput, and alsa-lib's complaint stays off the terminal:
// it is in the why.
TEST(AlsaOutput, AMissingDeviceGivesWhyAndPrintsNothing) {
  const ScopedEnv device("TAMBIX_AUDIO_DEVICE", "tambix_no_such_device");
  ::testing::internal::CaptureStderr();
  const auto opened = AlsaOutput::open();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(opened.output, nullptr);
  EXPECT_EQ(printed, "");
  EXPECT_TRUE(opened.why.starts_with("the ALSA device tambix_no_such_device did not open (")) << opened.why;
  EXPECT_NE(opened.why.find("tambix_no_such_device", 30), std::string::npos) << opened.why;
}

}  // namespace
