// The PipeWire output: the stream's process callback renders on the graph's data thread; the
// thread loop's own thread starts and stops the stream (inactive while there is nothing to play).
#include "platform/outputs/pipewire/pipewire_output.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/engine/live_engine.h"
#include "platform/outputs/audio_thread.h"
#include "platform/outputs/midi_hold.h"
#include "platform/outputs/pipewire/graph_time.h"
#include "platform/outputs/pipewire/midi_cycles.h"
#include "platform/outputs/pipewire/midi_port.h"

namespace platform {
namespace {

// How long open() waits for the stream to agree a format with the graph.
constexpr int CONNECT_TIMEOUT_S = 3;
// The MIDI port alone renders its engine's audio, unheard, into this many frames at a time.
constexpr std::size_t SCRATCH_FRAMES = 8192;

void init_pipewire() {
  static std::once_flag once;
  std::call_once(once, [] {
    pw_init(nullptr, nullptr);
    // The library logs on stderr, which is the terminal; asked for (PIPEWIRE_DEBUG) it still does.
    if (!std::getenv("PIPEWIRE_DEBUG")) pw_log_set_level(SPA_LOG_LEVEL_NONE);
  });
}

}  // namespace

struct PipewireOutput::Impl {
  ~Impl();
  bool connect(std::string& why);
  bool connect_stream(std::string& why);
  bool connect_midi(std::string& why);

  // Data thread.
  void process();
  // The MIDI node's cycle: the audio stream's MIDI, or (MIDI alone) the engine run for it.
  void midi_cycle(const PipewireMidiPort::Cycle& cycle, MidiBlock& out);
  void midi_alone(const PipewireMidiPort::Cycle& cycle, MidiBlock& out);
  // This cycle's MIDI after a hold: the notes ended once, then nothing while held.
  void held_midi(MidiBlock& messages);
  // Loop thread.
  void activate();
  void deactivate();
  void stream_state(pw_stream_state state, const char* error);
  void format_changed(const spa_pod* param);

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook stream_listener{};
  spa_hook core_listener{};
  spa_source* activate_event = nullptr;
  spa_source* idle_event = nullptr;
  spa_source* rate_event = nullptr;

  OutputPorts ports;
  int graph_rate = 0;  // the daemon's default.clock.rate, as its core tells
  int rate = 0;
  std::unique_ptr<LiveEngine> engine;
  bool failed = false;  // the stream could not start (loop thread, under the loop's lock)

  // The stream's state, shared by the program, loop and data threads.
  std::atomic<bool> inactive{false};    // set_active(false) done, or about to be
  std::atomic<bool> anew{false};        // the next cycle starts the stream anew
  std::atomic<bool> wake_asked{false};  // the program thread has asked the loop to activate
  std::atomic<bool> idle_asked{false};  // the data thread asked for the stream to stop
  std::atomic<bool> gone{false};        // the server went away
  char gone_reason[200] = {};
  std::atomic<PipewireOutput*> owner{nullptr};  // told when the server goes, once it is made

  // Data thread.
  std::uint64_t block = 0;       // frames of the last cycle
  std::uint64_t last_ticks = 0;  // the graph's position at the last cycle
  bool have_ticks = false;
  GraphTime graph_time;
  unsigned long data_thread = 0;
  std::atomic<bool> data_thread_known{false};

  // MIDI: the node, the audio stream's MIDI on its way to it, and the hold every port answers.
  std::unique_ptr<PipewireMidiPort> midi;
  std::unique_ptr<MidiHoldWatch> hold;
  MidiCycles midi_cycles;
  MidiBlock audio_midi;             // data thread: the MIDI of the audio block just rendered
  std::atomic<std::int64_t> midi_late{0};
  std::vector<float> scratch;       // MIDI alone: the engine's audio, thrown away
  std::atomic<bool> rate_told{false};
};

namespace {

void on_process(void* data) { static_cast<PipewireOutput::Impl*>(data)->process(); }

void on_state_changed(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* error) {
  static_cast<PipewireOutput::Impl*>(data)->stream_state(state, error);
}

void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
  if (id == SPA_PARAM_Format) static_cast<PipewireOutput::Impl*>(data)->format_changed(param);
}

void on_core_error(void* data, std::uint32_t id, int /*seq*/, int res, const char* message) {
  auto* impl = static_cast<PipewireOutput::Impl*>(data);
  if (id != PW_ID_CORE) return;
  if (res == -EPIPE) impl->stream_state(PW_STREAM_STATE_ERROR, message ? message : "the connection closed");
}

void on_core_info(void* data, const pw_core_info* info) {
  const char* rate = info && info->props ? spa_dict_lookup(info->props, "default.clock.rate") : nullptr;
  if (rate) static_cast<PipewireOutput::Impl*>(data)->graph_rate = std::atoi(rate);
}

void on_rate_changed(void* data, std::uint64_t /*count*/) {
  static_cast<PipewireOutput::Impl*>(data)->stream_state(PW_STREAM_STATE_ERROR, "the graph's rate changed");
}

void on_activate(void* data, std::uint64_t /*count*/) { static_cast<PipewireOutput::Impl*>(data)->activate(); }
void on_idle(void* data, std::uint64_t /*count*/) { static_cast<PipewireOutput::Impl*>(data)->deactivate(); }

const pw_stream_events STREAM_EVENTS = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = on_state_changed;
  e.param_changed = on_param_changed;
  e.process = on_process;
  return e;
}();

const pw_core_events CORE_EVENTS = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.info = on_core_info;
  e.error = on_core_error;
  return e;
}();

}  // namespace

PipewireOutput::Impl::~Impl() {
  if (loop) pw_thread_loop_stop(loop);
  midi.reset();
  if (stream) pw_stream_destroy(stream);
  if (core) pw_core_disconnect(core);
  if (context) pw_context_destroy(context);
  if (loop) pw_thread_loop_destroy(loop);
}

bool PipewireOutput::Impl::connect(std::string& why) {
  loop = pw_thread_loop_new("tambix-pw", nullptr);
  if (!loop) return why = "PipeWire: no thread loop", false;
  // The configuration of a real-time client: the data thread at real-time priority where the
  // system grants it.
  context = pw_context_new(pw_thread_loop_get_loop(loop), pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (!context) return why = "PipeWire: no context", false;
  if (pw_thread_loop_start(loop) != 0) return why = "PipeWire: the thread loop did not start", false;
  pw_thread_loop_lock(loop);
  core = pw_context_connect(context, nullptr, 0);
  if (!core) {
    pw_thread_loop_unlock(loop);
    return why = "no PipeWire daemon answers", false;
  }
  pw_core_add_listener(core, &core_listener, &CORE_EVENTS, this);
  pw_loop* l = pw_thread_loop_get_loop(loop);
  activate_event = pw_loop_add_event(l, on_activate, this);
  idle_event = pw_loop_add_event(l, on_idle, this);
  rate_event = pw_loop_add_event(l, on_rate_changed, this);
  const bool made = (!ports.audio || connect_stream(why)) && (!ports.midi || connect_midi(why));
  pw_thread_loop_unlock(loop);
  if (!made) return false;
  if (failed) return why = std::string("PipeWire: the stream failed: ") + gone_reason, false;
  return true;
}

bool PipewireOutput::Impl::connect_stream(std::string& why) {

  char latency[32];
  std::snprintf(latency, sizeof latency, "%d/%d", WANTED_QUANTUM, DEFAULT_SAMPLE_RATE);
  stream = pw_stream_new(core, "Tambix",
                         pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                           PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, "Tambix", PW_KEY_NODE_NAME,
                                           "tambix", PW_KEY_NODE_LATENCY, latency, nullptr));
  if (!stream) return why = "PipeWire: the stream could not be made", false;
  pw_stream_add_listener(stream, &stream_listener, &STREAM_EVENTS, this);

  // Mono float; the rate is left to the graph, so that nothing resamples.
  std::uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.channels = 1;
  info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0)
    return why = "PipeWire: the stream did not connect", false;
  // Until the graph has agreed a format (and so the rate the engine needs), or failed.
  while (!engine && !failed)
    if (pw_thread_loop_timed_wait(loop, CONNECT_TIMEOUT_S) != 0) return why = "PipeWire: the stream found no sink in time", false;
  return true;
}

bool PipewireOutput::Impl::connect_midi(std::string& why) {
  hold = std::make_unique<MidiHoldWatch>();
  midi = std::make_unique<PipewireMidiPort>(
      core, ports.audio, ports.midi_connect,
      [](void* data, const PipewireMidiPort::Cycle& cycle, MidiBlock& out) {
        static_cast<Impl*>(data)->midi_cycle(cycle, out);
      },
      [](void* data, bool failed_now, const char* error) {
        auto* impl = static_cast<Impl*>(data);
        if (failed_now) impl->stream_state(PW_STREAM_STATE_ERROR, error);
        pw_thread_loop_signal(impl->loop, false);
      },
      this);
  if (!ports.audio) {
    // Alone, the node runs the engine at the graph's rate, and its audio is thrown away.
    rate = graph_rate > 0 ? graph_rate : DEFAULT_SAMPLE_RATE;
    const std::uint64_t wanted = static_cast<std::uint64_t>(WANTED_QUANTUM) * static_cast<std::uint64_t>(rate) / DEFAULT_SAMPLE_RATE;
    engine = std::make_unique<LiveEngine>(rate, frames_to_ns(wanted, rate), cycle_lead_ns(wanted, rate, 0),
                                          synth_origin_ns(monotonic_ns()));
    scratch.assign(SCRATCH_FRAMES, 0.0f);
  }
  if (!midi->connect(why)) return false;
  if (stream) midi->follow(stream);
  while (!midi->ready() && !failed)
    if (pw_thread_loop_timed_wait(loop, CONNECT_TIMEOUT_S) != 0) return why = "PipeWire: the MIDI node did not start in time", false;
  return true;
}

void PipewireOutput::Impl::format_changed(const spa_pod* param) {
  if (!param) return;
  spa_audio_info_raw info{};
  if (spa_format_audio_raw_parse(param, &info) < 0 || info.rate == 0) return;
  if (!engine) {
    rate = static_cast<int>(info.rate);
    const std::uint64_t wanted = static_cast<std::uint64_t>(WANTED_QUANTUM) * info.rate / DEFAULT_SAMPLE_RATE;
    const std::int64_t lead = cycle_lead_ns(wanted, rate, 0);
    engine = std::make_unique<LiveEngine>(rate, frames_to_ns(wanted, rate), lead, synth_origin_ns(monotonic_ns()));
    engine->figures().float_samples.set(1);
    // Nothing to play yet: inactive until the first request.
    inactive.store(true);
    pw_stream_set_active(stream, false);
    pw_thread_loop_signal(loop, false);
  }
}

void PipewireOutput::Impl::stream_state(pw_stream_state state, const char* error) {
  if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
  if (!gone.exchange(true)) std::snprintf(gone_reason, sizeof gone_reason, "%s", error ? error : "disconnected");
  failed = true;
  if (PipewireOutput* told = owner.load()) told->went_away();
  pw_thread_loop_signal(loop, false);
}

void PipewireOutput::Impl::activate() {
  wake_asked.store(false);
  if (gone.load() || !inactive.load()) return;
  anew.store(true);
  inactive.store(false);
  pw_stream_set_active(stream, true);
  engine->figures().stream_starts.add();
  engine->figures().running.set(1);
}

void PipewireOutput::Impl::deactivate() {
  if (!idle_asked.exchange(false) || inactive.load()) return;
  pw_stream_set_active(stream, false);
  inactive.store(true);
  engine->figures().idle_stops.add();
  engine->figures().running.set(0);
  // A request that came while the stream was stopping must not wait for the next one.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (engine->has_requests_waiting()) activate();
}

void PipewireOutput::Impl::process() {
  if (!data_thread_known.load(std::memory_order_relaxed)) {
    data_thread = static_cast<unsigned long>(pthread_self());
    data_thread_known.store(true, std::memory_order_release);
  }
  pw_buffer* b = pw_stream_dequeue_buffer(stream);
  if (!b) {
    engine->figures().buffers_missing.add();
    return;
  }
  spa_data& d = b->buffer->datas[0];
  auto* out = static_cast<float*>(d.data);
  if (!out) {
    pw_stream_queue_buffer(stream, b);
    return;
  }
  const std::uint64_t capacity = d.maxsize / sizeof(float);
  const std::uint64_t frames = b->requested ? std::min<std::uint64_t>(b->requested, capacity) : capacity;
  LiveFigures& f = engine->figures();
  f.wakes.add();

  pw_time time{};
  pw_stream_get_time_n(stream, &time, sizeof time);
  const std::int64_t now = monotonic_ns();
  // The next sample is heard the graph's delay after the cycle began, behind what is still queued.
  double heard = static_cast<double>(time.now);
  const double tick_ns = time.rate.denom > 0 ? 1e9 * time.rate.num / time.rate.denom : 1e9 / rate;
  heard += static_cast<double>(time.delay) * tick_ns;
  heard += static_cast<double>(time.queued / sizeof(float) + time.buffered) * 1e9 / rate;
  const bool starts_anew = anew.exchange(false);
  if (starts_anew) {
    have_ticks = false;
    graph_time.stopped();
  }
  // On the graph's position across a change of quantum, so that the change moves no voice.
  heard = graph_time.heard(time.ticks, frames, heard, tick_ns);
  f.graph_offset_ns.set(std::llround(graph_time.offset_ns()));
  // A cycle that passed us by: the graph ran dry of this stream.
  if (have_ticks && time.ticks > last_ticks + block && time.rate.denom == static_cast<std::uint32_t>(rate))
    f.underruns.add();
  if (frames != block) {
    if (block != 0) f.quantum_changes.add();
    block = frames;
    f.period_frames.set(static_cast<std::int64_t>(frames));
  }
  engine->follow_block(frames, static_cast<std::int64_t>(heard) - time.now);
  last_ticks = time.ticks;
  have_ticks = true;
  f.cycle_ahead_max_ns.raise_to(static_cast<std::int64_t>(heard) - time.now);

  // The MIDI goes out only while a port listens: unheard, a note on is never sent, nor its note off.
  const bool listened = midi && midi->listened();
  engine->process(out, frames, now, DeviceTime::cycle(static_cast<std::int64_t>(heard), starts_anew),
                  listened ? &audio_midi : nullptr);
  if (midi) {
    if (!listened) audio_midi.clear();
    held_midi(audio_midi);
    // The block's first frame leaves the audio port behind what the stream still holds.
    const auto ahead = static_cast<std::uint32_t>(time.queued / sizeof(float) + time.buffered);
    if (listened && audio_midi.size() > 0)
      f.midi_dropped.add(static_cast<std::int64_t>(midi_cycles.put(time.now, ahead, audio_midi)));
  }
  f.frames_written.add(static_cast<std::int64_t>(frames));
  d.chunk->offset = 0;
  d.chunk->stride = sizeof(float);
  d.chunk->size = static_cast<std::uint32_t>(frames * sizeof(float));
  pw_stream_queue_buffer(stream, b);

  if (engine->idle() && !idle_asked.exchange(true)) pw_loop_signal_event(pw_thread_loop_get_loop(loop), idle_event);
}

void PipewireOutput::Impl::held_midi(MidiBlock& messages) {
  if (hold->end_notes_now())
    engine->end_notes(messages, 0);
  else if (MidiHoldWatch::held())
    messages.clear();
}

void PipewireOutput::Impl::midi_cycle(const PipewireMidiPort::Cycle& cycle, MidiBlock& out) {
  if (!ports.audio) return midi_alone(cycle, out);
  std::size_t late = 0;
  midi_cycles.take(cycle.nsec, cycle.frames, cycle.first, out, late);
  if (late) midi_late.fetch_add(static_cast<std::int64_t>(late), std::memory_order_relaxed);
}

void PipewireOutput::Impl::midi_alone(const PipewireMidiPort::Cycle& cycle, MidiBlock& out) {
  out.clear();
  if (!data_thread_known.load(std::memory_order_relaxed)) {
    data_thread = static_cast<unsigned long>(pthread_self());
    data_thread_known.store(true, std::memory_order_release);
  }
  LiveFigures& f = engine->figures();
  f.wakes.add();
  if (cycle.rate != static_cast<std::uint32_t>(rate)) {
    // Frames at another rate would move every note: the output opens anew at the graph's.
    if (!rate_told.exchange(true)) pw_loop_signal_event(pw_thread_loop_get_loop(loop), rate_event);
    return;
  }
  const std::int64_t now = monotonic_ns();
  const double tick_ns = 1e9 / rate;
  if (cycle.first) graph_time.stopped();
  // The cycle's first frame leaves the port as the cycle begins.
  const double heard = graph_time.heard(cycle.position, cycle.frames, static_cast<double>(cycle.nsec), tick_ns);
  f.graph_offset_ns.set(std::llround(graph_time.offset_ns()));
  if (cycle.frames != block) {
    if (block != 0) f.quantum_changes.add();
    block = cycle.frames;
    f.period_frames.set(cycle.frames);
  }
  f.running.set(1);
  engine->follow_block(cycle.frames, static_cast<std::int64_t>(heard) - cycle.nsec);
  for (std::uint32_t done = 0; done < cycle.frames;) {
    const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(cycle.frames - done, scratch.size()));
    engine->process(scratch.data(), frames, now,
                    DeviceTime::cycle(static_cast<std::int64_t>(heard + done * tick_ns), cycle.first && done == 0),
                    &audio_midi);
    for (const MidiEvent& e : audio_midi) {
      MidiEvent shifted = e;
      shifted.frame += done;
      if (!out.push(shifted)) f.midi_dropped.add();
    }
    done += frames;
  }
  held_midi(out);
}

PipewireOutput::PipewireOutput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // The server may have gone between the connection and now.
  impl_->owner.store(this);
  if (impl_->gone.load()) went_away();
}

PipewireOutput::~PipewireOutput() {
  // Destroying the stream disconnects it, which is no server going away.
  impl_->owner.store(nullptr);
}

bool PipewireOutput::daemon_answers() {
  init_pipewire();
  pw_main_loop* main = pw_main_loop_new(nullptr);
  if (!main) return false;
  pw_context* context = pw_context_new(pw_main_loop_get_loop(main), nullptr, 0);
  pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
  const bool answers = core != nullptr;
  if (core) pw_core_disconnect(core);
  if (context) pw_context_destroy(context);
  pw_main_loop_destroy(main);
  return answers;
}

Opened<PipewireOutput> PipewireOutput::open(const OutputPorts& ports) {
  init_pipewire();
  auto impl = std::make_unique<Impl>();
  impl->ports = ports;
  if (!ports.audio) impl->ports.midi = true;
  std::string why;
  if (!impl->connect(why)) return {nullptr, why};
  return {std::unique_ptr<PipewireOutput>(new PipewireOutput(std::move(impl))), {}};
}

void PipewireOutput::submit(const ToneRequest& request) {
  Impl& a = *impl_;
  a.engine->submit(request);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // Once per stop: a noise run's hundreds of requests make one wakeup of the loop.
  if (a.inactive.load(std::memory_order_relaxed) && !a.gone.load(std::memory_order_relaxed) &&
      !a.wake_asked.exchange(true))
    pw_loop_signal_event(pw_thread_loop_get_loop(a.loop), a.activate_event);
}

void PipewireOutput::settle(std::int64_t until_ns) { impl_->engine->settle(until_ns); }

LiveStats PipewireOutput::stats() const {
  LiveStats s = impl_->engine->figures().snapshot();
  s.output = "pipewire";
  s.device = !impl_->ports.audio ? "MIDI port tambix-midi:midi_out"
             : impl_->midi       ? "stream tambix, MIDI port tambix-midi:midi_out"
                                 : "stream tambix";
  s.midi_late += impl_->midi_late.load(std::memory_order_relaxed);
  if (impl_->midi) s.midi_dropped += static_cast<std::int64_t>(impl_->midi->overflows());
  if (impl_->data_thread_known.load(std::memory_order_acquire)) {
    s.audio_thread_cpu_ns = thread_cpu_ns(impl_->data_thread);
    s.audio_thread_realtime = thread_is_realtime(impl_->data_thread) ? 1 : 0;
  }
  return s;
}

std::string PipewireOutput::note() const {
  if (!impl_->gone.load()) return {};
  return std::string("the PipeWire server went away (") + impl_->gone_reason + ")";
}

}  // namespace platform
