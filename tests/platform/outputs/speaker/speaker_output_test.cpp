// The speaker output through a FIFO that stands in for the event device (a real beeper cannot be
// had here): every event read back with the time it arrived, and the devices that cannot be used.
#include "platform/outputs/speaker/speaker_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/outputs/speaker/speaker_tones.h"
#include "sound/voices.h"
#include "support/test_machine.h"

namespace {

namespace fs = std::filesystem;
using platform::SpeakerOutput;
using platform::SpeakerSearch;
using platform::ToneRequest;

constexpr std::int64_t MS = 1'000'000;

struct Arrival {
  input_event event;
  std::int64_t at_ns;  // CLOCK_MONOTONIC when it was read
};

// A FIFO in a fresh directory, read on a thread of its own from before the output opens it until
// the output closes it.
class FifoDevice {
 public:
  FifoDevice()
      : dir_(fs::temp_directory_path() /
             ("tambix_speaker_" + std::to_string(getpid()) + "_" + std::to_string(++count_))) {
    fs::create_directories(dir_);
    path_ = (dir_ / "event").string();
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // Opened without waiting for a writer; then blocking, so that reads wait for the events.
    fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0);
  }
  ~FifoDevice() {
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fs::remove_all(dir_);
  }

  const std::string& path() const { return path_; }
  SpeakerSearch search() const {
    SpeakerSearch s;
    s.named = path_;
    return s;
  }

  // Once the output has opened the FIFO: reads every event until the output closes it.
  void start_reading() {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    reader_ = std::thread([this] {
      std::vector<char> bytes;
      char buffer[64 * sizeof(input_event)];
      for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        const std::int64_t now = platform::monotonic_ns();
        bytes.insert(bytes.end(), buffer, buffer + n);
        std::lock_guard lock(mutex_);
        while (bytes.size() >= sizeof(input_event)) {
          Arrival a{};
          std::memcpy(&a.event, bytes.data(), sizeof a.event);
          a.at_ns = now;
          arrivals_.push_back(a);
          bytes.erase(bytes.begin(), bytes.begin() + sizeof(input_event));
        }
        changed_.notify_all();
      }
    });
  }

  // Waits until `count` events have come (bounded only against a hang; nothing here is timed).
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrivals_.size() >= count; });
  }
  // Everything read, once the output has closed the FIFO.
  std::vector<Arrival> all() {
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  static inline int count_ = 0;
  fs::path dir_;
  std::string path_;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Arrival> arrivals_;
};

std::vector<std::int32_t> values(const std::vector<Arrival>& arrivals) {
  std::vector<std::int32_t> v;
  for (const auto& a : arrivals) {
    EXPECT_EQ(a.event.type, EV_SND);
    EXPECT_EQ(a.event.code, SND_TONE);
    v.push_back(a.event.value);
  }
  return v;
}

std::unique_ptr<SpeakerOutput> open_on(FifoDevice& fifo) {
  auto [output, why] = SpeakerOutput::open(fifo.search());
  EXPECT_TRUE(output) << why;
  if (output) fifo.start_reading();
  return std::move(output);
}

// The requests of one voice on the test machine, from position 0 of its timeline.
std::vector<ToneRequest> voice_requests(std::int16_t n) {
  test::TestMachine m;
  sound::play_voice(n);
  return m.sink.requests;
}

// All ten voices after each other, as the program submits them a voice at a time: the events are
// the speaker model's tones, one for one, framed by the silence at opening and at closing, and
// none sets the speaker before its place on the timeline.
TEST(SpeakerOutput, EveryVoiceArrivesAsTheSpeakerModelsItsTones) {
  FifoDevice fifo;
  auto output = open_on(fifo);
  ASSERT_TRUE(output);
  std::vector<ToneRequest> sent;
  std::vector<std::int32_t> expected{0};
  std::int64_t start = platform::monotonic_ns() + 5 * MS;
  for (std::int16_t n = 1; n <= 10; ++n) {
    std::int64_t end = start;
    for (ToneRequest r : voice_requests(n)) {
      r.at_ns += start;
      end = r.at_ns;
      output->submit(r);
      sent.push_back(r);
      expected.push_back(platform::tone_event_hz(r.divisor));
    }
    ASSERT_TRUE(fifo.wait_for(expected.size())) << "voice " << n;
    start = std::max(end, platform::monotonic_ns()) + MS;
  }
  const platform::LiveStats stats = output->stats();
  output.reset();
  expected.push_back(0);
  const std::vector<Arrival> arrivals = fifo.all();
  EXPECT_EQ(values(arrivals), expected);
  ASSERT_EQ(arrivals.size(), sent.size() + 2);
  for (std::size_t i = 0; i < sent.size(); ++i)
    ASSERT_GE(arrivals[i + 1].at_ns, sent[i].at_ns + SpeakerOutput::LEAD_NS) << i;
  EXPECT_EQ(stats.output, "speaker");
  EXPECT_EQ(stats.device, fifo.path());
  EXPECT_EQ(stats.tones_written, static_cast<std::int64_t>(sent.size()));
  EXPECT_EQ(stats.voices_placed, 9);  // every voice but the Rest starts a tone from silence
  EXPECT_EQ(stats.ring_overflows, 0);
  EXPECT_EQ(stats.device_errors, 0);
}

// A voice submitted after its time is shifted whole: its stop still comes its 20 ms after the tone,
// not at once behind it.
TEST(SpeakerOutput, AVoiceThatComesLateKeepsItsLength) {
  FifoDevice fifo;
  auto output = open_on(fifo);
  ASSERT_TRUE(output);
  const std::int64_t submitted = platform::monotonic_ns();
  const std::int64_t late_start = submitted - 50 * MS;
  const auto claves = voice_requests(5);  // tone 3000 at 0, stop at 20 ms, stop at 46 ms
  for (ToneRequest r : claves) output->submit({r.at_ns + late_start, r.divisor});
  ASSERT_TRUE(fifo.wait_for(1 + claves.size()));
  const platform::LiveStats stats = output->stats();
  output.reset();
  const auto arrivals = fifo.all();
  ASSERT_EQ(arrivals.size(), 1 + claves.size() + 1);
  EXPECT_GE(arrivals[2].at_ns, submitted + 20 * MS);
  EXPECT_GE(arrivals[3].at_ns, submitted + 46 * MS);
  EXPECT_EQ(stats.late_voices, 1);
  EXPECT_GE(stats.late_max_ns, 50 * MS - SpeakerOutput::LEAD_NS);
}

// Closing drops what is still queued and leaves the speaker silent; a hold silences it at once.
TEST(SpeakerOutput, ClosingAndHoldingSilence) {
  const std::uint32_t divisor = platform::TONE_CLOCK_HZ / 440;
  const std::int32_t hz = platform::tone_event_hz(divisor);
  for (const bool hold : {false, true}) {
    SCOPED_TRACE(hold);
    FifoDevice fifo;
    auto output = open_on(fifo);
    ASSERT_TRUE(output);
    const std::int64_t now = platform::monotonic_ns();
    output->submit({now, divisor});
    output->submit({now + 3600 * 1000 * MS, 0});  // an hour ahead: never waited for
    ASSERT_TRUE(fifo.wait_for(2));
    std::vector<std::int32_t> expected{0, hz, 0};
    if (hold) {
      SpeakerOutput::hold(true);
      ASSERT_TRUE(fifo.wait_for(3));
      SpeakerOutput::hold(false);
      expected.push_back(0);
    }
    output.reset();
    EXPECT_EQ(values(fifo.all()), expected);
  }
}

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (!saved_.empty())
      setenv(name_, saved_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string saved_;
};

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The devices that cannot be used, each with its line for the user; the files named are left as
// they were. (A FIFO that is read is used: the tests above play into one.)
TEST(SpeakerOutput, SaysWhyNoDeviceCanBeUsed) {
  const fs::path dir = fs::temp_directory_path() / ("tambix_speaker_none_" + std::to_string(getpid()));
  fs::create_directories(dir / "input");
  fs::create_directories(dir / "sys" / "event3" / "device" / "capabilities");
  // A FIFO without a reader does not open, a plain file answers no capability query, and the
  // sysfs entry says that event3 is a beeper.
  ASSERT_EQ(mkfifo((dir / "input" / "event3").c_str(), 0600), 0);
  std::ofstream(dir / "input" / "event7");
  std::ofstream(dir / "input" / "mouse0");
  std::ofstream(dir / "sys" / "event3" / "device" / "capabilities" / "snd") << "6\n";
  // A terminal that is no Linux console: a pseudo-terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string pty = ptsname(master);
  // Named: a file (read-only, and through a link), a folder, a FIFO that nobody reads.
  fs::create_directories(dir / "folder");
  const fs::path file = dir / "file";
  const std::string bytes = "NAME\r\n0\r\n";
  std::ofstream(file, std::ios::binary) << bytes;
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  fs::create_symlink(file, dir / "link");
  ASSERT_EQ(mkfifo((dir / "unread").c_str(), 0600), 0);
  const auto written = fs::last_write_time(file);
  const std::string input = (dir / "input").string();
  const std::string missing = (dir / "missing").string();
  const auto named_in = [&](const std::string& name) { return "TAMBIX_SPEAKER_DEVICE=" + (dir / name).string(); };
  const std::string not_one = ", not an event device, a console or a FIFO";

  struct Case {
    std::string named, sysfs, console, why;
  };
  const Case cases[] = {
      {missing, "", pty, "TAMBIX_SPEAKER_DEVICE=" + missing + " did not open (No such file or directory)"},
      {file.string(), "", pty, named_in("file") + " is a regular file" + not_one},
      {(dir / "link").string(), "", pty, named_in("link") + " is a regular file" + not_one},
      {(dir / "folder").string(), "", pty, named_in("folder") + " is a folder" + not_one},
      {(dir / "unread").string(), "", pty, named_in("unread") + " is a FIFO that nothing reads"},
      {"/dev/null", "", pty,
       "TAMBIX_SPEAKER_DEVICE=/dev/null is a character device, but neither an event device nor a terminal"},
      {pty, "", pty,
       "TAMBIX_SPEAKER_DEVICE=" + pty + " is a terminal that takes no KIOCSOUND (Inappropriate ioctl for device)"},
      {"", missing, pty, "no input device takes SND_TONE, and the terminal is not a Linux console"},
      {"", (dir / "sys").string(), missing,
       "the beeper " + input + "/event3 may not be written (No such device or address), and " + missing +
           " did not open (No such file or directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SpeakerSearch search;
    search.named = c.named;
    search.input_directory = input;
    search.input_sysfs = c.sysfs;
    search.console = c.console;
    const auto opened = SpeakerOutput::open(search);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.why, c.why);
  }
  // From the environment: the named device.
  const ScopedEnv named("TAMBIX_SPEAKER_DEVICE", missing.c_str());
  const auto opened = SpeakerOutput::open();
  EXPECT_FALSE(opened);
  EXPECT_EQ(opened.why, cases[0].why);
  EXPECT_EQ(contents(file), bytes);
  EXPECT_EQ(fs::last_write_time(file), written);
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  close(master);
  fs::remove_all(dir);
}

// A console that takes KIOCSOUND but refuses it is named for the refusal, not as a terminal that
// takes none. No console can be had here (the tests run in pseudo-terminals), so the line itself.
TEST(SpeakerOutput, KiocsoundRefusalNamesItsCause) {
  const std::string refused =
      "a console that refused KIOCSOUND: permission refused (Operation not permitted; a console sounds only "
      "for the programs that run on it)";
  EXPECT_EQ(platform::kiocsound_refusal(EPERM), refused);
  EXPECT_NE(platform::kiocsound_refusal(EACCES).find("permission refused (Permission denied;"), std::string::npos);
  EXPECT_EQ(platform::kiocsound_refusal(ENOTTY), "a terminal that takes no KIOCSOUND (Inappropriate ioctl for device)");
  EXPECT_EQ(platform::kiocsound_refusal(EINVAL), "a terminal that takes no KIOCSOUND (Invalid argument)");
}

}  // namespace
