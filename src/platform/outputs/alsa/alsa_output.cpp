// Live sound through alsa-lib: the device behind the ALSA stream, and its thread.
#include "platform/outputs/alsa/alsa_output.h"

#include "platform/outputs/alsa/alsa_stream.h"
#include "platform/outputs/audio_thread.h"

#include <alsa/asoundlib.h>
#include <poll.h>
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

namespace platform {
namespace {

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

// alsa-lib behind the stream's device, and the thread that runs the stream.
struct AlsaOutput::Impl final : PcmDevice {
  Impl() : stream(*this, asked_latency_ns()) {}
  ~Impl() override { close(); }

  bool open(std::uint32_t buffer_us, std::uint32_t period_us, PcmSetup& setup) override;
  void close() override {
    if (pcm) snd_pcm_close(pcm);
    pcm = nullptr;
  }
  int prepare() override {
    return snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED ? 0 : snd_pcm_prepare(pcm);
  }
  int pause(bool paused) override { return snd_pcm_pause(pcm, paused ? 1 : 0); }
  void drop() override { snd_pcm_drop(pcm); }
  bool playing() override { return snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING; }
  int avail_delay(std::int64_t& avail, std::int64_t& delay) override {
    snd_pcm_sframes_t a = 0, d = 0;
    const int err = snd_pcm_avail_delay(pcm, &a, &d);
    avail = a;
    delay = d;
    return err;
  }
  std::int64_t write(const float* frames, std::size_t count) override;
  int recover(int err) override { return snd_pcm_recover(pcm, err, 1); }
  std::int64_t now() override { return monotonic_ns(); }
  void wait_device(std::int64_t deadline_ns) override { wait(true, deadline_ns); }
  void wait_until(std::int64_t deadline_ns) override { wait(false, deadline_ns); }
  void sleep_until_woken() override {
    thread.sleep_until_woken([this] { return stream.engine().has_requests(); });
  }

  void wait(bool on_device, std::int64_t deadline_ns);
  LiveFigures& figures() { return stream.engine().figures(); }

  snd_pcm_t* pcm = nullptr;
  std::string device;
  bool server_plugin = false;  // the device is an external plugin, a sound server's client
  bool float_samples = true;
  std::vector<std::int16_t> pcm16;
  std::vector<pollfd> fds;  // the device's, then the thread's wakeup
  int device_fds = 0;
  AudioThread thread;
  AlsaStream stream;
};

bool AlsaOutput::Impl::open(std::uint32_t buffer_us, std::uint32_t period_us, PcmSetup& setup) {
  close();
  // Non-blocking, so that a stalled sound server can never hold the thread (or the destructor).
  if (snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    pcm = nullptr;
    return false;
  }
  server_plugin = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG;
  const auto fail = [this] {
    close();
    return false;
  };
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_any(pcm, hw) < 0) return fail();
  if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return fail();
  if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_FLOAT_LE) == 0) {
    float_samples = true;
  } else if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) == 0) {
    float_samples = false;
  } else {
    return fail();
  }
  if (snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0) return fail();
  unsigned int rate = DEFAULT_SAMPLE_RATE;
  if (snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0) return fail();
  // Asked for, not forced: the device or server keeps its own limits.
  unsigned int period_time = period_us, buffer_time = buffer_us;
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_time, nullptr);
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_time, nullptr);
  if (snd_pcm_hw_params(pcm, hw) < 0) return fail();
  snd_pcm_uframes_t period_frames = 0, buffer_frames = 0;
  snd_pcm_hw_params_get_period_size(hw, &period_frames, nullptr);
  snd_pcm_hw_params_get_buffer_size(hw, &buffer_frames);
  setup.rate = static_cast<int>(rate);
  setup.float_samples = float_samples;
  setup.period = static_cast<std::uint32_t>(period_frames);
  setup.buffer = static_cast<std::uint32_t>(buffer_frames);
  setup.can_pause = snd_pcm_hw_params_can_pause(hw) == 1;

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) < 0) return fail();
  snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
  snd_pcm_sw_params_set_avail_min(pcm, sw, period_frames);
  if (snd_pcm_sw_params(pcm, sw) < 0) return fail();
  if (!float_samples) pcm16.assign(buffer_frames, 0);

  const int count = snd_pcm_poll_descriptors_count(pcm);
  if (count < 0) return fail();
  device_fds = count;
  fds.assign(static_cast<std::size_t>(count) + 1, pollfd{});
  fds[static_cast<std::size_t>(count)] = pollfd{thread.wake_fd(), POLLIN, 0};
  return true;
}

std::int64_t AlsaOutput::Impl::write(const float* frames, std::size_t count) {
  if (float_samples) return snd_pcm_writei(pcm, frames, count);
  count = std::min(count, pcm16.size());
  for (std::size_t i = 0; i < count; ++i)
    pcm16[i] = static_cast<std::int16_t>(std::lrint(std::clamp(frames[i], -1.0f, 1.0f) * 32767.0f));
  return snd_pcm_writei(pcm, pcm16.data(), count);
}

void AlsaOutput::Impl::wait(bool on_device, std::int64_t deadline_ns) {
  // Asked anew before every wait, as snd_pcm_wait does: a plugin may clear its own wakeup there
  // (PipeWire's ALSA PCM does, and otherwise wakes the thread at once, over and over).
  if (on_device && snd_pcm_poll_descriptors(pcm, fds.data(), static_cast<unsigned>(device_fds)) != device_fds)
    on_device = false;
  pollfd* first = on_device ? fds.data() : &fds[static_cast<std::size_t>(device_fds)];
  const nfds_t count = on_device ? fds.size() : 1;
  // A plugin may also be ready until its events are asked for (ALSA's jack PCM stays so after the
  // write that filled it): it is asked, and waited on once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::int64_t span = std::max<std::int64_t>(0, deadline_ns - monotonic_ns());
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(span / NS_PER_S);
    timeout.tv_nsec = static_cast<long>(span % NS_PER_S);
    for (auto& fd : fds) fd.revents = 0;
    const int ready = ppoll(first, count, &timeout, nullptr);
    if (ready == 0 && !on_device) {
      // How long after its time the system let the thread run again.
      const std::int64_t late = monotonic_ns() - deadline_ns;
      figures().audio_wake_late_max_ns.raise_to(late);
      if (late > WAKE_LATE_NS) figures().audio_wakes_late.add();
    }
    if (ready <= 0) return;
    if (fds[static_cast<std::size_t>(device_fds)].revents & POLLIN) {
      thread.clear_wake();
      return;
    }
    if (!on_device || device_fds == 0) return;
    unsigned short revents = 0;
    snd_pcm_poll_descriptors_revents(pcm, fds.data(), static_cast<unsigned>(device_fds), &revents);
    if (revents != 0) return;
  }
}

AlsaOutput::AlsaOutput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

// The last message alsa-lib reported (it is kept off the screen), for a diagnostic.
std::string last_alsa_message() {
  while (alsa_message.busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  std::string message = alsa_message.text;
  alsa_message.busy.store(false, std::memory_order_release);
  return message;
}

std::string device_name() {
  const char* name = std::getenv("TAMBIX_AUDIO_DEVICE");
  return name && *name ? name : "default";
}

}  // namespace

Opened<AlsaOutput> AlsaOutput::open() { return open(device_name()); }

Opened<AlsaOutput> AlsaOutput::open(const std::string& device) {
  silence_alsa();
  auto impl = std::make_unique<Impl>();
  impl->device = device;
  if (!impl->thread.ok() || !impl->stream.open()) {
    const std::string message = last_alsa_message();
    return {nullptr, "the ALSA device " + device + " did not open" + (message.empty() ? "" : " (" + message + ")")};
  }

  // A silent start at once: the stream runs for a second, long enough to learn how long the device
  // takes to start and what it holds beyond its buffer, so that the first sound after each pause
  // starts as late as every other.
  impl->stream.engine().submit(ToneRequest{monotonic_ns(), 0});

  Impl* running = impl.get();
  impl->thread.start("tambix-audio", AudioThread::Timers::ORDINARY, [running] { running->stream.step(); });
  // Real-time scheduling for a sound card where the system grants it (RLIMIT_RTPRIO, as limits.conf
  // sets it, or CAP_SYS_NICE); ordinary otherwise. In front of a sound server (an external plugin:
  // PulseAudio's, PipeWire's, JACK's) the server's buffer is the margin and the thread keeps
  // ordinary priority, as the server's own players do: the real-time class would cost it half a
  // percent of a core in the scheduler's balancing at every sleep, for no fewer underruns.
  const bool realtime = !impl->server_plugin && impl->thread.make_realtime();
  impl->figures().audio_thread_realtime.set(realtime ? 1 : 0);

  return {std::unique_ptr<AlsaOutput>(new AlsaOutput(std::move(impl))), {}};
}

AlsaOutput::~AlsaOutput() {
  impl_->thread.stop();
  impl_->stream.finish();
}

void AlsaOutput::submit(const ToneRequest& request) {
  impl_->stream.engine().submit(request);
  impl_->thread.wake_if_asleep();
}

void AlsaOutput::settle(std::int64_t until_ns) { impl_->stream.engine().settle(until_ns); }

LiveStats AlsaOutput::stats() const {
  LiveStats s = impl_->stream.engine().figures().snapshot();
  s.output = "alsa";
  s.device = impl_->device;
  // Read from this thread: the audio thread makes no call for it.
  s.audio_thread_cpu_ns = impl_->thread.cpu_ns();
  return s;
}


}  // namespace platform
