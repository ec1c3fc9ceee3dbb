// Live sound through alsa-lib: the audio thread waits on the device for room, or on the clock while
// it keeps the queue short, and stops the stream when there is nothing to play.
#include "platform/audio/alsa/alsa_output.h"

#include "platform/audio/engine/live_engine.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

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

namespace platform {
namespace {

// A sounding voice waiting for the program is looked at again this soon.
constexpr std::int64_t PROGRAM_WAIT_NS = 1'000'000;
// Even a device that reports nothing is looked at this often while the stream runs.
constexpr int DEVICE_WAIT_LIMIT_MS = 200;
// A device that answers with an error is asked again after ERROR_RETRY_NS, and started anew only
// when it keeps answering so for ERROR_GRACE_NS.
constexpr std::int64_t ERROR_RETRY_NS = 2'000'000;
constexpr std::int64_t ERROR_GRACE_NS = 200'000'000;
// A device that failed to start is tried again after this; what comes meanwhile is dropped.
constexpr std::int64_t RETRY_NS = 1'000'000'000;

// alsa-lib prints its errors on stderr, which is the terminal; the last one is kept in a fixed
// buffer instead, guarded by a flag so that the audio thread never waits or allocates for it.
struct AlsaMessage {
  std::atomic<bool> busy{false};
  char text[320] = {};
};
AlsaMessage alsa_message;

void keep_alsa_message(const char* /*file*/, int /*line*/, const char* function, int err, const char* fmt, ...) {
  if (alsa_message.busy.exchange(true, std::memory_order_acquire)) return;
  char* out = alsa_message.text;
  const std::size_t size = sizeof alsa_message.text;
  int used = function ? std::snprintf(out, size, "%s: ", function) : 0;
  used = std::clamp(used, 0, static_cast<int>(size) - 1);
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(out + used, size - static_cast<std::size_t>(used), fmt, args);
  va_end(args);
  if (err) {
    const std::size_t length = std::strlen(out);
    std::snprintf(out + length, size - length, " (%s)", snd_strerror(err));
  }
  alsa_message.busy.store(false, std::memory_order_release);
}

void silence_alsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(keep_alsa_message); });
}

}  // namespace

struct AlsaOutput::Impl {
  ~Impl() {
    if (pcm) snd_pcm_close(pcm);
    if (wake_fd >= 0) close(wake_fd);
  }

  bool configure();
  void run();
  // False when the device cannot be made ready.
  bool start_stream(std::int64_t now);
  void stop_stream();
  // Writes the rendered frames not yet written; false when the device took only part of them.
  bool flush();
  // After a failed call: true when the stream could be made to play again.
  bool recover(int err);
  void sleep_until_woken();
  void wait(bool on_device, std::int64_t deadline_ns);
  void wake();
  LiveFigures& figures() { return engine->figures(); }

  snd_pcm_t* pcm = nullptr;
  std::string device;
  bool float_samples = true;
  int rate = DEFAULT_SAMPLE_RATE;
  std::uint32_t period = 0, buffer = 0;
  std::size_t chunk_frames = 0;
  std::unique_ptr<LiveEngine> engine;
  std::vector<float> block;
  std::vector<std::int16_t> pcm16;
  std::size_t unwritten_from = 0, unwritten_to = 0;  // frames of block still to write
  std::vector<pollfd> fds;                             // the device's, then wake_fd
  int device_fds = 0;
  int wake_fd = -1;
  bool running = false;
  std::int64_t failing_since = 0;  // when the device began answering with errors; 0 while it does not
  bool device_full = false;        // the last write found no room
  bool can_pause = false;
  bool paused = false;
  std::int64_t paused_at = 0;

  std::atomic<bool> stopping{false};
  std::atomic<bool> asleep{false};
  std::thread thread;
};

bool AlsaOutput::Impl::configure() {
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
  // Asked for, not forced: the device or server keeps its own limits.
  // TAMBIX_AUDIO_LATENCY_MS asks for a longer lead: half of it is the device's buffer (the margin
  // against a stalled audio thread), the rest the program's (against a program thread woken late).
  const std::int64_t asked = asked_latency_ns();
  unsigned int buffer_us = asked > LEAD_NS ? static_cast<unsigned>(asked / 2000) : BUFFER_US;
  unsigned int period_us = buffer_us / (BUFFER_US / PERIOD_US);
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr);
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr);
  if (snd_pcm_hw_params(pcm, hw) < 0) return false;
  can_pause = snd_pcm_hw_params_can_pause(hw) == 1;
  snd_pcm_uframes_t period_frames = 0, buffer_frames = 0;
  snd_pcm_hw_params_get_period_size(hw, &period_frames, nullptr);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer_frames);
  period = static_cast<std::uint32_t>(period_frames);
  buffer = static_cast<std::uint32_t>(buffer_frames);

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
  snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
  snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  if (snd_pcm_sw_params(pcm, sw) < 0) return false;

  const std::int64_t period_ns = frames_to_ns(period, rate);
  const std::int64_t queue_ns =
      std::max({QUEUE_NS, period_ns + PERIOD_MARGIN_NS, asked > LEAD_NS ? frames_to_ns(buffer, rate) * 3 / 4 : 0});
  const std::int64_t lead_ns = std::max(queue_ns + (LEAD_NS - QUEUE_NS), asked);
  // Counted from a whole second, every request keeps the place within its sample that an offline
  // render from a whole second gives it: the same requests, the same samples.
  const std::int64_t now = monotonic_ns();
  engine = std::make_unique<LiveEngine>(rate, queue_ns, lead_ns, synth_origin_ns(now));
  figures().float_samples.set(float_samples ? 1 : 0);
  figures().period_frames.set(period);
  figures().buffer_frames.set(buffer);
  chunk_frames = static_cast<std::size_t>(static_cast<std::int64_t>(rate) * CHUNK_NS / NS_PER_S);
  block.assign(buffer, 0.0f);
  if (!float_samples) pcm16.assign(buffer, 0);

  const int count = snd_pcm_poll_descriptors_count(pcm);
  if (count < 0) return false;
  device_fds = count;
  fds.assign(static_cast<std::size_t>(count) + 1, pollfd{});
  if (snd_pcm_poll_descriptors(pcm, fds.data(), static_cast<unsigned>(count)) != count) return false;
  wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) return false;
  fds[static_cast<std::size_t>(count)] = pollfd{wake_fd, POLLIN, 0};
  return true;
}

bool AlsaOutput::Impl::start_stream(std::int64_t now) {
  // A paused stream plays on from where it stopped, its clock unchanged but for the pause.
  if (paused) {
    paused = false;
    if (snd_pcm_pause(pcm, 0) == 0) {
      engine->resume(now, now - paused_at);
      running = true;
      figures().running.set(1);
      figures().stream_starts.add();
      return true;
    }
    snd_pcm_drop(pcm);
  }
  if (snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED && snd_pcm_prepare(pcm) < 0) {
    figures().device_errors.add();
    return false;
  }
  engine->restart(now);
  running = true;
  figures().running.set(1);
  figures().stream_starts.add();
  return true;
}

void AlsaOutput::Impl::stop_stream() {
  snd_pcm_drop(pcm);
  paused = false;
  unwritten_from = unwritten_to = 0;
  running = false;
  figures().running.set(0);
}

// After a failed call: an underrun or a suspend prepares the stream again (what was rendered and
// not yet written plays when it restarts). Any other error is taken for a passing one (a sound
// server's stream that is still being set up answers so) and the call is tried again shortly; only
// when errors go on for ERROR_GRACE_NS is the stream stopped and started anew. False when the
// stream is not ready now.
bool AlsaOutput::Impl::recover(int err) {
  if (err == -EPIPE || err == -ESTRPIPE) {
    if (err == -EPIPE) figures().underruns.add();
    failing_since = 0;
    if (snd_pcm_recover(pcm, err, 1) == 0 && start_stream(monotonic_ns())) return true;
    stop_stream();
    return false;
  }
  figures().device_errors.add();
  figures().device_last_error.set(err);
  const std::int64_t now = monotonic_ns();
  if (failing_since == 0) failing_since = now;
  if (now - failing_since > ERROR_GRACE_NS) {
    failing_since = 0;
    stop_stream();
  } else {
    wait(false, now + ERROR_RETRY_NS);
  }
  return false;
}

bool AlsaOutput::Impl::flush() {
  device_full = false;
  while (unwritten_from < unwritten_to) {
    const std::size_t frames = unwritten_to - unwritten_from;
    const snd_pcm_sframes_t n =
        float_samples ? snd_pcm_writei(pcm, block.data() + unwritten_from, frames)
                      : snd_pcm_writei(pcm, pcm16.data() + unwritten_from, frames);
    if (n > 0) {
      unwritten_from += static_cast<std::size_t>(n);
      figures().frames_written.add(n);
      continue;
    }
    if (n == -EAGAIN || n == 0) {
      device_full = true;  // kept for the next wake: never thrown away
      return false;
    }
    if (!recover(static_cast<int>(n))) return false;
  }
  unwritten_from = unwritten_to = 0;
  return true;
}

void AlsaOutput::Impl::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd, &one, sizeof one);
}

// No stream and nothing to play: no wakeup at all until the program submits a request.
void AlsaOutput::Impl::sleep_until_woken() {
  asleep.store(true, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!engine->has_requests() && !stopping.load(std::memory_order_acquire)) {
    pollfd fd{wake_fd, POLLIN, 0};
    while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
  }
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(wake_fd, &count, sizeof count);
  asleep.store(false, std::memory_order_relaxed);
}

void AlsaOutput::Impl::wait(bool on_device, std::int64_t deadline_ns) {
  pollfd* first = on_device ? fds.data() : &fds[static_cast<std::size_t>(device_fds)];
  const nfds_t count = on_device ? fds.size() : 1;
  timespec timeout{};
  if (on_device) {
    timeout.tv_sec = DEVICE_WAIT_LIMIT_MS / 1000;
    timeout.tv_nsec = DEVICE_WAIT_LIMIT_MS % 1000 * 1'000'000L;
  } else {
    const std::int64_t span = std::max<std::int64_t>(0, deadline_ns - monotonic_ns());
    timeout.tv_sec = static_cast<time_t>(span / NS_PER_S);
    timeout.tv_nsec = static_cast<long>(span % NS_PER_S);
  }
  for (auto& fd : fds) fd.revents = 0;
  const int ready = ppoll(first, count, &timeout, nullptr);
  if (ready == 0 && !on_device) {
    // How long after its time the system let the thread run again.
    const std::int64_t late = monotonic_ns() - deadline_ns;
    figures().audio_wake_late_max_ns.raise_to(late);
    if (late > WAKE_LATE_NS) figures().audio_wakes_late.add();
  }
  if (ready <= 0) return;
  if (on_device && device_fds > 0) {
    unsigned short revents = 0;
    snd_pcm_poll_descriptors_revents(pcm, fds.data(), static_cast<unsigned>(device_fds), &revents);
  }
  if (fds[static_cast<std::size_t>(device_fds)].revents & POLLIN) {
    std::uint64_t count_read = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_fd, &count_read, sizeof count_read);
  }
}

void AlsaOutput::Impl::run() {
  while (!stopping.load(std::memory_order_acquire)) {
    if (!running) {
      if (!engine->has_requests()) {
        sleep_until_woken();
        continue;
      }
      if (!start_stream(monotonic_ns())) {
        engine->discard_requests();
        wait(false, monotonic_ns() + RETRY_NS);
        engine->discard_requests();
      }
      continue;
    }
    figures().wakes.add();
    if (!flush()) {
      if (running && device_full) wait(true, 0);
      continue;
    }
    const std::int64_t now = monotonic_ns();
    snd_pcm_sframes_t avail = 0, delay = 0;
    if (const int err = snd_pcm_avail_delay(pcm, &avail, &delay); err < 0) {
      recover(err);
      continue;
    }
    failing_since = 0;
    if (delay > 0 && snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING) {
      engine->report(now, delay);
      figures().delay_reports.add();
    }
    const std::size_t room = static_cast<std::size_t>(std::clamp<snd_pcm_sframes_t>(avail, 0, buffer));
    const std::size_t due = engine->due(now, room);
    const std::size_t rendered = due > 0 ? engine->render(block.data(), due, now) : 0;
    if (rendered > 0) {
      if (!float_samples)
        for (std::size_t i = 0; i < rendered; ++i)
          pcm16[i] = static_cast<std::int16_t>(std::lrint(std::clamp(block[i], -1.0f, 1.0f) * 32767.0f));
      unwritten_from = 0;
      unwritten_to = rendered;
      flush();
    }
    const DeviceClock& clock = engine->device_clock();
    figures().device_rate_error_ppb.set(std::llround(clock.rate_error_ppm() * 1e3));
    figures().clock_jumps.set(static_cast<std::int64_t>(clock.jumps()));

    // Nothing to play: pause (a sound server keeps the stream's clock), or else stop.
    if (engine->idle()) {
      if (can_pause && unwritten_from == unwritten_to && snd_pcm_pause(pcm, 1) == 0) {
        paused = true;
        paused_at = monotonic_ns();
        running = false;
        figures().running.set(0);
      } else {
        stop_stream();
      }
      figures().idle_stops.add();
      continue;
    }
    // The device is the limit: wait for it to take more. Otherwise the clock is.
    if (engine->waiting_for_program())
      wait(false, now + PROGRAM_WAIT_NS);
    else if (due == room)
      wait(true, 0);
    else
      wait(false, engine->due_at(chunk_frames));
  }
}

AlsaOutput::AlsaOutput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::string AlsaOutput::device_name() {
  const char* name = std::getenv("TAMBIX_AUDIO_DEVICE");
  return name && *name ? name : "default";
}

std::unique_ptr<AlsaOutput> AlsaOutput::open() { return open(device_name()); }

std::unique_ptr<AlsaOutput> AlsaOutput::open(const std::string& device) {
  silence_alsa();
  auto impl = std::make_unique<Impl>();
  impl->device = device;
  // Non-blocking, so that a stalled sound server can never hold the thread (or the destructor).
  // Opened at real-time priority where the system grants it: a sound server's client library
  // starts the thread that carries the samples to the server here, and it inherits the priority.
  sched_param caller_param{};
  int caller_policy = SCHED_OTHER;
  pthread_getschedparam(pthread_self(), &caller_policy, &caller_param);
  const bool raised = make_thread_realtime(pthread_self());
  const int opened = snd_pcm_open(&impl->pcm, impl->device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (raised) pthread_setschedparam(pthread_self(), caller_policy, &caller_param);
  if (opened < 0) {
    impl->pcm = nullptr;
    return nullptr;
  }
  if (!impl->configure()) return nullptr;

  // A silent start at once: the stream runs for a second, long enough to learn how long the device
  // takes to start, so that the first sound after each pause starts as late as every other.
  impl->engine->submit(ToneRequest{monotonic_ns(), 0});

  // The thread takes no signals: they belong to the program thread, whose sleeps they interrupt.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  Impl* running = impl.get();
  impl->thread = std::thread([running] { running->run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_setname_np(impl->thread.native_handle(), "tambix-audio");
  // Real-time scheduling where the system grants it (RLIMIT_RTPRIO, as limits.conf sets it, or
  // CAP_SYS_NICE); ordinary otherwise.
  impl->figures().audio_thread_realtime.set(make_thread_realtime(impl->thread.native_handle()) ? 1 : 0);

  return std::unique_ptr<AlsaOutput>(new AlsaOutput(std::move(impl)));
}

AlsaOutput::~AlsaOutput() {
  impl_->stopping.store(true, std::memory_order_release);
  impl_->wake();
  impl_->thread.join();
  if (impl_->running) snd_pcm_drop(impl_->pcm);
}

void AlsaOutput::submit(const ToneRequest& request) {
  impl_->engine->submit(request);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (impl_->asleep.load(std::memory_order_relaxed) && impl_->asleep.exchange(false)) impl_->wake();
}

void AlsaOutput::settle(std::int64_t until_ns) { impl_->engine->settle(until_ns); }

LiveStats AlsaOutput::stats() const {
  LiveStats s = impl_->engine->figures().snapshot();
  s.output = "alsa";
  s.device = impl_->device;
  // Read from this thread: the audio thread makes no call for it.
  s.audio_thread_cpu_ns = thread_cpu_ns(const_cast<std::thread&>(impl_->thread).native_handle());
  return s;
}

std::string AlsaOutput::last_alsa_message() {
  while (alsa_message.busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  std::string message = alsa_message.text;
  alsa_message.busy.store(false, std::memory_order_release);
  return message;
}

}  // namespace platform
