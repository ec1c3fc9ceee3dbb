// The speaker's thread: each request taken from the queue in turn, slept to and set on the device.
// A voice that comes late is shifted whole, so its tones keep their lengths; the silence before the
// next voice takes the shift back. A stall inside a voice shifts the rest of it the same way.
#include "platform/outputs/speaker/speaker_output.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/engine/spsc_queue.h"
#include "platform/outputs/audio_thread.h"
#include "platform/outputs/speaker/speaker_placement.h"

namespace platform {
namespace {

// The open speaker as hold() finds it: only lock-free atomics, which a signal handler may read.
std::atomic<int> open_fd{-1};
std::atomic<SpeakerKind> open_kind{SpeakerKind::EVENTS};
std::atomic<bool> open_gone{false};
std::atomic<bool> holding{false};

// Errors after which the device takes nothing more: unplugged, or the FIFO's reader gone.
bool is_gone(int err) { return err == -ENODEV || err == -EPIPE || err == -EIO || err == -ENXIO || err == -EBADF; }

}  // namespace

struct SpeakerOutput::Impl {
  ~Impl() {
    if (device.fd >= 0) close(device.fd);
  }

  // One turn of the speaker's thread: the next request slept to and set, or a sleep until one comes.
  void turn();
  void play(const ToneRequest& request);
  // False when the output closes first. `now_ns`: the present, read before, and on return.
  bool sleep_until(std::int64_t deadline_ns, std::int64_t& now_ns);
  void set(std::uint32_t divisor);

  SpeakerDevice device;
  SpscQueue<ToneRequest, QUEUE_CAPACITY> queue;
  LiveFigures figures;
  std::atomic<int> gone_error{0};  // the error after which the device took nothing more
  SpeakerOutput* owner = nullptr;  // told when the device goes
  AudioThread thread;

  // Speaker thread only.
  SpeakerPlacement placement{LEAD_NS};
  bool sounding = false;
};

void SpeakerOutput::Impl::turn() {
  const ToneRequest* next = queue.front();
  if (!next) {
    // Nothing queued: no wakeup at all until the program submits a request.
    thread.sleep_until_woken([this] { return queue.front() != nullptr; });
    figures.wakes.add();
    return;
  }
  const ToneRequest request = *next;
  queue.pop();
  play(request);
}

void SpeakerOutput::Impl::play(const ToneRequest& request) {
  std::int64_t now = monotonic_ns();
  if (!sleep_until(placement.due(request, now, figures), now)) return;
  placement.woke(now, request.divisor, figures);
  set(request.divisor);
  figures.heard_lead_ns.set(monotonic_ns() - request.at_ns);
  sounding = request.divisor != 0;
  figures.running.set(sounding ? 1 : 0);
}

bool SpeakerOutput::Impl::sleep_until(std::int64_t deadline_ns, std::int64_t& now) {
  bool slept = false;
  while (now < deadline_ns) {
    if (thread.stopping()) return false;
    const std::int64_t until = std::min(deadline_ns, now + SLEEP_SLICE_NS);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(until / NS_PER_S);
    ts.tv_nsec = static_cast<long>(until % NS_PER_S);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    slept = true;
    now = monotonic_ns();
  }
  if (slept) {
    figures.wakes.add();
    figures.audio_wake_late_max_ns.raise_to(now - deadline_ns);
    if (now - deadline_ns > WAKE_LATE_NS) figures.audio_wakes_late.add();
  }
  return !thread.stopping();
}

void SpeakerOutput::Impl::set(std::uint32_t divisor) {
  if (holding.load() || gone_error.load(std::memory_order_relaxed) != 0) return;
  const int err = set_speaker_tone(device.fd, device.kind, divisor);
  // A hold that came meanwhile may have been overtaken by this tone.
  if (divisor != 0 && holding.load()) set_speaker_tone(device.fd, device.kind, 0);
  if (err == 0) {
    figures.tones_written.add();
    return;
  }
  figures.device_errors.add();
  figures.device_last_error.set(err);
  if (is_gone(err) && gone_error.exchange(err) == 0) {
    open_gone.store(true);
    owner->went_away();
  }
}

SpeakerOutput::SpeakerOutput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

Opened<SpeakerOutput> SpeakerOutput::open() { return open(speaker_search_from_environment()); }

Opened<SpeakerOutput> SpeakerOutput::open(const SpeakerSearch& search) {
  std::string why;
  std::optional<SpeakerDevice> device = open_speaker(search, why);
  if (!device) return {nullptr, why};
  auto impl = std::make_unique<Impl>();
  impl->device = std::move(*device);
  if (!impl->thread.ok()) return {nullptr, "the speaker's thread could not be given a wakeup (eventfd)"};
  impl->figures.lead_ns.set(LEAD_NS);
  holding.store(false);
  open_gone.store(false);
  open_kind.store(impl->device.kind);
  open_fd.store(impl->device.fd);
  auto output = std::unique_ptr<SpeakerOutput>(new SpeakerOutput(std::move(impl)));
  Impl* running = output->impl_.get();

  // The thread takes no signals, so a write to a FIFO whose reader has gone fails with EPIPE
  // instead of ending the program.
  running->thread.start("tambix-speaker", AudioThread::Timers::PRECISE, [running] { running->turn(); });
  // Real-time scheduling where the system grants it: the requests of a noise run are 30 µs apart.
  running->figures.audio_thread_realtime.set(running->thread.make_realtime() ? 1 : 0);
  return {std::move(output), {}};
}

SpeakerOutput::~SpeakerOutput() {
  impl_->thread.stop();
  impl_->set(0);
  impl_->figures.running.set(0);
  // A speaker opened anew after this one went away holds it now.
  int mine = impl_->device.fd;
  open_fd.compare_exchange_strong(mine, -1);
}

void SpeakerOutput::submit(const ToneRequest& request) {
  // All Notes Off is MIDI's alone: it sets no tone.
  if (request.all_notes_off) return;
  if (!impl_->queue.try_push(request)) {
    impl_->figures.ring_overflows.add();
    return;
  }
  impl_->thread.wake_if_asleep();
}

LiveStats SpeakerOutput::stats() const {
  LiveStats s = impl_->figures.snapshot();
  s.output = "speaker";
  s.device = impl_->device.name;
  s.audio_thread_cpu_ns = impl_->thread.cpu_ns();
  return s;
}

std::string SpeakerOutput::note() const {
  const int err = impl_->gone_error.load();
  if (err == 0) return {};
  return "the speaker " + impl_->device.name + " went away (" + std::strerror(-err) + ")";
}

void SpeakerOutput::hold(bool held) {
  const int saved_errno = errno;
  holding.store(held);
  const int fd = open_fd.load();
  if (held && fd >= 0 && !open_gone.load()) set_speaker_tone(fd, open_kind.load(), 0);
  errno = saved_errno;
}

}  // namespace platform
