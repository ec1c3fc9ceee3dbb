// The ALSA output's audio thread, free of alsa-lib: it keeps the device's buffer full from the
// engine, paced by the device, and looks after the stream (starts, pauses, underruns, a buffer too
// short for the device's block, silence). The device stands behind PcmDevice: alsa-lib in the
// program, a simulated card in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/live_engine.h"

namespace platform {

// The stream as the device set it up.
struct PcmSetup {
  int rate = 0;
  bool float_samples = true;
  std::uint32_t period = 0;  // frames; the device wakes the thread once this much room is free
  std::uint32_t buffer = 0;  // frames
  bool can_pause = false;
};

// What the stream needs of a PCM device, in alsa-lib's terms. Errors are negative errno values.
class PcmDevice {
 public:
  virtual ~PcmDevice() = default;
  // Opens the device asking for these (it may choose otherwise) and fills `setup`; false when it
  // cannot be opened.
  virtual bool open(std::uint32_t buffer_us, std::uint32_t period_us, PcmSetup& setup) = 0;
  virtual void close() = 0;
  // Makes a stopped stream ready to start (the first write starts it).
  virtual int prepare() = 0;
  virtual int pause(bool paused) = 0;
  virtual void drop() = 0;
  // The stream has started and plays.
  virtual bool playing() = 0;
  // Free room and delay (until the next frame written is heard), in frames.
  virtual int avail_delay(std::int64_t& avail, std::int64_t& delay) = 0;
  // Frames taken, or an error (-EAGAIN: no room).
  virtual std::int64_t write(const float* frames, std::size_t count) = 0;
  // After -EPIPE (an underrun) or -ESTRPIPE (a suspend): 0 once the stream can start again.
  virtual int recover(int err) = 0;

  // The monotonic clock, in nanoseconds.
  virtual std::int64_t now() = 0;
  // Until the device has room for a period, a request wakes the thread, or deadline_ns.
  virtual void wait_device(std::int64_t deadline_ns) = 0;
  virtual void wait_until(std::int64_t deadline_ns) = 0;
  // Until a request arrives: there is no stream to feed.
  virtual void sleep_until_woken() = 0;
};

// Frames are written as far ahead as the device's buffer holds, and the lead is what the device
// then holds (its buffer, and what the server keeps beyond it, as its reports give) plus
// PROGRAM_SLACK_NS for the program thread: the margin against a stall is the whole buffer.
class AlsaStream {
 public:
  // What the device is asked for: its own limits decide.
  static constexpr std::uint32_t PERIOD_US = 10'000;
  static constexpr std::uint32_t BUFFER_US = 40'000;
  // A sounding voice waiting for the program is looked at again this soon.
  static constexpr std::int64_t PROGRAM_WAIT_NS = 1'000'000;
  // Even a device that reports nothing is looked at this often while the stream runs.
  static constexpr std::int64_t DEVICE_WAIT_LIMIT_NS = 200'000'000;
  // While the timeline rather than the device sets the pace, frames are rendered this many at a time.
  static constexpr std::int64_t CHUNK_NS = 10'000'000;
  // A device that answers with an error is asked again after ERROR_RETRY_NS, and started anew only
  // when it keeps answering so for ERROR_GRACE_NS.
  static constexpr std::int64_t ERROR_RETRY_NS = 2'000'000;
  static constexpr std::int64_t ERROR_GRACE_NS = 200'000'000;
  // A device that failed to start is tried again after this; what comes meanwhile is dropped.
  static constexpr std::int64_t RETRY_NS = 1'000'000'000;
  // The device's block is the least room found at this many device wakes in a row.
  static constexpr std::size_t BLOCK_WAKES = 8;
  // Underruns in a row that came while the buffer still held more than the time since it was
  // filled: the device takes more at once than the buffer holds.
  static constexpr int OVERTAKEN_UNDERRUNS = 2;
  // A report of more than this beyond the buffer is no delay the device keeps.
  static constexpr std::int64_t MAX_EXTRA_NS = 1'000'000'000;

  // asked_lead_ns: the least lead wanted (TAMBIX_AUDIO_LATENCY_MS), or 0. The device is then asked
  // for a buffer of half that, when that is longer than BUFFER_US.
  AlsaStream(PcmDevice& device, std::int64_t asked_lead_ns);

  // Opens the device and makes the engine; false when the device does not open.
  bool open();
  // One turn of the audio thread: feeds the device, or waits.
  void step();
  // The output closes: the stream stops.
  void finish();

  LiveEngine& engine() { return *engine_; }
  const LiveEngine& engine() const { return *engine_; }
  const PcmSetup& setup() const { return setup_; }
  bool running() const { return running_; }

 private:
  bool open_device();
  void apply_setup();
  // The lead that covers what the device holds when full; it only ever grows.
  void update_lead();
  bool start(std::int64_t now);
  void stop_stream();
  void go_idle(std::int64_t now);
  bool flush();
  bool recover(int err);
  // A report: the device's time for the engine, its block and what it keeps beyond the buffer.
  // False when the device was opened anew for a longer buffer.
  bool observe(std::int64_t now, std::int64_t avail, std::int64_t delay, DeviceTime& time);
  // When the device will next take frames, by its period or its block.
  std::int64_t next_take(std::int64_t now) const;
  // The buffer is made to hold `frames` and more: the device is opened anew and started.
  void grow(std::uint32_t frames, std::int64_t now);
  void wait_for_room(std::int64_t now);
  LiveFigures& figures() { return engine_->figures(); }

  PcmDevice& device_;
  std::int64_t asked_lead_ns_;
  std::uint32_t asked_buffer_us_;
  std::uint32_t buffer_us_, period_us_;
  PcmSetup setup_;
  std::unique_ptr<LiveEngine> engine_;
  std::vector<float> block_;
  std::size_t chunk_frames_ = 0;
  std::size_t unwritten_from_ = 0, unwritten_to_ = 0;  // frames of block_ still to write

  bool open_ = false;
  bool running_ = false;
  bool paused_ = false;
  std::int64_t paused_at_ = 0;
  bool device_full_ = false;        // the last write found no room
  bool woke_on_device_ = false;     // the last wait was on the device
  std::int64_t failing_since_ = 0;  // when the device began answering with errors; 0 while it does not

  // What the device has taken: frames written since the stream started, and at the last write.
  std::uint64_t written_ = 0;
  std::int64_t filled_at_ = 0;       // when the buffer was last written to
  std::int64_t fill_after_write_ = 0;
  int overtaken_ = 0;
  std::int64_t takes_[BLOCK_WAKES] = {};
  std::uint64_t block_frames_ = 0;  // what the device takes at once, as measured
  std::int64_t last_take_at_ = 0;
  std::size_t take_count_ = 0, take_next_ = 0;
  std::int64_t started_at_ = 0;  // when the stream last started or resumed
  std::int64_t last_extra_ = 0;
  std::int64_t extra_max_ = 0;  // frames the device keeps beyond its buffer, at most
  std::int64_t open_ns_ = 0;    // the longest the device took to open
};

}  // namespace platform
