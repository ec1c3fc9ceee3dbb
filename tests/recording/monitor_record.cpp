// Records an ALSA capture device (a sound server's monitor of what it plays) to a WAV file, and
// when each block arrived on the monotonic clock, so that a check can place what was heard in time
// without trusting the player's own reports.
//
//   monitor_record DEVICE OUT.wav TIMING.txt [SECONDS]
//
// Records until SIGINT or SIGTERM (or SECONDS). TIMING.txt holds "FRAMES NS" lines: the frames
// recorded so far and the monotonic time at which the device said they had been captured.
#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/machine/monotonic.h"

namespace {

volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: monitor_record DEVICE OUT.wav TIMING.txt [SECONDS]\n");
    return 2;
  }
  const double seconds = argc == 5 ? std::atof(argv[4]) : 0;
  constexpr unsigned RATE = 48000;
  snd_pcm_t* pcm = nullptr;
  if (int err = snd_pcm_open(&pcm, argv[1], SND_PCM_STREAM_CAPTURE, 0); err < 0) {
    std::fprintf(stderr, "monitor_record: %s: %s\n", argv[1], snd_strerror(err));
    return 1;
  }
  if (int err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, RATE, 0, 100'000);
      err < 0) {
    std::fprintf(stderr, "monitor_record: %s: %s\n", argv[1], snd_strerror(err));
    return 1;
  }
  SF_INFO info{};
  info.samplerate = RATE;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(argv[2], SFM_WRITE, &info);
  std::FILE* timing = std::fopen(argv[3], "w");
  if (!out || !timing) {
    std::fprintf(stderr, "monitor_record: cannot write %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  std::vector<float> block(480);
  long long frames = 0;
  unsigned long long overruns = 0;
  const std::int64_t start = platform::monotonic_ns();
  while (!stop && (seconds <= 0 || static_cast<double>(platform::monotonic_ns() - start) < seconds * 1e9)) {
    const snd_pcm_sframes_t n = snd_pcm_readi(pcm, block.data(), block.size());
    if (n < 0) {
      if (n == -EPIPE) ++overruns;
      if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) break;
      continue;
    }
    sf_writef_float(out, block.data(), n);
    frames += n;
    // The frames still waiting in the device were captured too: the last of them just now.
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm, &delay) < 0) delay = 0;
    std::fprintf(timing, "%lld %lld\n", frames + static_cast<long long>(delay), static_cast<long long>(platform::monotonic_ns()));
  }
  sf_close(out);
  std::fclose(timing);
  snd_pcm_close(pcm);
  if (overruns) std::fprintf(stderr, "monitor_record: %llu overruns\n", overruns);
  return overruns ? 1 : 0;
}
