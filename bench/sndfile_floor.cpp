// sndfile_floor SOURCE OUTPUT: the least that writing a render takes through libsndfile. Reads the
// 16-bit mono frames of SOURCE (untimed), then writes them to OUTPUT as 16-bit WAV or FLAC, as its
// extension says (libsndfile's default FLAC compression, as tambix-render's), flushes it to disk and
// decodes every frame back, as tambix-render does with its files. Prints the CPU and wall seconds of
// the writing, the flush and the read-back: "cpu S wall S frames N".
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_options.h"
#include "platform/machine/monotonic.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "sndfile_floor: %s\n", message.c_str());
  std::exit(1);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

constexpr sf_count_t BLOCK = 4096;

}  // namespace

int main(int argc, char** argv) {
  std::string source, output;
  bench::Options("sndfile_floor").operand("SOURCE", source).operand("OUTPUT(.wav|.flac)", output).read(argc, argv);
  SF_INFO in_info{};
  SNDFILE* in = sf_open(source.c_str(), SFM_READ, &in_info);
  if (!in || in_info.channels != 1) fail("cannot read " + source);
  std::vector<short> frames(static_cast<std::size_t>(in_info.frames));
  if (sf_readf_short(in, frames.data(), in_info.frames) != in_info.frames) fail("short read");
  sf_close(in);

  const bool flac = output.size() > 5 && output.substr(output.size() - 5) == ".flac";
  const double cpu_start = cpu_seconds();
  const std::int64_t wall_start = platform::monotonic_ns();

  const int fd = open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + output);
  SF_INFO info{};
  info.samplerate = in_info.samplerate;
  info.channels = 1;
  info.format = (flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV) | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!out) fail(sf_strerror(nullptr));
  for (sf_count_t at = 0; at < in_info.frames; at += BLOCK) {
    const sf_count_t n = std::min(BLOCK, in_info.frames - at);
    if (sf_writef_short(out, frames.data() + at, n) != n) fail(sf_strerror(out));
  }
  if (sf_close(out) != 0 || fsync(fd) != 0) fail("cannot write " + output);

  if (lseek(fd, 0, SEEK_SET) != 0) fail("cannot seek");
  SF_INFO back_info{};
  SNDFILE* back = sf_open_fd(fd, SFM_READ, &back_info, SF_FALSE);
  if (!back) fail(sf_strerror(nullptr));
  std::vector<short> block(BLOCK);
  sf_count_t decoded = 0;
  for (sf_count_t n; (n = sf_readf_short(back, block.data(), BLOCK)) > 0;) decoded += n;
  sf_close(back);
  close(fd);
  if (decoded != in_info.frames) fail("the file reads back short");

  const double wall = static_cast<double>(platform::monotonic_ns() - wall_start) / 1e9;
  std::printf("cpu %.4f wall %.4f frames %lld\n", cpu_seconds() - cpu_start, wall, static_cast<long long>(decoded));
  return 0;
}
