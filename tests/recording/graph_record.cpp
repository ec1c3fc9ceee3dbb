// Records what a PipeWire sink plays (its monitor) to a mono WAV file, each cycle placed at the
// graph's own position (the ticks the cycle reports), not after the cycle before. A cycle the
// recorder itself misses in a stall is silence in its place, and everything after it keeps its
// time; a recorder that appends what it gets (pw-record, jack_capture) moves the rest of its file
// a cycle early, which reads as a player gone early for good.
//
//   graph_record TARGET OUT.wav
//
// Records until SIGINT or SIGTERM. At the end, on stderr: the cycles missed and their frames.
#include <pipewire/pipewire.h>
#include <sndfile.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/audio/engine/spsc_queue.h"

namespace {

constexpr unsigned RATE = 48000;
// A longer cycle goes in as several blocks.
constexpr std::uint32_t BLOCK_FRAMES = 2048;
// 11 s of 256-frame cycles waiting for the writer, more of longer ones.
constexpr std::size_t QUEUE_BLOCKS = 2048;
constexpr int WRITE_EVERY_MS = 50;

struct Block {
  std::uint64_t ticks = 0;
  std::uint32_t frames = 0;
  float samples[BLOCK_FRAMES];
};

struct Recorder {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  SNDFILE* out = nullptr;
  std::unique_ptr<platform::SpscQueue<Block, QUEUE_BLOCKS>> queue = std::make_unique<platform::SpscQueue<Block, QUEUE_BLOCKS>>();
  std::atomic<std::uint64_t> overflows{0};
  std::atomic<bool> wrong_rate{false};

  // Writer (main loop) only.
  bool started = false;
  std::uint64_t base = 0;     // the ticks of the first frame recorded
  std::uint64_t written = 0;  // frames in the file
  std::uint64_t missed_cycles = 0, missed_frames = 0, overlapped_frames = 0;
  std::vector<float> silence = std::vector<float>(BLOCK_FRAMES, 0.0f);

  void process();
  void write_waiting();
};

// Data thread: the cycle's samples and where the graph says they are, for the writer.
void Recorder::process() {
  pw_buffer* b = pw_stream_dequeue_buffer(stream);
  if (!b) return;
  const spa_data& d = b->buffer->datas[0];
  pw_time time{};
  pw_stream_get_time_n(stream, &time, sizeof time);
  if (time.rate.denom != RATE) wrong_rate.store(true, std::memory_order_relaxed);
  if (d.data && d.chunk) {
    const auto* in = static_cast<const float*>(SPA_PTROFF(d.data, d.chunk->offset, void));
    const std::uint32_t frames = std::min(d.chunk->size, d.maxsize - d.chunk->offset) / sizeof(float);
    Block block;
    for (std::uint32_t done = 0; done < frames; done += block.frames) {
      block.ticks = time.ticks + done;
      block.frames = std::min(BLOCK_FRAMES, frames - done);
      std::copy(in + done, in + done + block.frames, block.samples);
      if (!queue->try_push(block)) overflows.fetch_add(1, std::memory_order_relaxed);
    }
  }
  pw_stream_queue_buffer(stream, b);
}

// Main loop: each block at its place in the file, silence where cycles went by unrecorded.
void Recorder::write_waiting() {
  while (const Block* block = queue->front()) {
    if (!started) {
      started = true;
      base = block->ticks;
    }
    std::uint64_t at = block->ticks - base;
    std::uint32_t skip = 0;
    if (block->ticks < base || at + block->frames <= written) {
      overlapped_frames += block->frames;
      skip = block->frames;
    } else if (at < written) {
      skip = static_cast<std::uint32_t>(written - at);
      overlapped_frames += skip;
    } else if (at > written) {
      ++missed_cycles;
      missed_frames += at - written;
      while (written < at) {
        const auto n = static_cast<sf_count_t>(std::min<std::uint64_t>(BLOCK_FRAMES, at - written));
        sf_writef_float(out, silence.data(), n);
        written += static_cast<std::uint64_t>(n);
      }
    }
    if (skip < block->frames) {
      sf_writef_float(out, block->samples + skip, block->frames - skip);
      written += block->frames - skip;
    }
    queue->pop();
  }
}

void on_process(void* data) { static_cast<Recorder*>(data)->process(); }

void on_state_changed(void* data, pw_stream_state /*old*/, pw_stream_state state, const char* error) {
  if (state != PW_STREAM_STATE_ERROR) return;
  std::fprintf(stderr, "graph_record: the stream failed: %s\n", error ? error : "?");
  pw_main_loop_quit(static_cast<Recorder*>(data)->loop);
}

void on_timer(void* data, std::uint64_t /*expirations*/) { static_cast<Recorder*>(data)->write_waiting(); }

void on_quit(void* data, int /*signal*/) { pw_main_loop_quit(static_cast<Recorder*>(data)->loop); }

const pw_stream_events EVENTS = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = on_state_changed;
  e.process = on_process;
  return e;
}();

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: graph_record TARGET OUT.wav\n");
    return 2;
  }
  pw_init(&argc, &argv);
  Recorder r;
  SF_INFO info{};
  info.samplerate = RATE;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  r.out = sf_open(argv[2], SFM_WRITE, &info);
  if (!r.out) {
    std::fprintf(stderr, "graph_record: cannot write %s: %s\n", argv[2], sf_strerror(nullptr));
    return 1;
  }
  r.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(r.loop);
  pw_loop_add_signal(loop, SIGINT, on_quit, &r);
  pw_loop_add_signal(loop, SIGTERM, on_quit, &r);
  spa_source* timer = pw_loop_add_timer(loop, on_timer, &r);
  timespec every{0, WRITE_EVERY_MS * 1'000'000L};
  pw_loop_update_timer(loop, timer, &every, &every, false);

  r.stream = pw_stream_new_simple(
      loop, "graph_record",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Music",
                        PW_KEY_TARGET_OBJECT, argv[1], PW_KEY_STREAM_CAPTURE_SINK, "true", nullptr),
      &EVENTS, &r);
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
    std::fprintf(stderr, "graph_record: no stream to %s\n", argv[1]);
    return 1;
  }
  pw_main_loop_run(r.loop);

  pw_stream_destroy(r.stream);
  r.write_waiting();
  sf_close(r.out);
  std::fprintf(stderr, "graph_record: %llu frames, %llu cycles missed (%llu frames of silence put in their place)\n",
               static_cast<unsigned long long>(r.written), static_cast<unsigned long long>(r.missed_cycles),
               static_cast<unsigned long long>(r.missed_frames));
  int status = 0;
  if (r.overlapped_frames)
    std::fprintf(stderr, "graph_record: %llu frames came twice\n", static_cast<unsigned long long>(r.overlapped_frames));
  if (r.overflows.load()) {
    std::fprintf(stderr, "graph_record: %llu blocks lost (the writer fell behind)\n",
                 static_cast<unsigned long long>(r.overflows.load()));
    status = 1;
  }
  if (r.wrong_rate.load()) {
    std::fprintf(stderr, "graph_record: the graph ran at another rate than %u\n", RATE);
    status = 1;
  }
  pw_main_loop_destroy(r.loop);
  pw_deinit();
  return status;
}
