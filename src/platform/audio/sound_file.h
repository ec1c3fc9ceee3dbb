// Audio files through libsndfile: .wav as 16-bit PCM mono, .flac as 16-bit FLAC mono.
#pragma once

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
  // Appends the samples (range -1..1).
  std::string write(const std::vector<float>& samples);
  std::string close();

 private:
  void* file_ = nullptr;  // SNDFILE, kept out of this header
};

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
