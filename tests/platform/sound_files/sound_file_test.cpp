// Sound files: plain WAV up to its 32-bit sizes, RF64 for a file expected to pass them.
#include "platform/sound_files/sound_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/test_machine.h"

namespace {

using platform::SoundFileWriter;

std::string first_bytes(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  return bytes;
}

TEST(SoundFile, WavPastFourGibibytesIsBegunAsRf64) {
  test::TestMachine tm;
  const std::vector<float> samples(1000, 0.25f);
  struct Case {
    std::uint64_t expected_frames;
    const char* container;
    std::uintmax_t bytes;
  };
  const Case cases[] = {
      {1000, "RIFF", 44 + 2000},
      {SoundFileWriter::MAX_PLAIN_WAV_FRAMES, "RIFF", 44 + 2000},
      {SoundFileWriter::MAX_PLAIN_WAV_FRAMES + 1, "RF64", 104 + 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_frames);
    const int fd = open("out.wav", O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    SoundFileWriter file;
    EXPECT_EQ(file.open(fd, platform::SoundFileType::wav, 48000, c.expected_frames), "");
    EXPECT_EQ(file.write(samples), "");
    EXPECT_EQ(file.close(), "");
    EXPECT_EQ(close(fd), 0);  // the writer leaves the descriptor open
    EXPECT_EQ(first_bytes("out.wav", 4), c.container);
    EXPECT_EQ(std::filesystem::file_size("out.wav"), c.bytes);
    EXPECT_EQ(SoundFileWriter::wav_bytes(c.expected_frames) - 2 * c.expected_frames, c.bytes - 2000);
    const auto read = platform::read_sound_file("out.wav");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->samples.size(), 1000u);
  }
}

// The 16-bit frames that libsndfile makes of the samples when it is given floats, as the files were
// written before: through a file of the type and back.
std::vector<std::int16_t> libsndfile_frames(const std::vector<float>& samples, int format) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = format | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open("floats", SFM_WRITE, &info);
  EXPECT_NE(out, nullptr);
  if (!out) return {};
  sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  EXPECT_EQ(sf_writef_float(out, samples.data(), static_cast<sf_count_t>(samples.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(out);
  SF_INFO read_info{};
  SNDFILE* in = sf_open("floats", SFM_READ, &read_info);
  std::vector<std::int16_t> frames(samples.size());
  EXPECT_EQ(sf_readf_short(in, frames.data(), static_cast<sf_count_t>(frames.size())),
            static_cast<sf_count_t>(frames.size()));
  sf_close(in);
  return frames;
}

TEST(SoundFile, SixteenBitFramesAreLibsndfilesOwn) {
  test::TestMachine tm;
  // The floats around every boundary of the 16-bit steps and halfway between them (each rounding
  // rule parts there), tiny ones, full scale and beyond it, and a spread of others.
  std::vector<float> samples = {0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -1.5f, 1e-30f, -1e-30f, 2e-5f, -2e-5f};
  for (int k = -65537; k <= 65536; ++k) {
    float x = static_cast<float>(k / 65536.0);
    for (int i = 0; i < 3; ++i) x = std::nextafter(x, -2.0f);
    for (int i = 0; i < 7; ++i, x = std::nextafter(x, 2.0f)) samples.push_back(x);
  }
  std::mt19937 random(16);
  std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
  for (int i = 0; i < 200'000; ++i) samples.push_back(spread(random));

  for (const auto type : {platform::SoundFileType::wav, platform::SoundFileType::flac}) {
    const bool flac = type == platform::SoundFileType::flac;
    SCOPED_TRACE(flac ? "FLAC" : "WAV");
    std::vector<std::int16_t> ours(samples.size());
    platform::to_16_bit(type, samples.data(), samples.size(), ours.data());
    const auto theirs = libsndfile_frames(samples, flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV);
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], theirs[i]) << std::hexfloat << samples[i];
  }
}

}  // namespace
