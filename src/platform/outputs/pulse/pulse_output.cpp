// The PulseAudio output: the stream's write callback renders on the threaded main loop's thread,
// timed by the server's timing reports; after a second of silence the stream is corked, and the
// loop then makes no wakeups at all until the program plays again.
#include "platform/outputs/pulse/pulse_output.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/engine/live_engine.h"
#include "platform/outputs/audio_thread.h"

namespace platform {
namespace {

// How long open() and server_answers() wait for the server.
constexpr pa_usec_t CONNECT_TIMEOUT_US = 3 * PA_USEC_PER_SEC;

// The server stamps its timing reports by the wall clock: CLOCK_REALTIME minus CLOCK_MONOTONIC,
// read as one instant (the middle of two monotonic readings).
std::int64_t wall_minus_monotonic_ns() {
  timespec before{}, wall{}, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  clock_gettime(CLOCK_REALTIME, &wall);
  clock_gettime(CLOCK_MONOTONIC, &after);
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * NS_PER_S + t.tv_nsec; };
  return ns(wall) - (ns(before) + ns(after)) / 2;
}

pa_proplist* tambix_proplist() {
  pa_proplist* list = pa_proplist_new();
  pa_proplist_sets(list, PA_PROP_APPLICATION_NAME, "Tambix");
  pa_proplist_sets(list, PA_PROP_APPLICATION_ID, "tambix");
  pa_proplist_sets(list, PA_PROP_MEDIA_ROLE, "music");
  return list;
}

void unref(pa_operation* operation) {
  if (operation) pa_operation_unref(operation);
}

}  // namespace

struct PulseOutput::Impl {
  ~Impl();
  bool connect(std::string& why);
  // Loop thread, under the loop's lock: waits until done() or the connection fails or times out.
  template <typename Done>
  bool wait(Done done);

  // Loop thread.
  void write(std::size_t bytes, bool asked_by_server);
  void timing_answered();
  void underflow();
  void wake();
  void ask_timing();
  void cork(bool corked);
  void fail(const char* reason);

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_io_event* wake_event = nullptr;
  pa_time_event* timeout_event = nullptr;
  int wake_fd = -1;
  bool timed_out = false;

  int rate = 0;
  std::size_t ns_per_byte_num = 0;  // bytes to nanoseconds: bytes * NS_PER_S / (rate * sizeof(float))
  char sink_name[128] = {};
  bool sink_info_done = false;
  std::unique_ptr<LiveEngine> engine;

  // Shared by the program and loop threads.
  std::atomic<bool> corked{true};
  std::atomic<bool> wake_asked{false};
  std::atomic<bool> gone{false};
  char gone_reason[200] = {};
  std::atomic<PulseOutput*> owner{nullptr};  // told when the server goes, once it is made

  // Loop thread.
  std::uint64_t asked = 0;     // timing reports asked for
  std::uint64_t answered = 0;  // and answered, in the order asked
  std::uint64_t anchor_needs = 0;  // the report that gives the stream's phase after a start
  bool anchor_pending = true;      // the phase is not yet known from a playing stream's report
  bool owed = false;               // the server asked for frames while no report could time them
  bool blind = false;              // written from a guess of the phase, awaiting a playing report
  bool anew = false;               // the next frames written start the stream's time anew
  std::int64_t prebuf_bytes = 0;   // what the stream must hold before it plays
  std::int64_t last_asked_ns = 0;
  unsigned long loop_thread = 0;
  std::atomic<bool> loop_thread_known{false};
};

namespace {

void on_context_state(pa_context* context, void* data) {
  auto* impl = static_cast<PulseOutput::Impl*>(data);
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) impl->fail(pa_strerror(pa_context_errno(context)));
  pa_threaded_mainloop_signal(impl->loop, 0);
}

void on_stream_state(pa_stream* stream, void* data) {
  auto* impl = static_cast<PulseOutput::Impl*>(data);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
    impl->fail(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
  pa_threaded_mainloop_signal(impl->loop, 0);
}

void on_write(pa_stream* /*stream*/, std::size_t bytes, void* data) { static_cast<PulseOutput::Impl*>(data)->write(bytes, true); }
void on_underflow(pa_stream* /*stream*/, void* data) { static_cast<PulseOutput::Impl*>(data)->underflow(); }
void on_timing(pa_stream* /*stream*/, int /*success*/, void* data) { static_cast<PulseOutput::Impl*>(data)->timing_answered(); }

void on_wake(pa_mainloop_api* /*api*/, pa_io_event* /*event*/, int /*fd*/, pa_io_event_flags_t /*events*/, void* data) {
  static_cast<PulseOutput::Impl*>(data)->wake();
}

void on_timeout(pa_mainloop_api* /*api*/, pa_time_event* /*event*/, const struct timeval* /*tv*/, void* data) {
  auto* impl = static_cast<PulseOutput::Impl*>(data);
  impl->timed_out = true;
  pa_threaded_mainloop_signal(impl->loop, 0);
}

void on_sink_info(pa_context* /*context*/, const pa_sink_info* info, int eol, void* data) {
  auto* impl = static_cast<PulseOutput::Impl*>(data);
  if (eol == 0 && info) {
    impl->rate = static_cast<int>(info->sample_spec.rate);
    std::snprintf(impl->sink_name, sizeof impl->sink_name, "%s", info->name ? info->name : "");
  }
  if (eol != 0) {
    impl->sink_info_done = true;
    pa_threaded_mainloop_signal(impl->loop, 0);
  }
}

}  // namespace

PulseOutput::Impl::~Impl() {
  if (loop) {
    pa_threaded_mainloop_lock(loop);
    if (stream) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    if (wake_event) api->io_free(wake_event);
    if (timeout_event) api->time_free(timeout_event);
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
  if (wake_fd >= 0) ::close(wake_fd);
}

template <typename Done>
bool PulseOutput::Impl::wait(Done done) {
  timed_out = false;
  timeout_event = pa_context_rttime_new(context, pa_rtclock_now() + CONNECT_TIMEOUT_US, on_timeout, this);
  while (!done() && !gone.load() && !timed_out) pa_threaded_mainloop_wait(loop);
  pa_threaded_mainloop_get_api(loop)->time_free(timeout_event);
  timeout_event = nullptr;
  return done();
}

bool PulseOutput::Impl::connect(std::string& why) {
  wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  loop = pa_threaded_mainloop_new();
  if (wake_fd < 0 || !loop) return why = "PulseAudio: no main loop", false;
  pa_threaded_mainloop_set_name(loop, "tambix-pulse");
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
  pa_proplist* props = tambix_proplist();
  context = pa_context_new_with_proplist(api, "Tambix", props);
  pa_proplist_free(props);
  if (!context) return why = "PulseAudio: no context", false;
  pa_context_set_state_callback(context, on_context_state, this);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return why = "no PulseAudio server answers", false;
  if (pa_threaded_mainloop_start(loop) < 0) return why = "PulseAudio: the main loop did not start", false;

  pa_threaded_mainloop_lock(loop);
  const auto unlock_with = [this, &why](const std::string& reason) {
    why = reason;
    pa_threaded_mainloop_unlock(loop);
    return false;
  };
  if (!wait([this] { return pa_context_get_state(context) == PA_CONTEXT_READY; }))
    return unlock_with("no PulseAudio server answers");

  // The default sink's rate, so that the server does not resample.
  unref(pa_context_get_sink_info_by_name(context, "@DEFAULT_SINK@", on_sink_info, this));
  wait([this] { return sink_info_done; });
  if (rate <= 0) return unlock_with("PulseAudio: the server has no sink");
  ns_per_byte_num = static_cast<std::size_t>(rate) * sizeof(float);

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(rate), 1};
  pa_channel_map map;
  pa_channel_map_init_mono(&map);
  props = tambix_proplist();
  stream = pa_stream_new_with_proplist(context, "Tambix", &spec, &map, props);
  pa_proplist_free(props);
  if (!stream) return unlock_with("PulseAudio: the stream could not be made");
  pa_stream_set_state_callback(stream, on_stream_state, this);
  pa_stream_set_write_callback(stream, on_write, this);
  pa_stream_set_underflow_callback(stream, on_underflow, this);

  const std::int64_t buffer_ns = std::max<std::int64_t>(WANTED_BUFFER_MS * 1'000'000LL, asked_latency_ns() / 2);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(buffer_ns / 1000), &spec));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  // The whole latency is the target length (the sink's own adjusted to it), as a player asks for a
  // buffer. No automatic timing updates: they go on every second and a half while corked, and the
  // reports asked for while playing time every frame (the library's interpolation would smooth
  // them by its own estimate, which after a resume can be off for seconds). Corked until the
  // silent start below.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
  if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
    return unlock_with(std::string("PulseAudio: the stream did not connect: ") + pa_strerror(pa_context_errno(context)));
  if (!wait([this] { return pa_stream_get_state(stream) == PA_STREAM_READY; }))
    return unlock_with(std::string("PulseAudio: the stream did not start") + (gone.load() ? std::string(": ") + gone_reason : ""));

  const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream);
  const std::int64_t tlength_frames = got ? got->tlength / sizeof(float) : 0;
  const std::int64_t minreq_frames = got ? got->minreq / sizeof(float) : 0;
  prebuf_bytes = got ? got->prebuf : 0;
  // The most a request can be heard after it is made: the whole latency asked for. The first
  // reports of a playing stream raise it when the server holds more.
  const std::int64_t lead = cycle_lead_ns(0, rate, buffer_ns);
  engine = std::make_unique<LiveEngine>(rate, buffer_ns, lead, synth_origin_ns(monotonic_ns()));
  LiveFigures& f = engine->figures();
  f.float_samples.set(1);
  f.period_frames.set(minreq_frames);
  f.buffer_frames.set(tlength_frames);
  wake_event = api->io_new(api, wake_fd, PA_IO_EVENT_INPUT, on_wake, this);
  // A silent start at once: the stream plays for a second and corks holding what it was given, so
  // that every sound resumes it, timed by the server's first report of it playing.
  engine->submit(ToneRequest{monotonic_ns(), 0});
  cork(false);
  pa_threaded_mainloop_unlock(loop);
  return true;
}

void PulseOutput::Impl::fail(const char* reason) {
  if (!gone.exchange(true)) std::snprintf(gone_reason, sizeof gone_reason, "%s", reason ? reason : "disconnected");
  if (PulseOutput* told = owner.load()) told->went_away();
}

void PulseOutput::Impl::ask_timing() {
  ++asked;
  last_asked_ns = monotonic_ns();
  unref(pa_stream_update_timing_info(stream, on_timing, this));
}

void PulseOutput::Impl::timing_answered() {
  ++answered;
  if (owed && !corked.load(std::memory_order_relaxed)) {
    owed = false;
    const std::size_t writable = pa_stream_writable_size(stream);
    if (writable != static_cast<std::size_t>(-1) && writable > 0) write(writable, false);
  }
}

void PulseOutput::Impl::underflow() {
  if (!engine) return;
  engine->figures().underruns.add();
  // The stream waits for its buffer to fill again and starts anew: its phase is the next
  // playing report's.
  anchor_pending = true;
  anchor_needs = asked + 1;
  ask_timing();
}

void PulseOutput::Impl::cork(bool corking) {
  corked.store(corking);
  unref(pa_stream_cork(stream, corking ? 1 : 0, nullptr, nullptr));
  LiveFigures& f = engine->figures();
  if (corking) {
    f.idle_stops.add();
    f.running.set(0);
    return;
  }
  f.stream_starts.add();
  f.running.set(1);
  // What the stream still holds plays first, from a phase of the server's: the next report, asked
  // after the uncork, gives it, and the frames the server asked for while corked are written then.
  anchor_pending = true;
  anchor_needs = asked + 1;
  owed = true;
  ask_timing();
}

void PulseOutput::Impl::wake() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(wake_fd, &count, sizeof count);
  wake_asked.store(false);
  if (gone.load() || !corked.load() || !engine->has_requests_waiting()) return;
  cork(false);
}

void PulseOutput::Impl::write(std::size_t bytes, bool asked_by_server) {
  if (!loop_thread_known.load(std::memory_order_relaxed)) {
    loop_thread = static_cast<unsigned long>(pthread_self());
    loop_thread_known.store(true, std::memory_order_release);
  }
  // Corked: nothing is written until the stream plays again, when the report asked then times it.
  if (!engine || corked.load(std::memory_order_relaxed) || gone.load(std::memory_order_relaxed)) return;
  const pa_timing_info* t = pa_stream_get_timing_info(stream);
  const bool valid = t && !t->read_index_corrupt && !t->write_index_corrupt;
  if (!valid || (anchor_pending && answered < anchor_needs)) {
    // Written as soon as the report comes, which is a round trip away.
    owed = true;
    if (answered >= asked) ask_timing();
    return;
  }
  const std::int64_t queued = t->write_index - t->read_index;
  if (anchor_pending && !t->playing && queued >= prebuf_bytes) {
    // Resumed, and what the stream holds plays by itself: its phase is the first report that has
    // it playing, asked once the server has asked for more (so is playing).
    owed = true;
    if (asked_by_server) {
      anchor_needs = asked + 1;
      ask_timing();
    }
    return;
  }
  const std::int64_t now = monotonic_ns();
  LiveFigures& f = engine->figures();
  f.wakes.add();
  const std::int64_t sink_ns = static_cast<std::int64_t>(t->sink_usec) * 1000;
  const std::int64_t queued_ns = queued * NS_PER_S / static_cast<std::int64_t>(ns_per_byte_num);
  std::int64_t heard = 0;
  if (t->playing) {
    // The frame the server read last is heard the sink's latency after the report was taken; the
    // next one written, what the stream holds after that.
    const std::int64_t taken = static_cast<std::int64_t>(t->timestamp.tv_sec) * NS_PER_S +
                               static_cast<std::int64_t>(t->timestamp.tv_usec) * 1000 - wall_minus_monotonic_ns();
    heard = taken + sink_ns + queued_ns;
    if (anchor_pending) {
      anew = true;
      anchor_pending = false;
      blind = false;
    }
  } else if (!blind) {
    // A stream that waits for its buffer to fill (a new one, or after an underrun) plays what is
    // written now once it arrives, behind what the sink holds; a playing report gives the phase.
    heard = now + sink_ns + queued_ns;
    anew = true;
    blind = true;
  } else {
    // Still waiting for that report: on from the first guess.
    heard = std::llround(engine->device_clock().heard_at(static_cast<double>(engine->figures().frames_rendered.get())));
  }
  const std::uint64_t frames = bytes / sizeof(float);
  if (t->playing) {
    f.device_block_frames.set(static_cast<std::int64_t>(frames));
    f.cycle_ahead_max_ns.raise_to(heard - now);
    // A request is heard at most the stream's target length and the sink's configured latency
    // after it is made. The lead follows that configuration rather than each report, which a
    // loaded server stamps late now and then; it only grows (a server that grants more than asked
    // for moves every later voice once).
    const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream);
    if (attr) {
      const std::int64_t most = static_cast<std::int64_t>(t->configured_sink_usec) * 1000 +
                                static_cast<std::int64_t>(attr->tlength) * NS_PER_S / static_cast<std::int64_t>(ns_per_byte_num);
      const std::int64_t needed = cycle_lead_ns(0, rate, most);
      if (needed > engine->lead_ns()) engine->set_lead(needed);
    }
  }
  std::uint64_t left = frames;
  while (left > 0) {
    void* data = nullptr;
    std::size_t size = left * sizeof(float);
    if (pa_stream_begin_write(stream, &data, &size) < 0 || !data || size < sizeof(float)) break;
    const std::uint64_t n = std::min<std::uint64_t>(left, size / sizeof(float));
    engine->process(static_cast<float*>(data), n, now, DeviceTime::cycle(heard, std::exchange(anew, false)));
    if (pa_stream_write(stream, data, n * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
    heard += frames_to_ns(n, rate);
    left -= n;
  }
  f.frames_written.add(static_cast<std::int64_t>(frames - left));

  if (!t->playing) {
    anchor_pending = true;
    anchor_needs = asked + 1;
    ask_timing();
  } else if (answered >= asked && now - last_asked_ns >= TIMING_EVERY_NS) {
    ask_timing();
  }
  if (engine->idle()) {
    cork(true);
    // A request that came while the stream was corking must not wait for the next one.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (engine->has_requests_waiting()) cork(false);
  }
}

PulseOutput::PulseOutput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // The server may have gone between the connection and now.
  impl_->owner.store(this);
  if (impl_->gone.load()) went_away();
}

PulseOutput::~PulseOutput() { impl_->owner.store(nullptr); }

bool PulseOutput::server_answers(std::string* name) {
  pa_mainloop* main = pa_mainloop_new();
  if (!main) return false;
  pa_mainloop_api* api = pa_mainloop_get_api(main);
  pa_context* context = pa_context_new(api, "Tambix");
  bool answers = false;
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const pa_usec_t deadline = pa_rtclock_now() + CONNECT_TIMEOUT_US;
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    while (pa_rtclock_now() < deadline) {
      state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
      pa_mainloop_prepare(main, 100'000);
      pa_mainloop_poll(main);
      pa_mainloop_dispatch(main);
    }
    answers = state == PA_CONTEXT_READY;
    if (answers && name) {
      struct Answer {
        std::string* name;
        bool done = false;
      } answer{name};
      pa_operation* operation = pa_context_get_server_info(
          context,
          [](pa_context* /*context*/, const pa_server_info* info, void* data) {
            auto* a = static_cast<Answer*>(data);
            if (info && info->server_name) *a->name = info->server_name;
            a->done = true;
          },
          &answer);
      while (operation && !answer.done && pa_rtclock_now() < deadline) {
        pa_mainloop_prepare(main, 100'000);
        pa_mainloop_poll(main);
        pa_mainloop_dispatch(main);
      }
      unref(operation);
    }
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(main);
  return answers;
}

Opened<PulseOutput> PulseOutput::open() {
  auto impl = std::make_unique<Impl>();
  std::string why;
  if (!impl->connect(why)) return {nullptr, why};
  return {std::unique_ptr<PulseOutput>(new PulseOutput(std::move(impl))), {}};
}

void PulseOutput::submit(const ToneRequest& request) {
  Impl& a = *impl_;
  a.engine->submit(request);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // Once per stop: a noise run's hundreds of requests make one wakeup of the loop.
  if (a.corked.load(std::memory_order_relaxed) && !a.gone.load(std::memory_order_relaxed) && !a.wake_asked.exchange(true)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(a.wake_fd, &one, sizeof one);
  }
}

void PulseOutput::settle(std::int64_t until_ns) { impl_->engine->settle(until_ns); }

LiveStats PulseOutput::stats() const {
  LiveStats s = impl_->engine->figures().snapshot();
  s.output = "pulse";
  s.device = impl_->sink_name;
  if (impl_->loop_thread_known.load(std::memory_order_acquire)) {
    s.audio_thread_cpu_ns = thread_cpu_ns(impl_->loop_thread);
    s.audio_thread_realtime = thread_is_realtime(impl_->loop_thread) ? 1 : 0;
  }
  return s;
}

std::string PulseOutput::note() const {
  if (!impl_->gone.load()) return {};
  return std::string("the PulseAudio server went away (") + impl_->gone_reason + ")";
}

}  // namespace platform
