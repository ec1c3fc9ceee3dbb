// What every live output shares: the one list of its figures, the interface the program holds,
// and the times it reckons with.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "platform/machine/monotonic.h"
#include "platform/machine/speaker.h"

namespace platform {

// Every figure of a live output, once: X(name, unit). COUNT fields are plain numbers, NS fields
// nanoseconds (printed as NAME_ms without the _ns), PPB parts per billion (printed as NAME_ppm),
// FLAG 0 or 1. An output leaves the fields that mean nothing to it at 0.
#define TAMBIX_LIVE_FIELDS(X)                                                                              \
  /* the stream as it was opened */                                                                      \
  X(sample_rate, COUNT)                                                                                  \
  X(float_samples, FLAG)  /* FLOAT_LE, else S16_LE */                                                    \
  X(period_frames, COUNT) /* the device's period, or the server's quantum now */                         \
  X(buffer_frames, COUNT)                                                                                \
  X(ahead_ns, NS)  /* how far ahead of the present frames are rendered */                                \
  X(lead_ns, NS)   /* timeline to sound */                                                               \
  X(origin_ns, NS) /* the synthesiser counts its samples from here */                                    \
  /* the engine */                                                                                       \
  X(frames_rendered, COUNT)                                                                              \
  X(ring_overflows, COUNT) /* requests refused because the ring was full */                              \
  X(voices_placed, COUNT)                                                                                \
  X(late_voices, COUNT) /* placed after their time, shifted whole */                                     \
  X(late_max_ns, NS)                                                                                     \
  X(stale_voices, COUNT)   /* dropped: due long before the present */                                    \
  X(unknown_frames, COUNT) /* sounding frames rendered before the program had settled them */           \
  X(skips, COUNT)          /* the device went unfed, or the speaker stalled: the present taken anew */   \
  X(heard_lead_ns, NS)     /* where the last voice sounds against its timeline position */               \
  X(midi_events, COUNT)    /* MIDI messages sent */                                                     \
  X(midi_late, COUNT)      /* MIDI messages sent after their frame: a block was full */                \
  X(midi_dropped, COUNT)   /* MIDI messages dropped: too many waiting */                                \
  X(start_latency_ns, NS)  /* from a stream's start to its first frame heard */                          \
  X(delay_reports, COUNT)  /* device times fed to the clock estimate */                                  \
  X(clock_jumps, COUNT)    /* reports that moved the estimate at once */                                 \
  X(report_spread_ns, NS)  /* how widely the device's reports scatter (a period, when coarse) */         \
  X(device_rate_error_ppb, PPB) /* the device's clock against the monotonic one */                       \
  /* the output */                                                                                       \
  X(frames_written, COUNT)                                                                               \
  X(tones_written, COUNT) /* the speaker: tone requests set on the device */                             \
  X(underruns, COUNT) /* the device or server ran dry (an xrun) */                                       \
  X(device_errors, COUNT)                                                                                \
  X(device_last_error, COUNT) /* the latest of them (a negative errno) */                                \
  X(wakes, COUNT)             /* the audio thread woke, or the server called */                          \
  X(stream_starts, COUNT)                                                                                \
  X(idle_stops, COUNT) /* the stream stopped or went inactive for want of sound */                       \
  X(quantum_changes, COUNT)                                                                              \
  X(lead_raises, COUNT) /* the lead raised while playing: a larger block no longer fitted in it */      \
  X(graph_offset_ns, NS) /* PipeWire: its clock set onto its position across quantum changes */          \
  X(device_block_frames, COUNT) /* what the device takes at once, as its wakes find */                   \
  X(buffer_grows, COUNT) /* the device opened anew with a buffer that holds its block */                 \
  X(cycle_ahead_max_ns, NS) /* a server's cycle: the most from its start to its first frame heard */    \
  X(buffers_missing, COUNT) /* a server's cycle that found no buffer free to fill */                     \
  X(cycles_timed_by_wake, COUNT) /* JACK's cycle times unsettled after a stall: the wake taken */        \
  X(reconnections, COUNT) /* an output opened anew after the one before went away */                   \
  X(running, FLAG)                                                                                       \
  X(audio_thread_realtime, FLAG)                                                                         \
  X(audio_thread_cpu_ns, NS)                                                                             \
  X(audio_wake_late_max_ns, NS) /* the latest wake on the clock, after its time */                       \
  X(audio_wakes_late, COUNT)    /* more than WAKE_LATE_NS late */

// A snapshot of the figures.
struct LiveStats {
  std::string output;  // "alsa", "pipewire", "jack", "speaker"
  std::string device;
#define TAMBIX_FIELD(name, unit) std::int64_t name = 0;
  TAMBIX_LIVE_FIELDS(TAMBIX_FIELD)
#undef TAMBIX_FIELD
};

// One figure, written by one thread and read by any.
class Figure {
 public:
  void add(std::int64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  void set(std::int64_t v) { value_.store(v, std::memory_order_relaxed); }
  void raise_to(std::int64_t v) {
    if (v > value_.load(std::memory_order_relaxed)) value_.store(v, std::memory_order_relaxed);
  }
  std::int64_t get() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> value_{0};
};

// The live figures as they change: the engine and its output write into the same set.
struct LiveFigures {
#define TAMBIX_FIELD(name, unit) Figure name;
  TAMBIX_LIVE_FIELDS(TAMBIX_FIELD)
#undef TAMBIX_FIELD
  LiveStats snapshot() const;
};

// Prints every figure as "name value", one to a line.
void print_live_stats(const LiveStats& stats, std::FILE* out);

// Told when an output has gone: on the output's own thread, so it must not block.
class GoneListener {
 public:
  virtual ~GoneListener() = default;
  virtual void output_gone() = 0;
};

// What the program holds of the output it chose: the speaker's sink, its figures, a word for the user.
class LiveOutput : public ToneSink {
 public:
  virtual LiveStats stats() const = 0;
  // A line for the user once the terminal is restored (the server went away, no port to play to),
  // or empty.
  virtual std::string note() const { return {}; }

  // Its server or device went away: it plays no more. Any thread.
  bool gone() const { return gone_.load(); }
  // The listener is told once when the output goes, at once when it has gone already; nullptr tells
  // no one from now on. The listener outlives the output or is taken off first.
  void watch_gone(GoneListener* listener);

 protected:
  // The output's own thread: its server or device went away. The output ends that thread before
  // it is destroyed.
  void went_away();

 private:
  std::atomic<bool> gone_{false};
  std::atomic<GoneListener*> listener_{nullptr};
};

// The ports a server's output opens: its audio port, a MIDI port beside it (named and connected to
// TAMBIX_MIDI_CONNECT's ports, when given), or the MIDI port alone, the engine's audio discarded.
struct OutputPorts {
  bool audio = true;
  bool midi = false;
  std::string midi_connect;  // a port name or pattern; empty: left unconnected
};

// What opening an output gives, the one way every output opens: the output, or why it did not.
template <typename Output>
struct Opened {
  std::unique_ptr<Output> output;
  std::string why;  // when there is no output

  explicit operator bool() const { return output != nullptr; }
  template <typename Base>
  operator Opened<Base>() && {
    return {std::move(output), std::move(why)};
  }
};

// Whole frames in nanoseconds, exact.
std::int64_t frames_to_ns(std::uint64_t frames, int rate);
// Counted from a whole second, every request keeps the place within its sample that an offline
// render from a whole second gives it: the same requests, the same samples.
std::int64_t synth_origin_ns(std::int64_t now_ns);
// A server that calls for `block_frames` frames at a time, the first of them heard delay_ns after
// the call: the lead that lets the program thread wake up to PROGRAM_SLACK_NS late before a voice
// is moved.
inline constexpr std::int64_t PROGRAM_SLACK_NS = 10'000'000;
std::int64_t cycle_lead_ns(std::uint64_t block_frames, int rate, std::int64_t delay_ns);
// Outputs fed the same requests (the sound, and MIDI through another server) keep one lead, the
// largest of theirs, so that a note and its voice are heard together: from share_leads() on, each
// engine raises the shared lead to its own and takes it when it is larger. Any thread.
void share_leads();
bool leads_shared();
// The shared lead once raised to own_ns.
std::int64_t shared_lead_ns(std::int64_t own_ns);
// The least lead the user asked for in TAMBIX_AUDIO_LATENCY_MS (whole milliseconds, at most
// MAX_ASKED_LATENCY_MS), or 0.
inline constexpr int MAX_ASKED_LATENCY_MS = 2000;
std::int64_t asked_latency_ns();
}  // namespace platform
