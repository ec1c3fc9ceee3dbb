// The libsndfile writer.
#include "platform/audio/sound_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace platform {

// The extension is what follows the last dot, lower-cased: "take.WAV" gives wav. A slash after
// that dot means it belongs to a directory, so "a.b/take" has no extension and gives nothing.
std::optional<SoundFileType> sound_file_type(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return std::nullopt;
  std::string extension(path.substr(dot + 1));
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "wav") return SoundFileType::wav;
  if (extension == "flac") return SoundFileType::flac;
  return std::nullopt;
}

namespace {

SF_INFO mono(SoundFileType type, int sample_rate, bool rf64) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 1;
  const int container = type == SoundFileType::flac ? SF_FORMAT_FLAC : rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
  info.format = container | SF_FORMAT_PCM_16;
  return info;
}

constexpr std::uint64_t RF64_HEADER_BYTES = 104;  // RF64 with ds64, extensible fmt and data headers

}  // namespace

// Two bytes a frame plus the header: 1000 frames make 2044 bytes. The plain header serves up to
// 2147483625 frames (4294967294 bytes); one frame more would need 2^32 bytes, so the larger RF64
// header is counted from there.
std::uint64_t SoundFileWriter::wav_bytes(std::uint64_t frames) {
  return frames * 2 + (frames > MAX_PLAIN_WAV_FRAMES ? RF64_HEADER_BYTES : 44);
}

// Both open() calls end here. With a null handle file_ stays null, as they have closed any earlier
// file, and later writes are refused; sf_strerror(nullptr) then tells why the last open failed.
std::string SoundFileWriter::begin(void* opened) {
  auto* file = static_cast<SNDFILE*>(opened);
  if (!file) return sf_strerror(nullptr);
  // Scale to the 16-bit range with clipping, so a full-scale sample cannot wrap round.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  file_ = file;
  frames_ = 0;
  return {};
}

std::string SoundFileWriter::open(const std::string& path, SoundFileType type, int sample_rate) {
  // Ends an earlier file before its handle is replaced. An error from that is dropped, so a caller
  // who needs it calls close() first.
  close();
  SF_INFO info = mono(type, sample_rate, false);
  const std::string error = begin(sf_open(path.c_str(), SFM_WRITE, &info));
  if (type == SoundFileType::wav) frame_limit_ = MAX_PLAIN_WAV_FRAMES;
  return error;
}

std::string SoundFileWriter::open(int descriptor, SoundFileType type, int sample_rate,
                                  std::uint64_t expected_frames) {
  close();
  // The container is fixed before the first sample, so it depends on the caller's estimate. An
  // estimate too low for a long WAV makes write() refuse the excess.
  const bool rf64 = type == SoundFileType::wav && expected_frames > MAX_PLAIN_WAV_FRAMES;
  SF_INFO info = mono(type, sample_rate, rf64);
  // SF_FALSE leaves the descriptor with the caller, who can pass it to read_back() after close().
  const std::string error = begin(sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE));
  frame_limit_ = type == SoundFileType::wav && !rf64 ? MAX_PLAIN_WAV_FRAMES : UINT64_MAX;
  return error;
}

std::string SoundFileWriter::write(const std::vector<float>& samples) {
  auto* file = static_cast<SNDFILE*>(file_);
  if (!file) return "the file is not open";
  const auto frames = static_cast<sf_count_t>(samples.size());
  // Checked before writing, so a block that would cross the limit is refused whole and the frames
  // already written stay. Samples count as frames because the file is mono.
  if (frames_ + samples.size() > frame_limit_) return "too long for a WAV file";
  if (sf_writef_float(file, samples.data(), frames) != frames) return sf_strerror(file);
  frames_ += samples.size();
  return {};
}

std::string SoundFileWriter::close() {
  auto* file = static_cast<SNDFILE*>(file_);
  // Cleared first, so a second close(), such as the destructor's, does nothing and reports no
  // error.
  file_ = nullptr;
  if (file && sf_close(file) != 0) return "cannot close the file";
  return {};
}

std::string SoundFileWriter::read_back(int descriptor, std::uint64_t frames) {
  // Reading starts from the descriptor's current offset, which writing has moved, so it is rewound
  // first.
  if (lseek(descriptor, 0, SEEK_SET) != 0) return std::strerror(errno);
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(descriptor, SFM_READ, &info, SF_FALSE);
  if (!file) return std::string("the new file cannot be read back: ") + sf_strerror(nullptr);
  constexpr sf_count_t BLOCK = 4096;
  std::vector<short> block(static_cast<std::size_t>(BLOCK * std::max(info.channels, 1)));
  std::uint64_t decoded = 0;
  // A result of 0 means either the end or a decoding error; sf_error() below tells them apart.
  for (sf_count_t n; (n = sf_readf_short(file, block.data(), BLOCK)) > 0;) decoded += static_cast<std::uint64_t>(n);
  const bool failed = sf_error(file) != SF_ERR_NO_ERROR;
  sf_close(file);
  // The header's count and the decoded count must both match, so a file cut short under a whole
  // header fails.
  if (failed || decoded != frames || static_cast<std::uint64_t>(info.frames) != frames)
    return "the new file reads back as " + std::to_string(decoded) + " of its " + std::to_string(frames) + " frames";
  return {};
}

std::string write_sound_file(const std::string& path, SoundFileType type, int sample_rate,
                             const std::vector<float>& samples) {
  SoundFileWriter file;
  std::string error = file.open(path, type, sample_rate);
  if (error.empty()) error = file.write(samples);
  // Closed even after a failed write. The earlier error wins, being nearer the cause; a closing
  // error is returned only when all else succeeded.
  const std::string closed = file.close();
  return error.empty() ? closed : error;
}

std::optional<SoundFileContents> read_sound_file(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return std::nullopt;
  SoundFileContents contents;
  contents.sample_rate = info.samplerate;
  contents.channels = info.channels;
  contents.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t read = sf_readf_float(file, contents.samples.data(), info.frames);
  sf_close(file);
  // A file shorter than its header claims gives nothing, not samples padded with zeros.
  if (read != info.frames) return std::nullopt;
  return contents;
}

}  // namespace platform
