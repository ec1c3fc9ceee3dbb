// The core of the live output, free of any device: the program's requests placed on the device's
// frames, voice by voice, and rendered as the device's clock asks for them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/engine/device_clock.h"
#include "platform/engine/live_output.h"
#include "platform/engine/midi_block.h"
#include "platform/engine/spsc_queue.h"
#include "platform/machine/monotonic.h"
#include "platform/machine/speaker.h"
#include "platform/synth/synth.h"

namespace platform {

// What a device says of its clock at a wake.
struct DeviceTime {
  enum Source {
    NONE,   // nothing: not playing yet, or a device that takes everything at once (a file)
    DELAY,  // a device's report (ALSA): the next frame written is heard delay_frames after the present
    CYCLE,  // a server's cycle (PipeWire, JACK, PulseAudio): its first frame is heard at heard_ns
  };
  Source source = NONE;
  std::int64_t delay_frames = 0;
  // DELAY: the delay is only what the device holds, counted from where it plays (a sound card,
  // ALSA's jack PCM, once it has taken frames), which holds from a stream's first report; a sound
  // server's estimate does not until LiveEngine::START_SETTLE_NS.
  bool position = false;
  std::int64_t heard_ns = 0;
  // CYCLE: the stream starts anew (it had stopped), and its time is taken as it is.
  bool anew = false;

  static DeviceTime delay(std::int64_t frames, bool position) { return {DELAY, frames, position, 0, false}; }
  static DeviceTime cycle(std::int64_t heard_ns, bool anew) { return {CYCLE, 0, false, heard_ns, anew}; }
};

// Threads: submit and settle belong to the program thread, everything else to the audio thread.
//
// Timeline position T is to be heard at T + lead. A voice (a start from silence up to the next stop)
// is placed as one piece: its first request goes to the device frame heard at T + lead, rounded to
// a whole frame, and every later request keeps the same whole-frame shift, so its inner timing is
// the offline render's to the sample. A voice that arrives after its frame was rendered starts at
// the next frame instead, still whole; the voices after it return to their own frames as soon as
// the silence between allows. Sounding frames are rendered only once the program has settled the
// timeline past them, silence at any time.
//
// The MIDI a request carries goes out on the first frame that request changes, under its voice's
// shift (a stop while silent under the last voice's): the frame after its position, where an
// edge's band-limited step first shows. So a note on comes with its voice's first frame. A
// note on placed before the previous voice's note off (a late voice returning to its own frames)
// brings that note off forward to it, so the messages stay in order.
class LiveEngine {
 public:
  // About two seconds of the densest request runs (one per REQUEST_LENGTH_NS); 1 MiB.
  static constexpr std::size_t RING_CAPACITY = 65536;
  // A voice due this long before the present is not played at all: the audio side stalled.
  static constexpr std::int64_t STALE_NS = NS_PER_S;
  // The device has gone unfed once the next frame is due this long ago (a stream that starts
  // at once is due as soon as it starts).
  static constexpr std::int64_t UNFED_NS = 1'000'000;
  // Below this much queued sound a voice waiting for the program goes on as it is.
  static constexpr std::int64_t EMERGENCY_NS = 5'000'000;
  // Silence for this long, with nothing waiting and the program not waiting either (between the
  // steps of a quiet pattern it waits), lets the device stop.
  static constexpr std::int64_t IDLE_NS = NS_PER_S;
  // A sound server's first reports after a stream starts are not yet its clock: they are left out
  // for this long, and the stream is taken to start as the last one did.
  static constexpr std::int64_t START_SETTLE_NS = 100'000'000;
  // After a pause the server plays what it still holds, but from a phase of its own, which reports
  // from this long after the resume give.
  static constexpr std::int64_t RESUME_SETTLE_NS = 10'000'000;
  // Two such reports this close together give the phase; until then every report moves it, and
  // frames are rendered RESUME_HOLD_NS less far ahead, so that the first voice waits for it.
  static constexpr double RESUME_AGREE_NS = 200'000;
  static constexpr std::int64_t MAX_START_LATENCY_NS = 10'000'000;
  static constexpr std::int64_t RESUME_HOLD_NS = 5'000'000;

  // ahead_ns: how far ahead of the present frames are rendered; lead_ns: timeline to sound;
  // origin_ns: any timeline position near the start (the synthesiser counts its samples from there).
  LiveEngine(int sample_rate, std::int64_t ahead_ns, std::int64_t lead_ns, std::int64_t origin_ns);

  // Program thread. submit never blocks or allocates: when the ring is full the request is
  // dropped and counted.
  void submit(const ToneRequest& request);
  // Every request stamped before until_ns has been submitted.
  void settle(std::int64_t until_ns) { settled_.store(until_ns, std::memory_order_release); }

  // Audio thread.
  // The stream starts (again) at now_ns, the next frame first: it is heard when the device's
  // reports will say, which is taken to be as long after the start as it was last time.
  void restart(std::int64_t now_ns);
  // The stream was paused for paused_ns and plays on: every frame not yet heard comes that much later.
  void resume(std::int64_t now_ns, std::int64_t paused_ns);
  // One wake of the device, whichever output it is: its time goes to the clock, then up to `frames`
  // frames are rendered into out, and their count returned. A server's cycle takes all of them now,
  // known or not. A device with room for them takes those due (heard before now + ahead), fewer
  // when a sounding voice waits for the program; one left unfed is never caught up: its next frame
  // is then heard now.
  // With midi, the block is cleared and receives the MIDI of the frames rendered, in order, each at
  // its offset from out[0]; without it the MIDI is dropped.
  std::size_t process(float* out, std::size_t frames, std::int64_t now_ns, const DeviceTime& time,
                      MidiBlock* midi = nullptr);
  // Playback ends at once (the output holds or closes): after what the block holds, a note off for
  // every note sent and not yet ended, then All Notes Off, at frame or the block's last frame in
  // use; the MIDI placed and not yet sent is dropped.
  void end_notes(MidiBlock& midi, std::uint32_t frame);
  // MIDI messages placed and waiting for their frames, at most this many.
  static constexpr std::size_t MIDI_CAPACITY = 1024;
  // The device's time alone, for a wake that takes no frames (the device is opened anew).
  void report(std::int64_t now_ns, const DeviceTime& time);
  // Audio thread of a server, before each cycle: it takes `frames` frames, the first
  // heard delay_ns after the cycle began. The session's first cycle gives the lead
  // (cycle_lead_ns); afterwards it is kept, and raised only over the first BLOCK_CHANGE_CYCLES of
  // a new block (a server's timing may show the new block a cycle late) when the block and the
  // delay no longer fit in it. A shorter block moves no voice; a longer one only what it must.
  void follow_block(std::size_t frames, std::int64_t delay_ns);
  static constexpr int BLOCK_CHANGE_CYCLES = 4;
  // Voices placed from now on are heard lead_ns after their timeline position.
  void set_lead(std::int64_t lead_ns);
  // Frames are rendered ahead_ns ahead of the present from now on.
  void set_ahead(std::int64_t ahead_ns);
  // True after a render that stopped short to wait for the program.
  bool waiting_for_program() const { return waiting_for_program_; }
  // When `frames` more frames will be due.
  std::int64_t due_at(std::size_t frames) const;
  // Silent for IDLE_NS with nothing waiting.
  bool idle() const;
  // A note on was sent for key and its note off not yet.
  bool note_sounding(std::uint8_t key) const { return keys_on_[key & 0x7F]; }
  bool has_requests() { return ring_.front() != nullptr; }
  // Any thread, as a snapshot.
  bool has_requests_waiting() const { return ring_.size() > 0; }
  // Drops every request waiting (the device has failed for good).
  void discard_requests() {
    while (ring_.front()) ring_.pop();
  }

  std::int64_t ahead_ns() const { return ahead_ns_; }
  std::int64_t lead_ns() const { return lead_ns_; }
  int sample_rate() const { return synth_.sample_rate(); }
  std::int64_t origin_ns() const { return origin_ns_; }
  const DeviceClock& device_clock() const { return clock_; }
  // The figures of the engine and of the output that drives it.
  LiveFigures& figures() { return figures_; }
  const LiveFigures& figures() const { return figures_; }

 private:
  // The device's report of its delay (DeviceTime::DELAY), and a server's cycle (DeviceTime::CYCLE).
  void follow_delay(std::int64_t now_ns, std::int64_t delay_frames, bool position);
  void follow_cycle(std::int64_t heard_ns, bool anew);
  // Frames due now (heard before now + ahead), at most max_frames.
  std::size_t due(std::int64_t now_ns, std::size_t max_frames);
  void place_requests(double end_frame);
  // Renders up to `frames` due frames into out; fewer when a sounding voice waits for the program,
  // unless `all`.
  std::size_t render(float* out, std::size_t frames, std::int64_t now_ns, bool all, MidiBlock* midi);
  // The MIDI of a request, to go out at sample position at.
  void place_midi(double at, const ToneRequest& request);
  // The MIDI placed before frame `end` into midi (dropped without one); out[0] is frame `first`.
  void send_midi(std::uint64_t first, std::uint64_t end, MidiBlock* midi);
  // How far ahead of the present frames are due now: a little less until the phase after a resume
  // is known.
  std::int64_t ahead_now_ns() const { return resumed_ ? ahead_ns_ - RESUME_HOLD_NS : ahead_ns_; }

  std::int64_t origin_ns_;
  Synth synth_;
  DeviceClock clock_;
  std::int64_t ahead_ns_;
  std::int64_t lead_ns_;
  std::uint64_t idle_frames_;

  SpscQueue<ToneRequest, RING_CAPACITY> ring_;
  std::atomic<std::int64_t> settled_{INT64_MIN};

  // Audio thread.
  std::size_t block_frames_ = 0;  // of the latest cycle followed, 0 before the first
  int block_cycles_ = 0;          // cycles of a new block still to be followed
  bool voice_open_ = false;   // the last request placed left the speaker sounding
  bool skipping_ = false;     // dropping the rest of a stale voice
  double shift_ = 0;          // whole frames from the synthesiser's own position to the device's
  double last_place_ = 0;
  std::uint64_t silent_run_ = 0;
  bool waiting_for_program_ = false;
  std::int64_t last_settled_ = INT64_MIN;
  // The latest start: its time and first frame, and how long after it that frame was heard.
  std::int64_t started_ns_ = 0;
  std::uint64_t start_frame_ = 0;
  bool start_measured_ = true;
  bool resumed_ = false;  // awaiting the phase after a resume
  int resume_reports_ = 0;
  double start_latency_ns_ = 0;

  // MIDI placed on frames not yet rendered, oldest first, and the keys whose note is on.
  struct PlacedMidi {
    std::uint64_t frame;
    MidiEvent event;
  };
  std::array<PlacedMidi, MIDI_CAPACITY> midi_{};
  std::size_t midi_head_ = 0;
  std::size_t midi_count_ = 0;
  std::array<bool, 128> keys_on_{};

  LiveFigures figures_;
};

}  // namespace platform
