// The PC speaker: a tone generator clocked at 1193181 Hz, one square wave at a time.
#pragma once

#include <cstdint>

#include "platform/machine/clock.h"

namespace platform {

inline constexpr std::uint32_t TONE_CLOCK_HZ = 1193181;
// Requests at or below this frequency change nothing (their divisor would not fit 16 bits).
inline constexpr std::uint16_t LOWEST_TONE_HZ = 18;
// Length on the timeline of a speaker request that is not followed by a wait: the time a
// back-to-back request takes to issue. It gives the noise and sweep runs their length
// (Shaker 600 requests = 18 ms, High Hat 480 = 14.4 ms, Snare 850 = 25.5 ms, Drip 1799 = 53.97 ms,
// its last tone being followed by a wait).
inline constexpr std::int64_t REQUEST_LENGTH_NS = 30'000;

// One request as stamped on the timeline: the divisor now in force, 0 for silence. The MIDI that
// rides on it goes out on the request's own frame: the key of a note ending here, then the key of a
// note starting here (0: none), then All Notes Off.
struct ToneRequest {
  std::int64_t at_ns = 0;
  std::uint32_t divisor = 0;
  std::uint8_t note_off = 0;
  std::uint8_t note_on = 0;
  bool all_notes_off = false;
  bool carries_midi() const { return note_off != 0 || note_on != 0 || all_notes_off; }
  bool operator==(const ToneRequest&) const = default;
};

// Receives every request that changes the speaker, in timeline order.
class ToneSink {
 public:
  virtual ~ToneSink() = default;
  virtual void submit(const ToneRequest& request) = 0;
  // Every request stamped before until_ns has been submitted.
  virtual void settle(std::int64_t /*until_ns*/) {}
};

// Passes the clock's settled positions on to its sink.
class Speaker final : public TimelineListener {
 public:
  explicit Speaker(Clock& clock) : clock_(&clock) { clock.set_listener(this); }
  ~Speaker() override { clock_->set_listener(nullptr); }
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  void settled(std::int64_t until_ns) override {
    if (sink_) sink_->settle(until_ns);
  }

  // Frequencies 0..18 change nothing; otherwise divisor := 1193181 div f, sounding on without a break.
  void start_tone(std::uint16_t frequency_hz);
  void stop_tone();
  // The next request sent carries the note on of key, or its note off (a drum voice's first and
  // last requests); key 0 marks nothing.
  void begin_note(std::uint8_t key) { note_on_ = key; }
  void end_note(std::uint8_t key) { note_off_ = key; }
  // Playback stops: All Notes Off now, after the note offs already sent. Changes no tone.
  void notes_off();

  void set_sink(ToneSink* sink) { sink_ = sink; }
  std::uint32_t divisor() const { return divisor_; }
  bool sounding() const { return divisor_ != 0; }
  // How many requests were made (ignored ones included).
  std::uint64_t request_count() const { return requests_; }

 private:
  void stamp();
  void emit();

  Clock* clock_;
  ToneSink* sink_ = nullptr;
  std::uint32_t divisor_ = 0;
  std::uint64_t requests_ = 0;
  bool have_last_ = false;
  std::int64_t last_at_ = 0;
  std::uint8_t note_on_ = 0;
  std::uint8_t note_off_ = 0;
};

}  // namespace platform
