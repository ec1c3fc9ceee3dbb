// Live sound through alsa-lib: a request ring, an audio thread paced by the monotonic clock, and a
// gentle correction of the drift between the sound card's clock and that one.
#include "platform/audio/live_audio.h"

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/spsc_queue.h"
#include "platform/audio/synth.h"

namespace platform {
namespace {

constexpr std::int64_t NS_PER_S = 1'000'000'000;
// Delay measurements skipped while the stream settles (a sound server such as PulseAudio grows its
// reported latency over most of a second after the start), then averaged into the baseline that the
// correction holds the queue at.
constexpr std::uint64_t SETTLE_WAKES = 200;
constexpr std::uint64_t BASELINE_WAKES = 100;
// Smoothing of the measured delay (one part in 32 per wake), the dead band around the baseline
// (frames per millisecond of it) and the least spacing of corrections: at most 10 samples a second,
// about 200 ppm, well beyond the drift of real sound cards.
constexpr double DELAY_SMOOTHING = 1.0 / 32;
constexpr double DEAD_BAND_MS = 1.0;
constexpr std::uint64_t CORRECTION_SPACING_WAKES = 20;
// A sample may be dropped or repeated only inside this many consecutive samples of silence.
constexpr std::size_t QUIET_RUN = 16;
constexpr float QUIET_LEVEL = 1.0f / 8192;
// After a stall longer than this the thread stops trying to catch up on the wakes it missed.
constexpr std::int64_t STALL_NS = 100'000'000;

// Never destroyed: alsa-lib may still report from the audio thread while the process exits.
std::mutex& alsa_message_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::string& alsa_message() {
  static auto* message = new std::string;
  return *message;
}

// alsa-lib prints its errors on stderr, which is the terminal; keep only the last one.
void keep_alsa_message(const char* /*file*/, int /*line*/, const char* function, int err, const char* fmt,
                       ...) {
  char text[320];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  std::string message = function ? std::string(function) + ": " + text : std::string(text);
  if (err) message += std::string(" (") + snd_strerror(err) + ")";
  std::lock_guard lock(alsa_message_mutex());
  alsa_message() = std::move(message);
}

void silence_alsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(keep_alsa_message); });
}

class MonotonicTimer final : public AudioTimer {
 public:
  std::int64_t now_ns() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
  }
  void sleep_until(std::int64_t deadline_ns) override {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline_ns / NS_PER_S);
    ts.tv_nsec = static_cast<long>(deadline_ns % NS_PER_S);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
};

std::int64_t thread_cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * NS_PER_S + ts.tv_nsec;
}

std::int64_t frames_to_ns(std::uint64_t frames, int rate) {
  const auto r = static_cast<std::uint64_t>(rate);
  return static_cast<std::int64_t>(frames / r) * NS_PER_S + static_cast<std::int64_t>(frames % r * NS_PER_S / r);
}

}  // namespace

struct LiveAudio::Impl {
  ~Impl() {
    if (pcm) snd_pcm_close(pcm);
  }

  bool configure();
  void run();
  void service(std::int64_t now);
  // False when the write met an underrun: the stream has been restarted and the caller's
  // remaining samples are too late to play.
  bool write(const float* samples, std::size_t frames);
  void restart();
  void measure_delay();

  // Frames from the origin whose start lies before at_ns.
  std::uint64_t frames_before(std::int64_t at_ns) const {
    const std::int64_t span = at_ns - origin_ns;
    if (span <= 0) return 0;
    const auto r = static_cast<std::uint64_t>(rate);
    const auto s = static_cast<std::uint64_t>(span);
    return s / NS_PER_S * r + s % NS_PER_S * r / NS_PER_S;
  }

  snd_pcm_t* pcm = nullptr;
  std::string device;
  std::unique_ptr<AudioTimer> own_timer;
  AudioTimer* timer = nullptr;
  bool float_samples = true;
  int rate = DEFAULT_SAMPLE_RATE;
  std::uint32_t period = 0, buffer = 0, prefill = 0;
  std::int64_t origin_ns = 0;
  std::int64_t sample_ns = 0;
  std::unique_ptr<Synth> synth;
  std::uint64_t rendered = 0;  // samples taken from the synthesiser
  SpscQueue<ToneRequest, RING_CAPACITY> ring;
  std::vector<float> block;
  std::vector<std::int16_t> pcm16;
  std::vector<float> silence;  // zero bits: silence in either format
  bool broken = false;

  DriftCorrector drift{DEFAULT_SAMPLE_RATE};  // audio thread only

  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> frames_written{0}, underruns{0}, ring_overflows{0}, late_requests{0},
      dropped_samples{0}, repeated_samples{0}, discarded_frames{0}, device_errors{0};
  std::atomic<std::int64_t> thread_cpu_ns{0};
  std::atomic<double> queue_frames{0}, queue_baseline_frames{0};
  std::thread thread;
};

bool LiveAudio::Impl::configure() {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
  if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) == 0) {
    float_samples = true;
  } else if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) == 0) {
    float_samples = false;
  } else {
    return false;
  }
  if (snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0) return false;
  unsigned int wanted_rate = DEFAULT_SAMPLE_RATE;
  if (snd_pcm_hw_params_set_rate_near(pcm, hw, &wanted_rate, nullptr) < 0) return false;
  rate = static_cast<int>(wanted_rate);
  drift = DriftCorrector(rate);
  const auto wake_frames = static_cast<snd_pcm_uframes_t>(rate * WAKE_NS / NS_PER_S);
  snd_pcm_uframes_t period_frames = wake_frames;
  snd_pcm_uframes_t buffer_frames = 4 * wake_frames;
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period_frames, nullptr);
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer_frames);
  if (snd_pcm_hw_params(pcm, hw) < 0) return false;
  snd_pcm_hw_params_get_period_size(hw, &period_frames, nullptr);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer_frames);
  period = static_cast<std::uint32_t>(period_frames);
  buffer = static_cast<std::uint32_t>(buffer_frames);

  // The queue must outlast one wake plus one device period, whichever device this is.
  const auto queue_frames = static_cast<std::uint32_t>(rate * QUEUE_NS / NS_PER_S);
  prefill = std::max<std::uint32_t>(queue_frames, period + static_cast<std::uint32_t>(wake_frames));
  prefill = std::min<std::uint32_t>(prefill, buffer);

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
  snd_pcm_sw_params_set_start_threshold(pcm, sw, prefill);
  snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  if (snd_pcm_sw_params(pcm, sw) < 0) return false;

  sample_ns = (NS_PER_S + rate - 1) / rate;
  block.assign(buffer + 1, 0.0f);  // one more for a repeated sample
  pcm16.assign(buffer + 1, 0);
  silence.assign(prefill, 0.0f);
  return true;
}

bool LiveAudio::Impl::write(const float* samples, std::size_t frames) {
  if (broken) {
    discarded_frames += frames;
    return true;
  }
  const void* data = samples;
  if (!float_samples) {
    for (std::size_t i = 0; i < frames; ++i)
      pcm16[i] = static_cast<std::int16_t>(std::lrint(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    data = pcm16.data();
  }
  const std::size_t size = float_samples ? sizeof(float) : sizeof(std::int16_t);
  std::size_t done = 0;
  while (done < frames) {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm, static_cast<const char*>(data) + done * size, frames - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      frames_written += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == -EAGAIN || n == 0) {
      // The device is full, so it is behind the clock (a sound server starting up, say): the rest
      // would only lengthen the lead.
      discarded_frames += frames - done;
      drift.restart();
      return true;
    }
    if (n == -EPIPE || n == -ESTRPIPE) {
      ++underruns;
      drift.restart();
      discarded_frames += frames - done;
      if (snd_pcm_recover(pcm, static_cast<int>(n), 1) == 0) {
        restart();
      } else {
        ++device_errors;
        broken = true;
      }
      return false;
    }
    if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) {
      ++device_errors;
      broken = true;
      discarded_frames += frames - done;
      return true;
    }
  }
  return true;
}

// Writes the prefill of silence into a prepared stream, which starts it; the next sample written
// is then heard LEAD_NS after its timeline position again.
void LiveAudio::Impl::restart() {
  std::size_t left = prefill;
  while (left > 0) {
    const snd_pcm_sframes_t n = snd_pcm_writei(pcm, silence.data(), left);
    if (n <= 0) return;
    left -= static_cast<std::size_t>(n);
    frames_written += static_cast<std::uint64_t>(n);
  }
}

void LiveAudio::Impl::measure_delay() {
  if (broken) return;
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(pcm, &delay) == 0) drift.measure(delay);
  queue_frames.store(drift.average(), std::memory_order_relaxed);
  queue_baseline_frames.store(drift.baseline(), std::memory_order_relaxed);
  dropped_samples.store(drift.dropped(), std::memory_order_relaxed);
  repeated_samples.store(drift.repeated(), std::memory_order_relaxed);
}

void LiveAudio::Impl::service(std::int64_t now) {
  const std::uint64_t target = frames_before(now - RENDER_LAG_NS);
  if (target <= rendered) return;
  std::size_t remaining = target - rendered;
  rendered = target;

  // Every request that begins before the end of this stretch; later ones wait in the ring.
  const std::int64_t end_ns = origin_ns + frames_to_ns(target, rate);
  const std::int64_t late_before = synth->position_ns() - sample_ns;
  while (const ToneRequest* request = ring.front()) {
    if (request->at_ns >= end_ns) break;
    if (request->at_ns < late_before) ++late_requests;
    synth->push(*request);
    ring.pop();
  }

  bool playing = true;
  const std::size_t chunk_limit = block.size() - 1;
  while (remaining > 0) {
    const std::size_t chunk = std::min(remaining, chunk_limit);
    synth->render(block.data(), chunk);
    remaining -= chunk;
    if (!playing) {
      discarded_frames += chunk;
      continue;
    }
    playing = write(block.data(), drift.correct(block.data(), chunk));
  }
  measure_delay();
}

void LiveAudio::Impl::run() {
  std::int64_t next = timer->now_ns();
  while (!stopping.load(std::memory_order_acquire)) {
    next += WAKE_NS;
    timer->sleep_until(next);
    if (stopping.load(std::memory_order_acquire)) break;
    const std::int64_t now = timer->now_ns();
    if (now - next > STALL_NS) next = now;
    service(now);
    thread_cpu_ns.store(thread_cpu_now(), std::memory_order_relaxed);
  }
  thread_cpu_ns.store(thread_cpu_now(), std::memory_order_relaxed);
}

void DriftCorrector::measure(std::int64_t delay_frames) {
  ++measurements_;
  const auto d = static_cast<double>(delay_frames);
  if (measurements_ <= SETTLE_WAKES) return;
  if (measurements_ <= SETTLE_WAKES + BASELINE_WAKES) {
    baseline_sum_ += d;
    if (measurements_ == SETTLE_WAKES + BASELINE_WAKES) average_ = baseline_ = baseline_sum_ / BASELINE_WAKES;
    return;
  }
  average_ += (d - average_) * DELAY_SMOOTHING;
  // Drift moves the queue slowly and the corrections outpace it, so a queue this far from the
  // baseline means the device changed its own latency (a sound server does): settle on the new one.
  if (std::abs(average_ - baseline_) > 2 * DEAD_BAND_MS * sample_rate_ / 1000) restart();
}

std::size_t DriftCorrector::correct(float* block, std::size_t frames) {
  if (measurements_ <= SETTLE_WAKES + BASELINE_WAKES) return frames;
  if (measurements_ - last_correction_ < CORRECTION_SPACING_WAKES) return frames;
  const double band = DEAD_BAND_MS * sample_rate_ / 1000;
  // A longer queue means the card plays slower than the clock: drop a sample; and the reverse.
  const int correction = average_ > baseline_ + band ? -1 : average_ < baseline_ - band ? +1 : 0;
  if (correction == 0) return frames;

  std::size_t run = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    run = std::abs(block[i]) < QUIET_LEVEL ? run + 1 : 0;
    if (run < QUIET_RUN) continue;
    float* at = block + (i - QUIET_RUN / 2);
    if (correction < 0) {
      std::copy(at + 1, block + frames, at);
      --frames;
      ++dropped_;
    } else {
      std::copy_backward(at, block + frames, block + frames + 1);
      ++frames;
      ++repeated_;
    }
    // The queue changes by exactly this at once; the average need not wait to learn it.
    average_ += correction;
    last_correction_ = measurements_;
    break;
  }
  return frames;
}

LiveAudio::LiveAudio(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<LiveAudio> LiveAudio::open() {
  LiveAudioOptions options;
  if (const char* name = std::getenv("TAMBIX_AUDIO_DEVICE"); name && *name) options.device = name;
  return open(options);
}

std::unique_ptr<LiveAudio> LiveAudio::open(const LiveAudioOptions& options) {
  silence_alsa();
  auto impl = std::make_unique<Impl>();
  impl->device = options.device;
  if (options.timer) {
    impl->timer = options.timer;
  } else {
    impl->own_timer = std::make_unique<MonotonicTimer>();
    impl->timer = impl->own_timer.get();
  }
  // Non-blocking, so that a stalled sound server can never hold the thread (or the destructor).
  if (snd_pcm_open(&impl->pcm, impl->device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    impl->pcm = nullptr;
    return nullptr;
  }
  if (!impl->configure()) return nullptr;

  // The first synthesiser builds its tables, which takes a while: before the origin is read.
  Synth(impl->rate, 0);
  impl->origin_ns = impl->timer->now_ns() - RENDER_LAG_NS;
  impl->synth = std::make_unique<Synth>(impl->rate, impl->origin_ns);
  impl->restart();

  // The thread takes no signals: they belong to the program thread, whose sleeps they interrupt.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  Impl* running = impl.get();
  impl->thread = std::thread([running] { running->run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Real-time scheduling where the system grants it (rtkit, limits.conf); ordinary otherwise.
  sched_param param{};
  param.sched_priority = 10;
  pthread_setschedparam(impl->thread.native_handle(), SCHED_FIFO, &param);

  return std::unique_ptr<LiveAudio>(new LiveAudio(std::move(impl)));
}

LiveAudio::~LiveAudio() {
  impl_->stopping.store(true, std::memory_order_release);
  impl_->timer->interrupt();
  impl_->thread.join();
  if (!impl_->broken) snd_pcm_drop(impl_->pcm);
}

void LiveAudio::submit(const ToneRequest& request) {
  if (!impl_->ring.try_push(request)) impl_->ring_overflows.fetch_add(1, std::memory_order_relaxed);
}

LiveAudioStats LiveAudio::stats() const {
  const Impl& a = *impl_;
  LiveAudioStats s;
  s.device = a.device;
  s.sample_rate = a.rate;
  s.float_samples = a.float_samples;
  s.period_frames = a.period;
  s.buffer_frames = a.buffer;
  s.prefill_frames = a.prefill;
  s.origin_ns = a.origin_ns;
  s.lead_ns = RENDER_LAG_NS + frames_to_ns(a.prefill, a.rate);
  s.frames_written = a.frames_written.load(std::memory_order_relaxed);
  s.underruns = a.underruns.load(std::memory_order_relaxed);
  s.ring_overflows = a.ring_overflows.load(std::memory_order_relaxed);
  s.late_requests = a.late_requests.load(std::memory_order_relaxed);
  s.dropped_samples = a.dropped_samples.load(std::memory_order_relaxed);
  s.repeated_samples = a.repeated_samples.load(std::memory_order_relaxed);
  s.discarded_frames = a.discarded_frames.load(std::memory_order_relaxed);
  s.device_errors = a.device_errors.load(std::memory_order_relaxed);
  s.thread_cpu_ns = a.thread_cpu_ns.load(std::memory_order_relaxed);
  s.queue_frames = a.queue_frames.load(std::memory_order_relaxed);
  s.queue_baseline_frames = a.queue_baseline_frames.load(std::memory_order_relaxed);
  return s;
}

std::string LiveAudio::last_alsa_message() {
  std::lock_guard lock(alsa_message_mutex());
  return alsa_message();
}

}  // namespace platform
