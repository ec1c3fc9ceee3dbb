// Sound files: plain WAV up to its 32-bit sizes, RF64 for a file expected to pass them.
#include "platform/audio/sound_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_machine.h"

namespace {

using platform::SoundFileWriter;

// The string starts as n NUL bytes, so a missing or shorter file leaves NULs in place and the
// comparison with a container name fails.
std::string first_bytes(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(n, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  return bytes;
}

// Only the announced frame count crosses the limit; each case writes 1000 frames, so no huge file
// is needed.
TEST(SoundFile, WavPastFourGibibytesIsBegunAsRf64) {
  test::TestMachine tm;
  const std::vector<float> samples(1000, 0.25f);
  struct Case {
    std::uint64_t expected_frames;
    const char* container;
    // Header plus 1000 frames of two bytes each: 44 + 2000 for RIFF, 104 + 2000 for RF64.
    std::uintmax_t bytes;
  };
  const Case cases[] = {
      {1000, "RIFF", 44 + 2000},
      {SoundFileWriter::MAX_PLAIN_WAV_FRAMES, "RIFF", 44 + 2000},
      {SoundFileWriter::MAX_PLAIN_WAV_FRAMES + 1, "RF64", 104 + 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_frames);
    // Every case reuses the name, so truncation keeps an earlier case's bytes out of the size
    // check.
    const int fd = open("out.wav", O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    SoundFileWriter file;
    EXPECT_EQ(file.open(fd, platform::SoundFileType::wav, 48000, c.expected_frames), "");
    EXPECT_EQ(file.write(samples), "");
    EXPECT_EQ(file.close(), "");
    EXPECT_EQ(close(fd), 0);  // the writer leaves the descriptor open
    EXPECT_EQ(first_bytes("out.wav", 4), c.container);
    EXPECT_EQ(std::filesystem::file_size("out.wav"), c.bytes);
    // Taking the sample data off both sides leaves the header alone, 44 or 104 bytes.
    EXPECT_EQ(SoundFileWriter::wav_bytes(c.expected_frames) - 2 * c.expected_frames, c.bytes - 2000);
    const auto read = platform::read_sound_file("out.wav");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->samples.size(), 1000u);
  }
}

}  // namespace
