// Audio files through libsndfile: .wav as 16-bit PCM mono (RF64 past 4 GiB), .flac as 16-bit FLAC mono.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class SoundFileType { wav, flac };

// The type named by the file's extension, in any letter case; nothing for another extension.
std::optional<SoundFileType> sound_file_type(std::string_view path);

// One mono file written block by block, so that a long render never holds all its samples.
class SoundFileWriter {
 public:
  SoundFileWriter() = default;
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;
  ~SoundFileWriter() { close(); }

  // Each returns an empty text, or what went wrong.
  std::string open(const std::string& path, SoundFileType type, int sample_rate);
  // Writes into the open file descriptor (which close leaves open), a seekable one: a WAV file of
  // more than MAX_PLAIN_WAV_FRAMES expected frames is begun as RF64, and a plain one refuses to
  // grow past them, so that its 32-bit sizes never wrap.
  std::string open(int descriptor, SoundFileType type, int sample_rate, std::uint64_t expected_frames);
  // Appends the samples (range -1..1), as 16-bit frames (to_16_bit).
  std::string write(const float* samples, std::size_t count);
  std::string write(const std::vector<float>& samples) { return write(samples.data(), samples.size()); }
  std::string close();

  // 16-bit frames that a plain WAV file holds with its 44-byte header inside 4 GiB.
  static constexpr std::uint64_t MAX_PLAIN_WAV_FRAMES = (0xFFFF'FFFFull - 44) / 2;
  // The bytes of a WAV file of that many frames, header included.
  static std::uint64_t wav_bytes(std::uint64_t frames);

  // Decodes the finished file in the descriptor, every frame: an empty text when it holds exactly
  // `frames` frames, or what is wrong. libsndfile's FLAC writer does not always report a write that
  // fails while it closes the file, so only reading it back tells a whole file from a broken one.
  static std::string read_back(int descriptor, std::uint64_t frames);

 private:
  std::string begin(void* file, SoundFileType type);
  std::string flush();
  void start_writeback(std::uint64_t frames);

  void* file_ = nullptr;  // SNDFILE, kept out of this header
  SoundFileType type_ = SoundFileType::wav;
  // Frames made but not yet given to libsndfile.
  static constexpr std::size_t FRAMES_16 = 64 * 1024;
  std::vector<std::int16_t> frames_16_;
  std::size_t frames_16_filled_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t frame_limit_ = UINT64_MAX;
  // The descriptor written into (-1 for a file opened by name), and how much of it the disk has
  // been set to writing: see start_writeback.
  int descriptor_ = -1;
  static constexpr std::uint64_t WRITEBACK_FRAMES = 2 << 20;  // 4 MB of 16-bit frames
  std::uint64_t unsynced_frames_ = 0;
  std::int64_t synced_bytes_ = 0;
};

// 16-bit frames of samples in the range -1..1, exactly as libsndfile's clipping writer makes them of
// floats for a file of the type, clipped to the 16-bit range: for WAV the top 16 bits of 2^31 x
// rounded half to even, for FLAC 2^15 x rounded half to even.
void to_16_bit(SoundFileType type, const float* samples, std::size_t count, std::int16_t* frames);

// Writes the samples (range -1..1) as one mono file; returns an empty text, or what went wrong.
std::string write_sound_file(const std::string& path, SoundFileType type, int sample_rate,
                             const std::vector<float>& samples);

struct SoundFileContents {
  int sample_rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved
};

// Reads a whole file; nothing when it cannot be opened or read.
std::optional<SoundFileContents> read_sound_file(const std::string& path);

}  // namespace platform
