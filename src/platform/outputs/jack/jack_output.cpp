// The JACK output: the process callback renders on the server's thread; with nothing to play it
// returns silence without waking the engine.
#include "platform/outputs/jack/jack_output.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/live_engine.h"
#include "platform/engine/midi_block.h"
#include "platform/outputs/audio_thread.h"
#include "platform/outputs/jack/jack_cycle_clock.h"
#include "platform/outputs/midi_hold.h"

namespace platform {
namespace {

constexpr const char* CLIENT_NAME = "tambix";
constexpr const char* PORT_NAME = "out";
constexpr const char* MIDI_PORT_NAME = "midi_out";
// The first physical playback ports: left and right, where a server has them.
constexpr int PORTS_TO_CONNECT = 2;
// The audio a MIDI-only client renders and throws away: the most frames a JACK cycle takes.
constexpr std::size_t SCRATCH_FRAMES = 8192;
// How long closing waits for a cycle to carry the last note offs.
constexpr std::int64_t CLOSING_WAIT_NS = 200'000'000;

void quiet(const char* /*message*/) {}

// The ports tambix:out was last connected to, kept from one client to the next: a client opened after
// its server went away connects them again. Empty: the first physical ports. The same for
// tambix:midi_out.
struct Connections {
  std::mutex mutex;
  std::vector<std::string> ports;
};
Connections& connections() {
  static Connections kept;
  return kept;
}
Connections& midi_connections() {
  static Connections kept;
  return kept;
}

void sleep_ns(long ns) {
  const timespec step{0, ns};
  nanosleep(&step, nullptr);
}

void silence_jack() {
  static std::once_flag once;
  // The library prints on stderr, which is the terminal.
  std::call_once(once, [] {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
  });
}

}  // namespace

struct JackOutput::Impl {
  ~Impl() {
    if (client) {
      if (active) {
        end_midi();
        jack_deactivate(client);
      }
      jack_client_close(client);
    }
  }

  int process(jack_nframes_t frames);
  // The engine's MIDI of this cycle, and the note offs of a hold or a close, into the MIDI port.
  void write_midi(jack_nframes_t frames, bool engine_ran);
  // Closing: a last cycle sends the note offs still due and All Notes Off.
  void end_midi();
  void connect_ports();
  void connect_midi();
  // JACK's notification thread: a port's connections changed.
  void remember_connections(jack_port_t* which, Connections& kept);

  jack_client_t* client = nullptr;
  jack_port_t* port = nullptr;       // audio, or nullptr for MIDI alone
  jack_port_t* midi_port = nullptr;  // or nullptr without MIDI
  std::string midi_connect;          // TAMBIX_MIDI_CONNECT
  std::vector<float> scratch;        // MIDI alone: the engine's audio, discarded
  MidiBlock midi;
  std::unique_ptr<MidiHoldWatch> hold;
  std::atomic<int> closing{0};  // 1: asked to end the notes, 2: they have gone out
  bool active = false;
  int rate = 0;
  std::unique_ptr<LiveEngine> engine;
  // The offset from the server's clock (microseconds) to CLOCK_MONOTONIC, measured at open.
  std::int64_t clock_offset_ns = 0;
  JackCycleClock cycle_clock{0};

  // Process thread.
  bool idle = true;  // silent with nothing waiting: the engine is not run
  jack_nframes_t block = 0;
  unsigned long process_thread = 0;
  std::atomic<bool> process_thread_known{false};

  std::atomic<bool> gone{false};
  std::atomic<bool> rate_changed{false};
  char gone_reason[200] = {};
  std::atomic<JackOutput*> owner{nullptr};  // told when the server goes, once it is made
  std::string unconnected;  // why the port plays to nobody, or empty
};

void JackOutput::Impl::write_midi(jack_nframes_t frames, bool engine_ran) {
  void* buffer = jack_port_get_buffer(midi_port, frames);
  jack_midi_clear_buffer(buffer);
  // While held nothing goes out but the note offs of the hold itself.
  if (!engine_ran || MidiHoldWatch::held()) midi.clear();
  const bool ending = closing.load(std::memory_order_acquire) == 1;
  if (hold->end_notes_now() || ending) engine->end_notes(midi, 0);
  for (const MidiEvent& e : midi) {
    const jack_nframes_t at = e.frame < frames ? e.frame : frames - 1;
    if (jack_midi_event_write(buffer, at, e.bytes, e.size) != 0) engine->figures().midi_dropped.add();
  }
  midi.clear();
  if (ending) closing.store(2, std::memory_order_release);
}

void JackOutput::Impl::end_midi() {
  if (!midi_port || gone.load()) return;
  closing.store(1, std::memory_order_release);
  for (std::int64_t waited = 0; waited < CLOSING_WAIT_NS && closing.load(std::memory_order_acquire) != 2;
       waited += 1'000'000)
    sleep_ns(1'000'000);
}

int JackOutput::Impl::process(jack_nframes_t frames) {
  // MIDI alone: the audio goes to a scratch buffer, as long as the largest cycle (a larger one
  // plays nothing).
  float* out = port ? static_cast<float*>(jack_port_get_buffer(port, frames)) : scratch.data();
  if (!port && frames > scratch.size()) {
    if (midi_port) write_midi(frames, false);
    return 0;
  }
  if (!process_thread_known.load(std::memory_order_relaxed)) {
    process_thread = static_cast<unsigned long>(pthread_self());
    process_thread_known.store(true, std::memory_order_release);
  }
  bool starts_anew = false;
  if (idle || rate_changed.load(std::memory_order_relaxed)) {
    if (rate_changed.load(std::memory_order_relaxed) || !engine->has_requests()) {
      std::memset(out, 0, frames * sizeof(float));
      if (midi_port) write_midi(frames, false);
      return 0;
    }
    idle = false;
    starts_anew = true;
    engine->figures().stream_starts.add();
    engine->figures().running.set(1);
  }
  LiveFigures& f = engine->figures();
  f.wakes.add();
  jack_nframes_t current_frames = 0;
  jack_time_t current_usecs = 0, next_usecs = 0;
  float period_usecs = 0;
  jack_get_cycle_times(client, &current_frames, &current_usecs, &next_usecs, &period_usecs);
  // The port the voices are heard from: the audio port, or the MIDI port alone.
  jack_latency_range_t latency{};
  jack_port_get_latency_range(port ? port : midi_port, JackPlaybackLatency, &latency);
  const std::int64_t now = monotonic_ns();
  const bool new_block = frames != block;
  if (new_block) cycle_clock.set_period(frames_to_ns(frames, rate));
  // This cycle's buffer goes out when the next cycle begins, behind the ports' own latency.
  const std::int64_t latency_ns = frames_to_ns(latency.min, rate);
  const std::int64_t jack_start = static_cast<std::int64_t>(current_usecs) * 1000 + clock_offset_ns;
  const std::int64_t jack_next = static_cast<std::int64_t>(next_usecs) * 1000 + clock_offset_ns;
  const std::int64_t heard = cycle_clock.next_cycle(jack_start, jack_next, now) + latency_ns;
  if (cycle_clock.following_wakes()) f.cycles_timed_by_wake.add();
  if (new_block) {
    if (block != 0) f.quantum_changes.add();
    block = frames;
    f.period_frames.set(frames);
  }
  // A cycle's buffer goes out when the next begins, behind the port's latency: as at open, and
  // not the callback's own lateness, which is the program's slack to use.
  engine->follow_block(frames, frames_to_ns(frames, rate) + latency_ns);
  f.cycle_ahead_max_ns.raise_to(heard - jack_start);
  engine->process(out, frames, now, DeviceTime::cycle(heard, starts_anew), midi_port ? &midi : nullptr);
  if (midi_port) write_midi(frames, true);
  f.frames_written.add(frames);
  if (engine->idle()) {
    idle = true;
    f.idle_stops.add();
    f.running.set(0);
  }
  return 0;
}

// The ports it was connected to before (those that are there now), else the first physical ones.
void JackOutput::Impl::connect_ports() {
  std::vector<std::string> before;
  {
    const std::lock_guard<std::mutex> lock(connections().mutex);
    before = connections().ports;
  }
  bool connected = false;
  for (const std::string& other : before)
    connected = jack_connect(client, jack_port_name(port), other.c_str()) == 0 || connected;
  if (connected) return;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
  if (!ports || !ports[0]) {
    unconnected = "the JACK server has no playback port: tambix:out is left for you to connect";
  } else {
    for (int i = 0; i < PORTS_TO_CONNECT && ports[i]; ++i) jack_connect(client, jack_port_name(port), ports[i]);
  }
  if (ports) jack_free(ports);
}

// The ports it was connected to before, and those TAMBIX_MIDI_CONNECT names: a port's full name, or
// else a pattern (a regular expression, as jack_lsp takes) of MIDI inputs.
void JackOutput::Impl::connect_midi() {
  std::vector<std::string> before;
  {
    const std::lock_guard<std::mutex> lock(midi_connections().mutex);
    before = midi_connections().ports;
  }
  const char* self = jack_port_name(midi_port);
  for (const std::string& other : before) jack_connect(client, self, other.c_str());
  if (midi_connect.empty()) return;
  if (jack_port_by_name(client, midi_connect.c_str())) {
    jack_connect(client, self, midi_connect.c_str());
    return;
  }
  const char** ports = jack_get_ports(client, midi_connect.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
  if (!ports || !ports[0]) {
    if (unconnected.empty())
      unconnected = "TAMBIX_MIDI_CONNECT='" + midi_connect + "' names no MIDI input of the JACK server: " +
                    CLIENT_NAME + ":" + MIDI_PORT_NAME + " is left for you to connect";
  } else {
    for (const char** other = ports; *other; ++other) jack_connect(client, self, *other);
  }
  if (ports) jack_free(ports);
}

void JackOutput::Impl::remember_connections(jack_port_t* which, Connections& kept) {
  // A server going away takes the connections with it: what it had before is kept.
  if (gone.load()) return;
  std::vector<std::string> now;
  if (const char** names = jack_port_get_connections(which)) {
    for (const char** name = names; *name; ++name) now.emplace_back(*name);
    jack_free(names);
  }
  const std::lock_guard<std::mutex> lock(kept.mutex);
  kept.ports = std::move(now);
}

JackOutput::JackOutput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // The server may have gone between the activation and now.
  impl_->owner.store(this);
  if (impl_->gone.load()) went_away();
}

JackOutput::~JackOutput() { impl_->owner.store(nullptr); }

bool JackOutput::server_runs() {
  silence_jack();
  jack_status_t status{};
  jack_client_t* client = jack_client_open("tambix-probe", JackNoStartServer, &status);
  if (!client) return false;
  jack_client_close(client);
  return true;
}

Opened<JackOutput> JackOutput::open(const OutputPorts& ports) {
  silence_jack();
  auto impl = std::make_unique<Impl>();
  jack_status_t status{};
  impl->client = jack_client_open(CLIENT_NAME, JackNoStartServer, &status);
  if (!impl->client) return {nullptr, "no JACK server runs"};
  Impl* a = impl.get();
  a->rate = static_cast<int>(jack_get_sample_rate(a->client));
  if (ports.audio) {
    a->port = jack_port_register(a->client, PORT_NAME, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!a->port) return {nullptr, "JACK: the output port could not be made"};
  }
  if (ports.midi) {
    a->midi_port = jack_port_register(a->client, MIDI_PORT_NAME, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!a->midi_port) return {nullptr, "JACK: the MIDI port could not be made"};
    a->midi_connect = ports.midi_connect;
    a->hold = std::make_unique<MidiHoldWatch>();
  }
  if (!a->port && !a->midi_port) return {nullptr, "JACK: no port asked for"};
  const jack_nframes_t block = jack_get_buffer_size(a->client);
  if (!a->port) a->scratch.assign(std::max<std::size_t>(SCRATCH_FRAMES, block), 0.0f);
  a->clock_offset_ns = monotonic_ns() - static_cast<std::int64_t>(jack_get_time()) * 1000;
  // The server's clock is CLOCK_MONOTONIC itself on Linux; an offset of a microsecond or so is
  // only the time between the two readings.
  if (a->clock_offset_ns > -1'000'000 && a->clock_offset_ns < 1'000'000) a->clock_offset_ns = 0;
  const std::int64_t lead = cycle_lead_ns(block, a->rate, frames_to_ns(block, a->rate));
  a->engine = std::make_unique<LiveEngine>(a->rate, frames_to_ns(block, a->rate), lead, synth_origin_ns(monotonic_ns()));
  a->engine->figures().float_samples.set(1);
  a->engine->figures().period_frames.set(block);
  a->engine->figures().buffer_frames.set(block);
  a->cycle_clock.set_period(frames_to_ns(block, a->rate));

  jack_set_process_callback(a->client, [](jack_nframes_t frames, void* arg) { return static_cast<Impl*>(arg)->process(frames); }, a);
  jack_set_xrun_callback(a->client, [](void* arg) {
    static_cast<Impl*>(arg)->engine->figures().underruns.add();
    static_cast<Impl*>(arg)->cycle_clock.xrun();
    return 0;
  }, a);
  jack_set_sample_rate_callback(a->client, [](jack_nframes_t rate, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    if (static_cast<int>(rate) != self->rate) self->rate_changed.store(true);
    return 0;
  }, a);
  jack_on_info_shutdown(a->client, [](jack_status_t /*code*/, const char* reason, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    std::snprintf(self->gone_reason, sizeof self->gone_reason, "%s", reason ? reason : "");
    self->gone.store(true);
    if (JackOutput* told = self->owner.load()) told->went_away();
  }, a);
  jack_set_port_connect_callback(a->client, [](jack_port_id_t one, jack_port_id_t other, int /*connect*/, void* arg) {
    auto* self = static_cast<Impl*>(arg);
    const jack_port_t* a_port = jack_port_by_id(self->client, one);
    const jack_port_t* b_port = jack_port_by_id(self->client, other);
    if (self->port && (a_port == self->port || b_port == self->port)) self->remember_connections(self->port, connections());
    if (self->midi_port && (a_port == self->midi_port || b_port == self->midi_port))
      self->remember_connections(self->midi_port, midi_connections());
  }, a);
  if (jack_activate(a->client) != 0) return {nullptr, "JACK: the client could not be activated"};
  a->active = true;
  if (a->port) a->connect_ports();
  if (a->midi_port) a->connect_midi();
  return {std::unique_ptr<JackOutput>(new JackOutput(std::move(impl))), {}};
}

void JackOutput::submit(const ToneRequest& request) { impl_->engine->submit(request); }

void JackOutput::settle(std::int64_t until_ns) { impl_->engine->settle(until_ns); }

LiveStats JackOutput::stats() const {
  LiveStats s = impl_->engine->figures().snapshot();
  s.output = "jack";
  s.device = std::string(CLIENT_NAME) + ":" + (impl_->port ? PORT_NAME : MIDI_PORT_NAME);
  if (impl_->process_thread_known.load(std::memory_order_acquire) && !impl_->gone.load()) {
    s.audio_thread_cpu_ns = thread_cpu_ns(impl_->process_thread);
    s.audio_thread_realtime = thread_is_realtime(impl_->process_thread) ? 1 : 0;
  }
  return s;
}

std::string JackOutput::note() const {
  if (impl_->gone.load())
    return std::string("the JACK server went away (") + impl_->gone_reason + ")";
  if (impl_->rate_changed.load()) return "the JACK server changed its sample rate: Tambix played on silently";
  return impl_->unconnected;
}

}  // namespace platform
