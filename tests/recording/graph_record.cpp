// Records what a sound server's graph plays to a mono WAV file, each cycle placed at the graph's
// own position (PipeWire's ticks, JACK's frame time), not after the cycle before. A cycle the
// recorder itself misses in a stall is silence in its place, and everything after it keeps its
// time; a recorder that appends what it gets (pw-record, jack_capture) moves the rest of its file
// a cycle early, which reads as a player gone early for good.
//
//   graph_record pipewire SINK OUT.wav [--midi]         # the sink's monitor
//   graph_record pipewire-stream NODE OUT.wav [--midi]  # what the playback stream NODE (its
//                                                       # node.name) plays
//   graph_record jack PORT OUT.wav [MIDI_PORT]  # whatever is connected to PORT (a playback port),
//                                               # or PORT itself (an output); and the MIDI of
//                                               # MIDI_PORT (an output) in the same cycles
//
// A stream is recorded from its own output, linked beside its link to the sink, so that two
// players on one graph are recorded apart; it must be in the graph before the recorder starts.
//
// Records until SIGINT or SIGTERM. On stderr, as the graph changes its block: "graph_record: cycles
// of N frames from frame F" (F counted in the file); at the end, the cycles missed and their frames.
// OUT.wav.clock gets a line "F NS" for each cycle: its first frame in the file and when the graph's
// own clock has it heard (PipeWire: the cycle's time and delay; JACK: the next cycle's start, when
// this one's buffer goes out), on the monotonic clock. The log's first line says which frame of the
// graph (JACK's frame time) the file's first frame is. With MIDI_PORT, OUT.wav.midi gets a line
// "F B1 B2 ..." (bytes in hex) for each message, at its frame F in the file.
//
// With --midi (PipeWire), a MIDI input node graph_record-midi (port input) records beside the
// audio what is linked to it, into OUT.wav.midi as above, each message placed by the cycle it came
// in with the audio. A message of a cycle the audio did not record is counted, and the recorder
// exits 1.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <sndfile.h>
#include <spa/control/control.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/iter.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/spsc_queue.h"
#include "platform/machine/monotonic.h"

namespace {

constexpr unsigned RATE = 48000;
// A longer cycle goes in as several blocks.
constexpr std::uint32_t BLOCK_FRAMES = 2048;
// 11 s of 256-frame cycles waiting for the writer, more of longer ones.
constexpr std::size_t QUEUE_BLOCKS = 2048;
constexpr int WRITE_EVERY_MS = 50;

// A MIDI message as the recorder's MIDI node took it: its cycle and its frame in it.
struct MidiTaken {
  std::int64_t cycle_ns = 0;
  std::uint32_t offset = 0;
  std::uint8_t size = 0;
  std::uint8_t bytes[3] = {};
};

struct Block {
  std::uint64_t position = 0;  // the graph's, of the first frame
  std::int64_t taken_ns = 0;   // when the recorder's cycle ran, on the monotonic clock
  std::uint32_t frames = 0;
  std::uint32_t cycle_frames = 0;  // of the whole cycle it came in
  std::int64_t clock_ns = 0;       // when the graph's clock has that cycle's first frame heard
  std::int64_t cycle_ns = 0;       // the graph's time of the cycle (PipeWire), as its MIDI has it
  bool cycle_start = false;
  float samples[BLOCK_FRAMES];
};

struct Midi {
  std::uint64_t position = 0;  // the graph's frame
  std::uint8_t size = 0;
  std::uint8_t bytes[3] = {};
};

// The cycles, from the server's thread to a file written on the main thread at their positions.
class Timeline {
 public:
  Timeline(SNDFILE* out, std::FILE* clock) : out_(out), clock_(clock) {}
  void record_midi(std::FILE* midi) { midi_out_ = midi; }

  // Server's thread, after the cycle's audio: a MIDI message of up to three bytes (longer ones are
  // cut, as no MIDI this records has them).
  void add_midi(std::uint64_t position, const std::uint8_t* bytes, std::size_t size) {
    Midi m;
    m.position = position;
    m.size = static_cast<std::uint8_t>(std::min<std::size_t>(size, 3));
    std::copy(bytes, bytes + m.size, m.bytes);
    if (!midi_->try_push(m)) overflows_.fetch_add(1, std::memory_order_relaxed);
  }

  // Server's thread: never blocks; a block that finds the queue full is counted.
  void add(std::uint64_t position, const float* samples, std::uint32_t frames, std::int64_t clock_ns,
           std::int64_t cycle_ns = 0) {
    Block block;
    block.cycle_ns = cycle_ns;
    block.taken_ns = platform::monotonic_ns();
    block.cycle_frames = frames;
    block.clock_ns = clock_ns;
    for (std::uint32_t done = 0; done < frames; done += block.frames) {
      block.position = position + done;
      block.frames = std::min(BLOCK_FRAMES, frames - done);
      block.cycle_start = done == 0;
      std::copy(samples + done, samples + done + block.frames, block.samples);
      if (!queue_->try_push(block)) overflows_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void wrong_rate() { wrong_rate_.store(true, std::memory_order_relaxed); }
  // Server's thread: a MIDI message as PipeWire's MIDI node took it, placed by its cycle.
  void add_midi(const MidiTaken& m) {
    if (!midi_queue_->try_push(m)) overflows_.fetch_add(1, std::memory_order_relaxed);
  }

  // Main thread: each block at its place in the file, silence where cycles went by unrecorded.
  void write_waiting() {
    while (const Block* block = queue_->front()) {
      if (!started_) {
        started_ = true;
        base_ = block->position;
        first_taken_ns_ = block->taken_ns;
        std::fprintf(stderr, "graph_record: frame 0 is the graph's frame %llu\n", static_cast<unsigned long long>(base_));
      }
      last_position_ = block->position;
      last_taken_ns_ = block->taken_ns;
      const std::uint64_t at = block->position - base_;
      if (block->cycle_frames != cycle_frames_) {
        cycle_frames_ = block->cycle_frames;
        std::fprintf(stderr, "graph_record: cycles of %u frames from frame %llu\n", cycle_frames_,
                     static_cast<unsigned long long>(at));
      }
      std::uint32_t skip = 0;
      if (block->position < base_ || at + block->frames <= written_) {
        skip = block->frames;
      } else if (at < written_) {
        skip = static_cast<std::uint32_t>(written_ - at);
      } else if (at > written_) {
        ++missed_cycles_;
        missed_frames_ += at - written_;
        while (written_ < at) write(silence_.data(), static_cast<std::uint32_t>(std::min<std::uint64_t>(BLOCK_FRAMES, at - written_)));
      }
      overlapped_frames_ += skip;
      if (block->cycle_start && skip == 0)
        std::fprintf(clock_, "%llu %lld\n", static_cast<unsigned long long>(written_), static_cast<long long>(block->clock_ns));
      if (block->cycle_start && midi_out_) {
        cycles_[block->cycle_ns] = at;
        if (first_cycle_ns_ == 0) first_cycle_ns_ = block->cycle_ns;
      }
      if (skip < block->frames) write(block->samples + skip, block->frames - skip);
      queue_->pop();
    }
    // A message comes after its cycle's audio: the file's first frame is known by then.
    while (const Midi* m = midi_->front()) {
      if (!started_) break;
      if (midi_out_ && m->position >= base_) {
        std::fprintf(midi_out_, "%llu", static_cast<unsigned long long>(m->position - base_));
        for (std::uint8_t i = 0; i < m->size; ++i) std::fprintf(midi_out_, " %02x", m->bytes[i]);
        std::fprintf(midi_out_, "\n");
      }
      midi_->pop();
    }
    if (midi_out_) write_midi(false);
  }

  // Main thread: each MIDI message at its cycle's frame in the file, once that cycle is written.
  void write_midi(bool last) {
    MidiTaken m;
    while (midi_queue_->try_pop(m)) midi_waiting_.push_back(m);
    while (!midi_waiting_.empty()) {
      const MidiTaken& w = midi_waiting_.front();
      const auto cycle = cycles_.find(w.cycle_ns);
      if (cycle == cycles_.end()) {
        if (first_cycle_ns_ != 0 && w.cycle_ns < first_cycle_ns_) {
          ++midi_before_;
        } else if (last || (!cycles_.empty() && w.cycle_ns < cycles_.rbegin()->first)) {
          ++midi_unplaced_;
        } else {
          break;  // its cycle's audio is still on its way
        }
      } else {
        std::fprintf(midi_out_, "%llu", static_cast<unsigned long long>(cycle->second + w.offset));
        for (std::uint8_t i = 0; i < w.size; ++i) std::fprintf(midi_out_, " %02x", w.bytes[i]);
        std::fprintf(midi_out_, "\n");
        ++midi_written_;
      }
      midi_waiting_.pop_front();
    }
  }

  // Main thread, at the end: what was recorded, and 1 if any of it was lost on the way.
  int report() {
    write_waiting();
    sf_close(out_);
    std::fclose(clock_);
    int midi_status = 0;
    if (midi_out_) {
      write_midi(true);
      std::fclose(midi_out_);
      std::fprintf(stderr, "graph_record: %llu MIDI messages, %llu before the recording, %llu in cycles not recorded\n",
                   static_cast<unsigned long long>(midi_written_), static_cast<unsigned long long>(midi_before_),
                   static_cast<unsigned long long>(midi_unplaced_));
      if (midi_unplaced_) midi_status = 1;
    }
    std::fprintf(stderr, "graph_record: %llu frames, %llu cycles missed (%llu frames of silence put in their place)\n",
                 static_cast<unsigned long long>(written_), static_cast<unsigned long long>(missed_cycles_),
                 static_cast<unsigned long long>(missed_frames_));
    // A graph that skips the cycles a stall took (JACK's dummy backend) loses their time; one that
    // runs them at once after (PipeWire's) keeps it.
    if (started_) {
      const double clock_ms = static_cast<double>(last_taken_ns_ - first_taken_ns_) / 1e6;
      const double frames_ms = static_cast<double>(last_position_ - base_) * 1e3 / RATE;
      std::fprintf(stderr, "graph_record: the graph's frames %.1f ms behind the clock from the first cycle to the last\n",
                   clock_ms - frames_ms);
    }
    if (overlapped_frames_)
      std::fprintf(stderr, "graph_record: %llu frames came twice\n", static_cast<unsigned long long>(overlapped_frames_));
    int status = midi_status;
    if (overflows_.load()) {
      std::fprintf(stderr, "graph_record: %llu blocks lost (the writer fell behind)\n",
                   static_cast<unsigned long long>(overflows_.load()));
      status = 1;
    }
    if (wrong_rate_.load()) {
      std::fprintf(stderr, "graph_record: the graph ran at another rate than %u\n", RATE);
      status = 1;
    }
    return status;
  }

 private:
  void write(const float* samples, std::uint32_t frames) {
    sf_writef_float(out_, samples, frames);
    written_ += frames;
  }

  SNDFILE* out_;
  std::FILE* clock_;
  std::unique_ptr<platform::SpscQueue<Block, QUEUE_BLOCKS>> queue_ = std::make_unique<platform::SpscQueue<Block, QUEUE_BLOCKS>>();
  std::unique_ptr<platform::SpscQueue<Midi, QUEUE_BLOCKS * 4>> midi_ = std::make_unique<platform::SpscQueue<Midi, QUEUE_BLOCKS * 4>>();
  std::FILE* midi_out_ = nullptr;
  std::atomic<std::uint64_t> overflows_{0};
  std::atomic<bool> wrong_rate_{false};
  bool started_ = false;
  std::int64_t first_taken_ns_ = 0;
  std::uint64_t last_position_ = 0;
  std::int64_t last_taken_ns_ = 0;
  std::uint64_t base_ = 0;     // the position of the first frame recorded
  std::uint64_t written_ = 0;  // frames in the file
  std::uint64_t missed_cycles_ = 0, missed_frames_ = 0, overlapped_frames_ = 0;
  std::uint32_t cycle_frames_ = 0;
  std::vector<float> silence_ = std::vector<float>(BLOCK_FRAMES, 0.0f);
  std::unique_ptr<platform::SpscQueue<MidiTaken, 4096>> midi_queue_ = std::make_unique<platform::SpscQueue<MidiTaken, 4096>>();
  std::map<std::int64_t, std::uint64_t> cycles_;  // each cycle's time, and its first frame in the file
  std::int64_t first_cycle_ns_ = 0;
  std::deque<MidiTaken> midi_waiting_;
  std::uint64_t midi_written_ = 0, midi_before_ = 0, midi_unplaced_ = 0;
};

// PipeWire: a capture stream of the sink's monitor; the main loop writes.
struct PipewireRecorder {
  Timeline* timeline = nullptr;
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
};

void on_pw_process(void* data) {
  auto* r = static_cast<PipewireRecorder*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(r->stream);
  if (!b) return;
  const spa_data& d = b->buffer->datas[0];
  pw_time time{};
  pw_stream_get_time_n(r->stream, &time, sizeof time);
  if (time.rate.denom != RATE) r->timeline->wrong_rate();
  if (d.data && d.chunk && d.chunk->offset <= d.maxsize) {
    const auto* in = static_cast<const float*>(SPA_PTROFF(d.data, d.chunk->offset, void));
    const double tick_ns = time.rate.denom ? 1e9 * time.rate.num / time.rate.denom : 0;
    r->timeline->add(time.ticks, in, std::min(d.chunk->size, d.maxsize - d.chunk->offset) / sizeof(float),
                     time.now + static_cast<std::int64_t>(static_cast<double>(time.delay) * tick_ns), time.now);
  }
  pw_stream_queue_buffer(r->stream, b);
}

// The MIDI node's cycle: every MIDI control of its input's sequence.
struct MidiRecorder {
  Timeline* timeline = nullptr;
  void* port = nullptr;
};

void on_midi_process(void* data, spa_io_position* position) {
  auto* r = static_cast<MidiRecorder*>(data);
  pw_buffer* b = pw_filter_dequeue_buffer(r->port);
  if (!b) return;
  const spa_data& d = b->buffer->datas[0];
  if (d.data && d.chunk && d.chunk->offset <= d.maxsize) {
    const spa_pod* pod = static_cast<const spa_pod*>(spa_pod_from_data(d.data, d.maxsize, d.chunk->offset, d.chunk->size));
    if (pod && spa_pod_is_sequence(pod)) {
      const auto* seq = reinterpret_cast<const spa_pod_sequence*>(pod);
      spa_pod_control* c;
      SPA_POD_SEQUENCE_FOREACH(seq, c) {
        if (c->type != SPA_CONTROL_Midi) continue;
        MidiTaken m;
        m.cycle_ns = static_cast<std::int64_t>(position->clock.nsec);
        m.offset = c->offset;
        m.size = static_cast<std::uint8_t>(std::min<std::uint32_t>(SPA_POD_BODY_SIZE(&c->value), 3));
        std::memcpy(m.bytes, SPA_POD_BODY(&c->value), m.size);
        r->timeline->add_midi(m);
      }
    }
  }
  pw_filter_queue_buffer(r->port, b);
}

void on_pw_state(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* error) {
  if (state != PW_STREAM_STATE_ERROR) return;
  std::fprintf(stderr, "graph_record: the stream failed: %s\n", error ? error : "?");
  pw_main_loop_quit(static_cast<PipewireRecorder*>(data)->loop);
}

void on_pw_timer(void* data, std::uint64_t /*expirations*/) { static_cast<PipewireRecorder*>(data)->timeline->write_waiting(); }

void on_pw_quit(void* data, int /*signal*/) { pw_main_loop_quit(static_cast<PipewireRecorder*>(data)->loop); }

int record_pipewire(const char* target, bool stream, bool midi, Timeline& timeline) {
  pw_init(nullptr, nullptr);
  PipewireRecorder r;
  r.timeline = &timeline;
  r.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(r.loop);
  pw_loop_add_signal(loop, SIGINT, on_pw_quit, &r);
  pw_loop_add_signal(loop, SIGTERM, on_pw_quit, &r);
  spa_source* timer = pw_loop_add_timer(loop, on_pw_timer, &r);
  timespec every{0, WRITE_EVERY_MS * 1'000'000L};
  pw_loop_update_timer(loop, timer, &every, &every, false);

  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = on_pw_state;
    e.process = on_pw_process;
    return e;
  }();
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_ROLE, "Music", PW_KEY_TARGET_OBJECT, target, nullptr);
  // A sink is recorded from its monitor; a playback stream, an output itself, from its output.
  if (!stream) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
  // The MIDI node in the audio's cycles, whatever it is linked to.
  if (midi) pw_properties_set(props, PW_KEY_NODE_GROUP, "graph_record");
  r.stream = pw_stream_new_simple(loop, "graph_record", props, &events, &r);
  std::uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  spa_audio_info_raw raw{};
  raw.format = SPA_AUDIO_FORMAT_F32;
  raw.rate = RATE;
  raw.channels = 1;
  raw.position[0] = SPA_AUDIO_CHANNEL_MONO;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &raw)};
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
  if (!r.stream || pw_stream_connect(r.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
    std::fprintf(stderr, "graph_record: no stream from %s\n", target);
    return 1;
  }
  MidiRecorder m;
  m.timeline = &timeline;
  pw_filter* filter = nullptr;
  static const pw_filter_events midi_events = [] {
    pw_filter_events e{};
    e.version = PW_VERSION_FILTER_EVENTS;
    e.process = on_midi_process;
    return e;
  }();
  if (midi) {
    filter = pw_filter_new_simple(loop, "graph_record-midi",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                    PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_GROUP, "graph_record", nullptr),
                                  &midi_events, &m);
    m.port = filter ? pw_filter_add_port(filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                         pw_properties_new(PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME, "input", nullptr),
                                         nullptr, 0)
                    : nullptr;
    if (!m.port || pw_filter_connect(filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) {
      std::fprintf(stderr, "graph_record: no MIDI input\n");
      return 1;
    }
  }
  pw_main_loop_run(r.loop);
  if (filter) pw_filter_destroy(filter);
  pw_stream_destroy(r.stream);
  pw_main_loop_destroy(r.loop);
  pw_deinit();
  return 0;
}

// JACK: an input port connected to whatever feeds PORT, followed as that changes; the main thread
// writes and follows.
volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

struct JackRecorder {
  Timeline* timeline = nullptr;
  jack_client_t* client = nullptr;
  jack_port_t* in = nullptr;
  jack_port_t* midi_in = nullptr;  // or nullptr
  std::uint64_t position = 0;  // the frame time, without its 32-bit wrap
  jack_nframes_t last = 0;
  bool started = false;
  std::int64_t clock_offset_ns = 0;  // from JACK's clock to the monotonic one
};

int on_jack_process(jack_nframes_t frames, void* data) {
  auto* r = static_cast<JackRecorder*>(data);
  const jack_nframes_t now = jack_last_frame_time(r->client);
  r->position = r->started ? r->position + static_cast<jack_nframes_t>(now - r->last) : now;
  r->last = now;
  r->started = true;
  jack_nframes_t current_frames = 0;
  jack_time_t current_usecs = 0, next_usecs = 0;
  float period_usecs = 0;
  jack_get_cycle_times(r->client, &current_frames, &current_usecs, &next_usecs, &period_usecs);
  r->timeline->add(r->position, static_cast<const float*>(jack_port_get_buffer(r->in, frames)), frames,
                   static_cast<std::int64_t>(next_usecs) * 1000 + r->clock_offset_ns);
  if (r->midi_in) {
    void* buffer = jack_port_get_buffer(r->midi_in, frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event{};
      if (jack_midi_event_get(&event, buffer, i) == 0)
        r->timeline->add_midi(r->position + event.time, event.buffer, event.size);
    }
  }
  return 0;
}

// Connects the recorder to every port that feeds `target` and is not yet connected to it; to
// `target` itself when that is an output.
void follow(JackRecorder& r, jack_port_t* target) {
  if (jack_port_flags(target) & JackPortIsOutput) {
    if (!jack_port_connected_to(r.in, jack_port_name(target))) jack_connect(r.client, jack_port_name(target), jack_port_name(r.in));
    return;
  }
  const char** sources = jack_port_get_all_connections(r.client, target);
  if (!sources) return;
  for (const char** s = sources; *s; ++s)
    if (!jack_port_connected_to(r.in, *s)) jack_connect(r.client, *s, jack_port_name(r.in));
  jack_free(sources);
}

int record_jack(const char* port, const char* midi_port, Timeline& timeline) {
  JackRecorder r;
  r.timeline = &timeline;
  jack_status_t status{};
  r.client = jack_client_open("graph_record", JackNoStartServer, &status);
  if (!r.client) {
    std::fprintf(stderr, "graph_record: no JACK server\n");
    return 1;
  }
  if (jack_get_sample_rate(r.client) != RATE) timeline.wrong_rate();
  // JACK's clock need not be the monotonic one (as the JACK output measures it too).
  r.clock_offset_ns = platform::monotonic_ns() - static_cast<std::int64_t>(jack_get_time()) * 1000;
  r.in = jack_port_register(r.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  jack_port_t* target = jack_port_by_name(r.client, port);
  if (!r.in || !target) {
    std::fprintf(stderr, "graph_record: no JACK port %s\n", port);
    jack_client_close(r.client);
    return 1;
  }
  if (midi_port) {
    r.midi_in = jack_port_register(r.client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!r.midi_in || !jack_port_by_name(r.client, midi_port)) {
      std::fprintf(stderr, "graph_record: no JACK MIDI port %s\n", midi_port);
      jack_client_close(r.client);
      return 1;
    }
  }
  jack_set_process_callback(r.client, on_jack_process, &r);
  if (jack_activate(r.client) != 0) {
    std::fprintf(stderr, "graph_record: the JACK client did not start\n");
    jack_client_close(r.client);
    return 1;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  const timespec every{0, WRITE_EVERY_MS * 1'000'000L};
  if (midi_port) jack_connect(r.client, midi_port, jack_port_name(r.midi_in));
  while (!stop) {
    follow(r, target);
    timeline.write_waiting();
    nanosleep(&every, nullptr);
  }
  jack_deactivate(r.client);
  jack_client_close(r.client);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool midi = argc == 5 && std::strcmp(argv[4], "--midi") == 0;
  const std::string kind = argc == 4 || argc == 5 ? argv[1] : "";
  if ((kind != "pipewire" && kind != "pipewire-stream" && kind != "jack") || (argc == 5 && (kind == "jack") == midi)) {
    std::fprintf(stderr,
                 "usage: graph_record pipewire SINK OUT.wav [--midi] | graph_record pipewire-stream NODE OUT.wav [--midi] | "
                 "graph_record jack PORT OUT.wav [MIDI_PORT]\n");
    return 2;
  }
  SF_INFO info{};
  info.samplerate = RATE;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(argv[3], SFM_WRITE, &info);
  if (!out) {
    std::fprintf(stderr, "graph_record: cannot write %s: %s\n", argv[3], sf_strerror(nullptr));
    return 1;
  }
  std::FILE* clock = std::fopen((std::string(argv[3]) + ".clock").c_str(), "w");
  if (!clock) {
    std::fprintf(stderr, "graph_record: cannot write %s.clock\n", argv[3]);
    return 1;
  }
  Timeline timeline(out, clock);
  const char* midi_port = argc == 5 && !midi ? argv[4] : nullptr;
  if (midi_port || midi) {
    std::FILE* midi_out = std::fopen((std::string(argv[3]) + ".midi").c_str(), "w");
    if (!midi_out) {
      std::fprintf(stderr, "graph_record: cannot write %s.midi\n", argv[3]);
      return 1;
    }
    timeline.record_midi(midi_out);
  }
  const int failed = kind == "jack" ? record_jack(argv[2], midi_port, timeline)
                                    : record_pipewire(argv[2], kind == "pipewire-stream", midi, timeline);
  const int lost = timeline.report();
  return failed ? failed : lost;
}
