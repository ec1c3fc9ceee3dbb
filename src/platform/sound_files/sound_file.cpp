// The libsndfile writer.
#include "platform/sound_files/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TAMBIX_SOUND_FILE_AVX512
#endif

namespace platform {

std::optional<SoundFileType> sound_file_type(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return std::nullopt;
  std::string extension(path.substr(dot + 1));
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

std::uint64_t SoundFileWriter::wav_bytes(std::uint64_t frames) {
  return frames * 2 + (frames > MAX_PLAIN_WAV_FRAMES ? RF64_HEADER_BYTES : 44);
}

namespace {

// For WAV libsndfile rounds 2^31 x to a whole number (half to even, as lrintf does) and keeps its
// top 16 bits; for FLAC it rounds 2^15 x. Either product is exact in a float; clipped below 2^31 or
// 2^15, its rounding fits 32 bits.
struct Scaling {
  float scale, top;  // top: the largest float that rounds within range
  int shift;
};
Scaling scaling(SoundFileType type) {
  return type == SoundFileType::flac ? Scaling{32768.0f, 32767.0f, 0} : Scaling{2147483648.0f, 2147483520.0f, 16};
}

void to_16_bit_each(const Scaling& s, const float* samples, std::size_t i, std::size_t count, std::int16_t* frames) {
  for (; i < count; ++i) {
    float x = samples[i] * s.scale;
    x = x < -s.scale ? -s.scale : x > s.top ? s.top : x;
    frames[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(std::lrint(x)) >> s.shift);
  }
}

void to_16_bit_plain(SoundFileType type, const float* samples, std::size_t count, std::int16_t* frames) {
  const Scaling s = scaling(type);
  std::size_t i = 0;
#if defined(__SSE2__)
  // The processor's own conversion rounds as lrintf, four at a time.
  const __m128 times = _mm_set1_ps(s.scale), low = _mm_set1_ps(-s.scale), high = _mm_set1_ps(s.top);
  const __m128i by = _mm_cvtsi32_si128(s.shift);
  for (; i + 8 <= count; i += 8) {
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(samples + i), times), low), high);
    const __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(samples + i + 4), times), low), high);
    const __m128i words = _mm_packs_epi32(_mm_sra_epi32(_mm_cvtps_epi32(a), by), _mm_sra_epi32(_mm_cvtps_epi32(b), by));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + i), words);
  }
#endif
  to_16_bit_each(s, samples, i, count, frames);
}

#if defined(TAMBIX_SOUND_FILE_AVX512)
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics warn of their own placeholder operands (GCC bug 105593).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The same, sixteen at a time.
[[gnu::target("avx512f")]] void to_16_bit_avx512(SoundFileType type, const float* samples, std::size_t count,
                                                 std::int16_t* frames) {
  const Scaling s = scaling(type);
  const __m512 times = _mm512_set1_ps(s.scale), low = _mm512_set1_ps(-s.scale), high = _mm512_set1_ps(s.top);
  const __m128i by = _mm_cvtsi32_si128(s.shift);
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512 x = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(_mm512_loadu_ps(samples + i), times), low), high);
    const __m256i words = _mm512_cvtsepi32_epi16(_mm512_sra_epi32(_mm512_cvtps_epi32(x), by));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(frames + i), words);
  }
  to_16_bit_each(s, samples, i, count, frames);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

void to_16_bit(SoundFileType type, const float* samples, std::size_t count, std::int16_t* frames) {
#if defined(TAMBIX_SOUND_FILE_AVX512)
  static const auto convert = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") ? to_16_bit_avx512 : to_16_bit_plain;
  }();
  convert(type, samples, count, frames);
#else
  to_16_bit_plain(type, samples, count, frames);
#endif
}

std::string SoundFileWriter::begin(void* opened, SoundFileType type) {
  auto* file = static_cast<SNDFILE*>(opened);
  if (!file) return sf_strerror(nullptr);
  file_ = file;
  type_ = type;
  frames_16_.resize(FRAMES_16);
  frames_16_filled_ = 0;
  frames_ = 0;
  descriptor_ = -1;
  unsynced_frames_ = 0;
  synced_bytes_ = 0;
  return {};
}

std::string SoundFileWriter::open(const std::string& path, SoundFileType type, int sample_rate) {
  close();
  SF_INFO info = mono(type, sample_rate, false);
  const std::string error = begin(sf_open(path.c_str(), SFM_WRITE, &info), type);
  if (type == SoundFileType::wav) frame_limit_ = MAX_PLAIN_WAV_FRAMES;
  return error;
}

std::string SoundFileWriter::open(int descriptor, SoundFileType type, int sample_rate,
                                  std::uint64_t expected_frames) {
  close();
  const bool rf64 = type == SoundFileType::wav && expected_frames > MAX_PLAIN_WAV_FRAMES;
  SF_INFO info = mono(type, sample_rate, rf64);
  const std::string error = begin(sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE), type);
  frame_limit_ = type == SoundFileType::wav && !rf64 ? MAX_PLAIN_WAV_FRAMES : UINT64_MAX;
  if (error.empty()) descriptor_ = descriptor;
  return error;
}

std::string SoundFileWriter::write(const float* samples, std::size_t count) {
  if (!file_) return "the file is not open";
  if (frames_ + count > frame_limit_) return "too long for a WAV file";
  // The 16-bit frames are made here, not by libsndfile (the same frames, faster), and gathered into
  // large writes.
  while (count > 0) {
    const std::size_t n = std::min(count, FRAMES_16 - frames_16_filled_);
    to_16_bit(type_, samples, n, frames_16_.data() + frames_16_filled_);
    frames_16_filled_ += n;
    frames_ += n;
    samples += n;
    count -= n;
    if (frames_16_filled_ == FRAMES_16)
      if (std::string error = flush(); !error.empty()) return error;
  }
  return {};
}

std::string SoundFileWriter::flush() {
  auto* file = static_cast<SNDFILE*>(file_);
  const auto n = static_cast<sf_count_t>(frames_16_filled_);
  frames_16_filled_ = 0;
  if (sf_writef_short(file, frames_16_.data(), n) != n) return sf_strerror(file);
  start_writeback(static_cast<std::uint64_t>(n));
  return {};
}

// Every few megabytes the disk is set to writing what has been written since the last time, so that
// the flush of the whole file at its end waits for little more than its last part, and the render
// goes on meanwhile. Only a hint (what fails shows at the flush); in pieces this large, and only the
// new part each time, it takes no more processor time than the flush would.
void SoundFileWriter::start_writeback(std::uint64_t frames) {
#if defined(__linux__)
  if (descriptor_ < 0) return;
  unsynced_frames_ += frames;
  if (unsynced_frames_ < WRITEBACK_FRAMES) return;
  unsynced_frames_ = 0;
  const off_t written = lseek(descriptor_, 0, SEEK_CUR);
  if (written <= synced_bytes_) return;
  sync_file_range(descriptor_, synced_bytes_, 0, SYNC_FILE_RANGE_WRITE);
  synced_bytes_ = written;
#else
  (void)frames;
#endif
}

std::string SoundFileWriter::close() {
  auto* file = static_cast<SNDFILE*>(file_);
  if (!file) return {};
  std::string error = flush();
  file_ = nullptr;
  if (sf_close(file) != 0 && error.empty()) error = "cannot close the file";
  return error;
}

std::string SoundFileWriter::read_back(int descriptor, std::uint64_t frames) {
  if (lseek(descriptor, 0, SEEK_SET) != 0) return std::strerror(errno);
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(descriptor, SFM_READ, &info, SF_FALSE);
  if (!file) return std::string("the new file cannot be read back: ") + sf_strerror(nullptr);
  constexpr sf_count_t BLOCK = 1 << 16;  // large reads: few system calls
  std::vector<short> block(static_cast<std::size_t>(BLOCK * std::max(info.channels, 1)));
  std::uint64_t decoded = 0;
  for (sf_count_t n; (n = sf_readf_short(file, block.data(), BLOCK)) > 0;) decoded += static_cast<std::uint64_t>(n);
  const bool failed = sf_error(file) != SF_ERR_NO_ERROR;
  sf_close(file);
  if (failed || decoded != frames || static_cast<std::uint64_t>(info.frames) != frames)
    return "the new file reads back as " + std::to_string(decoded) + " of its " + std::to_string(frames) + " frames";
  return {};
}

std::string write_sound_file(const std::string& path, SoundFileType type, int sample_rate,
                             const std::vector<float>& samples) {
  SoundFileWriter file;
  std::string error = file.open(path, type, sample_rate);
  if (error.empty()) error = file.write(samples);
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
  if (read != info.frames) return std::nullopt;
  return contents;
}

}  // namespace platform
