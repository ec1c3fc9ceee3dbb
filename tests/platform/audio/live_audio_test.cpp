// Live audio through the real alsa-lib into its file plugin, on a clock the test steps by hand, and
// the drift correction on a simulated sound card.
#include "platform/audio/live_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/synth.h"

namespace {

namespace fs = std::filesystem;
using platform::LiveAudio;
using platform::ToneRequest;

constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t T0 = 1'000'000 * MS;  // an arbitrary monotonic time

// Time stands still until the test lets it run; the audio thread then wakes at exact deadlines.
class SteppedTimer final : public platform::AudioTimer {
 public:
  std::int64_t now_ns() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep_until(std::int64_t deadline) override {
    std::unique_lock lock(mutex_);
    sleeping_on_ = deadline;
    changed_.notify_all();
    changed_.wait(lock, [&] { return interrupted_ || deadline <= allowed_; });
    if (!interrupted_) now_ = std::max(now_, deadline);
    sleeping_on_ = -1;
  }
  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }
  // Lets the thread run every wake up to t; returns once it sleeps on a later one.
  void run_until(std::int64_t t) {
    std::unique_lock lock(mutex_);
    allowed_ = t;
    changed_.notify_all();
    changed_.wait(lock, [&] { return sleeping_on_ > t; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t now_ = T0;
  std::int64_t allowed_ = T0;
  std::int64_t sleeping_on_ = -1;
  bool interrupted_ = false;
};

// Makes alsa-lib's "default" device a file plugin over a null device, for the test's lifetime.
class FileSinkAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tambix_live_audio_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    raw_ = dir_ / "out.raw";
    const fs::path config = dir_ / "asound.conf";
    std::ofstream(config) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" << raw_.string()
                          << "\"\n  format \"raw\"\n}\n";
    if (const char* old = std::getenv("ALSA_CONFIG_PATH")) saved_config_ = old;
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  }
  void TearDown() override {
    if (saved_config_)
      setenv("ALSA_CONFIG_PATH", saved_config_->c_str(), 1);
    else
      unsetenv("ALSA_CONFIG_PATH");
    fs::remove_all(dir_);
  }

  std::unique_ptr<LiveAudio> open_file_sink() {
    platform::LiveAudioOptions options;
    options.timer = &timer_;
    auto audio = LiveAudio::open(options);
    if (!audio) ADD_FAILURE() << "the ALSA file plugin could not be opened: " << LiveAudio::last_alsa_message();
    return audio;
  }

  std::vector<float> samples_arrived() {
    std::ifstream in(raw_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  }

  fs::path dir_, raw_;
  std::optional<std::string> saved_config_;
  SteppedTimer timer_;
};

std::uint32_t divisor_for(std::uint32_t hz) { return platform::TONE_CLOCK_HZ / hz; }

// A tone, a rest, and a Snare-like run of 850 requests 30 us apart.
std::vector<ToneRequest> beat_requests() {
  std::vector<ToneRequest> requests{{T0 + 40 * MS, divisor_for(3000)}, {T0 + 60 * MS, 0}};
  std::int64_t at = T0 + 100 * MS;
  for (int i = 0; i < 850; ++i, at += platform::REQUEST_LENGTH_NS)
    requests.push_back({at, divisor_for(static_cast<std::uint32_t>(500 + (i * 7919) % 20000))});
  requests.push_back({at, 0});
  return requests;
}

// What arrives is the prefill of silence, then exactly the offline synthesiser's samples of the same
// requests, sample k of the timeline from origin = start - 10 ms at file frame prefill + k.
TEST_F(FileSinkAudio, DeliversTheSynthesisersSamplesAtAConstantLead) {
  auto audio = open_file_sink();
  if (!audio) return;
  const platform::LiveAudioStats opened = audio->stats();
  ASSERT_TRUE(opened.float_samples);
  ASSERT_EQ(opened.sample_rate, 48000);
  EXPECT_EQ(opened.origin_ns, T0 - LiveAudio::RENDER_LAG_NS);
  EXPECT_EQ(opened.prefill_frames, 480u);
  EXPECT_EQ(opened.lead_ns, 20 * MS);

  const std::vector<ToneRequest> requests = beat_requests();
  // Requests arrive early, as a noise run does, in two bursts on either side of some rendering.
  for (std::size_t i = 0; i < 2; ++i) audio->submit(requests[i]);
  timer_.run_until(T0 + 80 * MS);
  for (std::size_t i = 2; i < requests.size(); ++i) audio->submit(requests[i]);
  timer_.run_until(T0 + 300 * MS);
  const platform::LiveAudioStats stats = audio->stats();
  audio.reset();

  EXPECT_EQ(stats.underruns, 0u);
  EXPECT_EQ(stats.late_requests, 0u);
  EXPECT_EQ(stats.ring_overflows, 0u);
  EXPECT_EQ(stats.dropped_samples + stats.repeated_samples, 0u);

  // The last wake, at T0 + 300 ms, rendered the timeline up to T0 + 290 ms: 300 ms from the origin.
  const std::vector<float> arrived = samples_arrived();
  ASSERT_EQ(arrived.size(), 480u + 14400u);
  EXPECT_EQ(stats.frames_written, arrived.size());

  platform::Synth synth(48000, T0 - LiveAudio::RENDER_LAG_NS);
  for (const ToneRequest& r : requests) synth.push(r);
  std::vector<float> expected(14400);
  synth.render(expected.data(), expected.size());
  EXPECT_TRUE(std::all_of(arrived.begin(), arrived.begin() + 480, [](float x) { return x == 0.0f; }));
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), arrived.begin() + 480));

  // And so the tone's onset lies 20 ms after its timeline position, measured from the start.
  const auto onset = std::find_if(arrived.begin(), arrived.end(), [](float x) { return std::abs(x) > 0.05f; });
  EXPECT_NEAR(static_cast<double>(onset - arrived.begin()), (40 + 20) * 48.0, 6.0);  // the minimum-phase edge rises over a few samples
}

// A request whose time has already been rendered sounds at once and is counted; a full ring drops
// what does not fit and counts it, and submit never waits for the audio thread.
TEST_F(FileSinkAudio, CountsLateRequestsAndAFullRing) {
  auto audio = open_file_sink();
  if (!audio) return;
  timer_.run_until(T0 + 100 * MS);
  audio->submit({T0 + 50 * MS, divisor_for(1000)});
  audio->submit({T0 + 110 * MS, 0});
  timer_.run_until(T0 + 130 * MS);
  EXPECT_EQ(audio->stats().late_requests, 1u);

  // Stamped far ahead, so the thread keeps them all queued.
  const std::size_t extra = 5;
  for (std::size_t i = 0; i < LiveAudio::RING_CAPACITY + extra; ++i)
    audio->submit({T0 + 10'000 * MS + static_cast<std::int64_t>(i), 0});
  EXPECT_EQ(audio->stats().ring_overflows, extra);
  audio.reset();

  // The late tone still sounded, right where the thread next rendered (T0 + 100 ms, lagging 10 ms).
  const std::vector<float> arrived = samples_arrived();
  const auto onset = std::find_if(arrived.begin(), arrived.end(), [](float x) { return std::abs(x) > 0.05f; });
  ASSERT_NE(onset, arrived.end());
  EXPECT_NEAR(static_cast<double>(onset - arrived.begin()), 480 + 100 * 48.0, 6.0);
}

// Where no device opens there is no LiveAudio, and alsa-lib's complaint stays off the terminal.
TEST(LiveAudioOpen, AMissingDeviceGivesNullAndPrintsNothing) {
  const char* old = std::getenv("TAMBIX_AUDIO_DEVICE");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TAMBIX_AUDIO_DEVICE", "tambix_no_such_device", 1);
  ::testing::internal::CaptureStderr();
  auto audio = LiveAudio::open();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  if (saved)
    setenv("TAMBIX_AUDIO_DEVICE", saved->c_str(), 1);
  else
    unsetenv("TAMBIX_AUDIO_DEVICE");
  EXPECT_EQ(audio, nullptr);
  EXPECT_EQ(printed, "");
  EXPECT_NE(LiveAudio::last_alsa_message().find("tambix_no_such_device"), std::string::npos)
      << LiveAudio::last_alsa_message();
}

// A simulated card whose clock drifts from the monotonic one by `ppm`; blocks are 5 ms of silence
// or, when `busy`, of sound with a silent tail. Notes the worst distance of the queue from its
// start once the correction has settled.
struct DriftRun {
  double worst_frames = 0;
  std::uint64_t dropped = 0, repeated = 0;
  bool sound_kept = true;
};

DriftRun simulate_drift(double ppm, bool busy) {
  platform::DriftCorrector corrector(48000);
  constexpr std::size_t BLOCK = 240;
  double queue = 480;
  DriftRun run;
  std::vector<float> block(BLOCK + 1);
  for (int wake = 0; wake < 40'000; ++wake) {  // 200 s
    std::fill(block.begin(), block.end(), 0.0f);
    if (busy) std::fill(block.begin(), block.begin() + 200, 0.42f);
    const std::size_t written = corrector.correct(block.data(), BLOCK);
    if (busy && !std::all_of(block.begin(), block.begin() + 200, [](float x) { return x == 0.42f; }))
      run.sound_kept = false;
    // The card consumes BLOCK frames of its own clock per 5 ms of ours.
    queue += static_cast<double>(written) - BLOCK * (1 + ppm * 1e-6);
    corrector.measure(static_cast<std::int64_t>(std::lround(queue)));
    if (wake > 4000) run.worst_frames = std::max(run.worst_frames, std::abs(queue - 480));
  }
  run.dropped = corrector.dropped();
  run.repeated = corrector.repeated();
  return run;
}

TEST(DriftCorrector, HoldsTheQueueWithinAMillisecondUsingSilenceOnly) {
  struct Case {
    double ppm;
    bool busy;
  };
  for (const Case c : {Case{0, false}, Case{-100, false}, Case{100, false}, Case{-150, true}, Case{150, true}}) {
    SCOPED_TRACE(testing::Message() << c.ppm << " ppm, busy " << c.busy);
    const DriftRun run = simulate_drift(c.ppm, c.busy);
    // The dead band (one millisecond), what drifted while the baseline was measured (the first
    // 1.5 s), and a little.
    const double settling = 300 * 240 * std::abs(c.ppm) * 1e-6;
    EXPECT_LE(run.worst_frames, 48 + settling + 4);
    EXPECT_TRUE(run.sound_kept);
    // 200 s at p ppm is 9.6 * p frames to make up, all in one direction.
    const double needed = 48000 * 200 * std::abs(c.ppm) * 1e-6;
    const auto& made = c.ppm > 0 ? run.repeated : run.dropped;
    const auto& wrong = c.ppm > 0 ? run.dropped : run.repeated;
    EXPECT_NEAR(static_cast<double>(made), needed, 60);
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace

namespace {

// A sound server that takes a while to start: the queue settles at a new length after the stall,
// and that length is held, not fought.
TEST(DriftCorrector, MeasuresItsBaselineAgainAfterARestart) {
  platform::DriftCorrector corrector(48000);
  std::vector<float> silence(241, 0.0f);
  for (int wake = 0; wake < 1200; ++wake) {
    corrector.correct(silence.data(), 240);
    corrector.measure(wake < 400 ? 0 : 968);
    if (wake == 400) corrector.restart();
  }
  EXPECT_EQ(corrector.dropped() + corrector.repeated(), 0u);
}

}  // namespace
