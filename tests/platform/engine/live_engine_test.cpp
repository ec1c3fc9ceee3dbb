// The live output's core on a simulated sound card (a fake of what a card reports and plays, on
// the virtual clock: no card is here): voices heard at a constant lead over an hour of a card 300
// ppm off, reports in whole periods filtered, late voices shifted whole, stalls skipped, sound
// never rendered ahead of the program, and the stream let go when all is quiet.
#include "platform/engine/live_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/midi_note.h"
#include "platform/synth/synth.h"
#include "sound/voices.h"
#include "support/test_machine.h"

namespace {

using platform::DeviceTime;
using platform::LiveEngine;
using platform::ToneRequest;

constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t QUEUE = 30 * MS;
constexpr std::int64_t LEAD = 40 * MS;
constexpr std::int64_t T0 = 1'000'000 * MS;  // an arbitrary monotonic time

// A voice lands on a whole frame (half a frame either way) and sounds from the first frame after
// its edge: heard within two frames at 48 kHz.
constexpr double ONSET_NS = 2e9 / 48000;

std::uint32_t divisor(std::uint32_t hz) { return platform::TONE_CLOCK_HZ / hz; }

// A sound card on the virtual clock. Once started by a write it plays rate * (1 + ppm) frames a
// second from latency_ns after the write, reports how long until the next frame written will be
// heard, and keeps every frame with the time it was heard. Running dry is an underrun: it stops
// until the next write.
class SimulatedCard {
 public:
  // report_period: the card reports what it holds as of its last period boundary (ALSA's jack
  // PCM counts whole periods), or exactly when 0.
  SimulatedCard(int rate, double ppm, std::size_t buffer, std::int64_t latency_ns = 2 * MS, std::size_t report_period = 0)
      : frames_per_ns_(rate * (1 + ppm * 1e-6) / 1e9), buffer_(buffer), latency_ns_(latency_ns), report_period_(report_period) {}

  double queued(std::int64_t now) const {
    if (start_ns_ < 0) return static_cast<double>(samples.size() - run_first_);
    return static_cast<double>(samples.size() - run_first_) - static_cast<double>(now - start_ns_) * frames_per_ns_;
  }
  double reported(std::int64_t now) const {
    if (report_period_ == 0 || start_ns_ < 0) return queued(now);
    const double played = static_cast<double>(now - start_ns_) * frames_per_ns_;
    const auto period = static_cast<double>(report_period_);
    return static_cast<double>(samples.size() - run_first_) - std::floor(played / period) * period;
  }

  // One wake of the audio thread at `now`: the card's report, then what the engine renders for it.
  // Returns the frames written.
  std::size_t wake(LiveEngine& engine, std::int64_t now, double report_jitter_ns = 0) {
    if (start_ns_ >= 0 && queued(now) < 0) {
      ++underruns;
      start_ns_ = -1;
      run_first_ = samples.size();
      engine.restart(now);
    }
    const double q = std::max(0.0, queued(now));
    DeviceTime time;
    if (start_ns_ >= 0) {
      double delay = reported(now) + report_jitter_ns * frames_per_ns_;
      if (stale_ > 0) {
        --stale_;
        delay -= stale_shift_ns_ * frames_per_ns_;
      }
      time = DeviceTime::delay(static_cast<std::int64_t>(std::llround(delay)), false);
    }
    const auto room = static_cast<std::size_t>(static_cast<double>(buffer_) - std::ceil(q));
    std::vector<float> block(room);
    const std::size_t n = engine.process(block.data(), room, now, time);
    if (n > 0 && start_ns_ < 0) {
      start_ns_ = now + latency_ns_;
      run_first_ = samples.size();
    }
    for (std::size_t i = 0; i < n; ++i) {
      heard_ns.push_back(static_cast<double>(start_ns_) + static_cast<double>(samples.size() - run_first_) / frames_per_ns_);
      samples.push_back(block[i]);
    }
    largest_write = std::max(largest_write, n);
    return n;
  }

  // The stream pauses at `now`: nothing more is played until resume.
  void pause(std::int64_t now) {
    paused_at_ = now;
    played_ = static_cast<double>(now - start_ns_) * frames_per_ns_;
  }
  // It plays on from where it stopped, latency_ns after `now` (before it, when negative: the
  // frames it held come sooner). Its first `stale` reports still give the position from before the
  // pause, moved on by the pause alone, as a sound server's do until its timing arrives.
  void resume(std::int64_t now, std::int64_t latency_ns, int stale) {
    const std::int64_t moved = now + latency_ns - paused_at_;
    start_ns_ += moved;
    for (std::size_t i = run_first_ + static_cast<std::size_t>(played_); i < heard_ns.size(); ++i)
      heard_ns[i] += static_cast<double>(moved);
    stale_shift_ns_ = static_cast<double>(latency_ns);
    stale_ = stale;
  }

  std::vector<float> samples;
  std::vector<double> heard_ns;
  int underruns = 0;
  std::size_t largest_write = 0;

 private:
  double frames_per_ns_;
  std::size_t buffer_;
  std::int64_t latency_ns_;
  std::size_t report_period_;
  std::int64_t start_ns_ = -1;
  std::size_t run_first_ = 0;
  std::int64_t paused_at_ = 0;
  double played_ = 0;
  double stale_shift_ns_ = 0;
  int stale_ = 0;
};

// A 2 kHz tone of `ms` milliseconds at `at`.
std::vector<ToneRequest> tone(std::int64_t at, int ms) { return {{at, divisor(2000)}, {at + ms * MS, 0}}; }

void submit(LiveEngine& engine, const std::vector<ToneRequest>& voice) {
  for (const ToneRequest& r : voice) engine.submit(r);
  engine.settle(voice.back().at_ns);
}

// The first sounding frame at or after `from`, or samples.size().
std::size_t onset_from(const std::vector<float>& s, std::size_t from) {
  while (from < s.size() && std::abs(s[from]) < 1e-6f) ++from;
  return from;
}
std::size_t silence_from(const std::vector<float>& s, std::size_t from, std::size_t run = 200) {
  std::size_t quiet = 0;
  for (; from < s.size(); ++from) {
    quiet = std::abs(s[from]) < 1e-6f ? quiet + 1 : 0;
    if (quiet == run) return from + 1 - run;
  }
  return s.size();
}

// The same voice rendered offline from silence: its samples from its first sounding one.
std::vector<float> offline(const std::vector<ToneRequest>& voice, int rate, std::size_t frames) {
  platform::Synth synth(rate, voice.front().at_ns - 10 * MS);
  for (const ToneRequest& r : voice) synth.push(r);
  std::vector<float> out(frames + static_cast<std::size_t>(rate / 50));
  synth.render(out.data(), out.size());
  const std::size_t at = onset_from(out, 0);
  return {out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + frames)};
}

TEST(LiveEngine, HoldsItsLeadForAnHourOnACard300PpmOff) {
  for (const double ppm : {300.0, -300.0}) {
    SCOPED_TRACE(ppm);
    constexpr int RATE = 16000;
    LiveEngine engine(RATE, QUEUE, LEAD, T0);
    SimulatedCard card(RATE, ppm, 640);
    std::vector<std::int64_t> due;
    std::int64_t next_voice = T0 + 500 * MS;
    std::uint32_t jitter = 1;
    for (std::int64_t now = T0; now < T0 + 3600'000 * MS; now += 10 * MS) {
      if (now >= next_voice) {
        submit(engine, tone(next_voice, 5));
        due.push_back(next_voice);
        next_voice += 10'000 * MS;
      }
      jitter = jitter * 1103515245 + 12345;  // reports off by up to +-0.2 ms, as a sound server's are
      card.wake(engine, now, (static_cast<double>(jitter >> 16 & 0xFFFF) / 65535.0 - 0.5) * 0.4 * MS);
    }
    EXPECT_EQ(card.underruns, 0);
    EXPECT_EQ(engine.figures().late_voices.get(), 0);
    std::size_t at = 0;
    double worst = 0;
    for (const std::int64_t t : due) {
      at = onset_from(card.samples, at);
      ASSERT_LT(at, card.samples.size());
      worst = std::max(worst, std::abs(card.heard_ns[at] - static_cast<double>(t + LEAD)));
      at = silence_from(card.samples, at);
    }
    // Within a frame (62.5 us at this rate) and the loop's filtered jitter, the last hour as the first.
    EXPECT_LT(worst, 0.1 * MS);
    EXPECT_NEAR(engine.device_clock().rate_error_ppm(), ppm, 5);
  }
}

// ALSA's jack PCM counts its delay in whole periods (256 or 1024 frames, 5.3 or 21.3 ms here):
// a report lags the card by anything up to a period. Taken right after the card's period (the
// ALSA output waits on the device, which wakes it then) the reports keep the lead to within a
// frame or two; taken at any phase (woken by the clock) within a fraction of the period. Neither
// is taken for a jump.
TEST(LiveEngine, ReportsInWholePeriodsAreFilteredNotTakenForJumps) {
  struct Case {
    std::size_t period;
    bool after_boundary;
    double within_ns;
  };
  for (const Case c : {Case{256, true, 0.1 * MS}, Case{1024, true, 0.1 * MS}, Case{256, false, 1 * MS},
                       Case{1024, false, 3 * MS}}) {
    SCOPED_TRACE(c.period);
    SCOPED_TRACE(c.after_boundary);
    constexpr int RATE = 48000;
    constexpr double PPM = 120;
    LiveEngine engine(RATE, 2 * QUEUE, 2 * QUEUE + (LEAD - QUEUE), T0);
    const std::int64_t lead = engine.lead_ns();
    SimulatedCard card(RATE, PPM, 4096, 2 * MS, c.period);
    std::vector<std::int64_t> due;
    std::int64_t next_voice = T0 + 1'000 * MS;
    std::uint32_t jitter = 1;
    const double period_ns = static_cast<double>(c.period) * 1e9 / (RATE * (1 + PPM * 1e-6));
    for (std::int64_t now = T0; now < T0 + 120'000 * MS;) {
      if (now >= next_voice) {
        submit(engine, tone(next_voice, 5));
        due.push_back(next_voice);
        next_voice += 86 * MS;
      }
      card.wake(engine, now);
      jitter = jitter * 1103515245 + 12345;
      const auto spread = static_cast<double>(jitter >> 16 & 0xFFFF) / 65536;
      if (c.after_boundary) {
        // 20 to 120 us after the card's next period boundary, as a woken thread runs.
        const double boundary = std::ceil(static_cast<double>(now + 1 - T0 - 2 * MS) / period_ns) * period_ns;
        now = T0 + 2 * MS + static_cast<std::int64_t>(boundary) + 20'000 + static_cast<std::int64_t>(spread * 100'000);
      } else {
        now += 8 * MS + static_cast<std::int64_t>(spread * 4 * MS);  // 8 to 12 ms apart, at any phase
      }
    }
    EXPECT_EQ(card.underruns, 0);
    EXPECT_EQ(engine.device_clock().jumps(), 0u);
    // Against the voices' mean lead: the card's own latency is no part of it.
    std::size_t at = 0;
    std::vector<double> errors;
    for (const std::int64_t t : due) {
      at = onset_from(card.samples, at);
      ASSERT_LT(at, card.samples.size());
      // Once the loop has settled (two seconds).
      if (t > T0 + 3'000 * MS) errors.push_back(card.heard_ns[at] - static_cast<double>(t + lead));
      at = silence_from(card.samples, at);
    }
    const double mean = std::accumulate(errors.begin(), errors.end(), 0.0) / static_cast<double>(errors.size());
    double worst = 0;
    for (const double e : errors) worst = std::max(worst, std::abs(e - mean));
    EXPECT_LT(worst, c.within_ns);
  }
}

// The program wakes 50 ms late for one voice: it is heard whole, every sample as offline, shifted
// as one piece; the next voice, on time, is back at the constant lead.
TEST(LiveEngine, ALateVoicePlaysWholeAndShiftedAndTheNextIsOnTime) {
  constexpr int RATE = 48000;
  LiveEngine engine(RATE, QUEUE, LEAD, T0);
  SimulatedCard card(RATE, 0, 1920);
  // A sweep of back-to-back requests 30 us apart, as the noise voices are.
  std::vector<ToneRequest> late;
  const std::int64_t late_at = T0 + 300 * MS;
  for (int i = 0; i < 600; ++i) late.push_back({late_at + i * 30'000, divisor(static_cast<std::uint32_t>(3000 + 7 * i))});
  late.push_back({late_at + 18 * MS + 20 * MS, 0});
  const std::vector<ToneRequest> next = tone(T0 + 500 * MS, 20);
  for (std::int64_t now = T0; now < T0 + 800 * MS; now += 5 * MS) {
    if (now == late_at + 50 * MS) submit(engine, late);
    if (now == next.front().at_ns) submit(engine, next);
    card.wake(engine, now);
  }
  EXPECT_EQ(engine.figures().late_voices.get(), 1);
  EXPECT_EQ(card.underruns, 0);

  const std::size_t first = onset_from(card.samples, 0);
  const double lateness = card.heard_ns[first] - static_cast<double>(late_at + LEAD);
  // 50 ms late, less the 10 ms that the lead holds beyond the queue, less up to a wake.
  EXPECT_GT(lateness, 34 * MS);
  EXPECT_LE(lateness, 40 * MS);
  const std::vector<float> whole = offline(late, RATE, 38 * 48);
  const std::vector<float> heard(card.samples.begin() + static_cast<std::ptrdiff_t>(first),
                                 card.samples.begin() + static_cast<std::ptrdiff_t>(first + whole.size()));
  EXPECT_EQ(heard, whole);

  const std::size_t second = onset_from(card.samples, silence_from(card.samples, first));
  ASSERT_LT(second, card.samples.size());
  EXPECT_NEAR(card.heard_ns[second], static_cast<double>(next.front().at_ns + LEAD), ONSET_NS);
}

// Sound is rendered only as far as the program has settled the timeline; silence at any time.
TEST(LiveEngine, WaitsForTheProgramInsideAVoiceButNeverInSilence) {
  constexpr int RATE = 48000;
  LiveEngine engine(RATE, QUEUE, LEAD, T0);
  SimulatedCard card(RATE, 0, 1920);
  const std::int64_t at = T0 + 100 * MS;
  card.wake(engine, T0);
  engine.submit({at, divisor(1000)});
  engine.settle(at + 2 * MS);  // the rest of the voice is not said yet
  for (std::int64_t now = T0 + 5 * MS; now <= at + 20 * MS; now += 1 * MS) card.wake(engine, now);
  EXPECT_TRUE(engine.waiting_for_program());
  const std::size_t onset = onset_from(card.samples, 0);
  ASSERT_LT(onset, card.samples.size());
  EXPECT_LE(card.samples.size() - onset, 2u * 48 + 1);  // no further than settled
  submit(engine, {{at + 20 * MS, 0}});
  for (std::int64_t now = at + 21 * MS; now <= at + 100 * MS; now += 5 * MS) card.wake(engine, now);
  EXPECT_FALSE(engine.waiting_for_program());
  EXPECT_EQ(engine.figures().unknown_frames.get(), 0);
  // Whole: the offline render of the same voice, sample for sample.
  const std::vector<float> whole = offline({{at, divisor(1000)}, {at + 20 * MS, 0}}, RATE, 20 * 48 + 100);
  EXPECT_EQ(std::vector<float>(card.samples.begin() + static_cast<std::ptrdiff_t>(onset),
                               card.samples.begin() + static_cast<std::ptrdiff_t>(onset + whole.size())),
            whole);
}

// After ten seconds without a wake the card has run dry: the thread goes on from the present,
// writing no more than a buffer, drops the voice that fell due meanwhile and plays the next on time.
TEST(LiveEngine, AStallSkipsAheadInsteadOfCatchingUp) {
  constexpr int RATE = 48000;
  LiveEngine engine(RATE, QUEUE, LEAD, T0);
  SimulatedCard card(RATE, 0, 1920);
  for (std::int64_t now = T0; now < T0 + 200 * MS; now += 10 * MS) card.wake(engine, now);
  submit(engine, tone(T0 + 5'000 * MS, 10));  // due during the stall
  const std::int64_t back = T0 + 10'200 * MS;
  const std::vector<ToneRequest> after = tone(back + 50 * MS, 10);
  submit(engine, after);
  for (std::int64_t now = back; now < back + 300 * MS; now += 10 * MS) card.wake(engine, now);
  EXPECT_EQ(card.underruns, 1);
  EXPECT_LE(card.largest_write, 1920u);
  EXPECT_EQ(engine.figures().stale_voices.get(), 1);
  const std::size_t onset = onset_from(card.samples, 0);
  ASSERT_LT(onset, card.samples.size());
  EXPECT_NEAR(card.heard_ns[onset], static_cast<double>(after.front().at_ns + LEAD), ONSET_NS);
  EXPECT_EQ(onset_from(card.samples, silence_from(card.samples, onset)), card.samples.size());  // one voice only
}

// A device that takes everything at once (a file) is paced by the timeline alone.
TEST(LiveEngine, ADeviceWithoutAClockIsPacedByTheTimeline) {
  constexpr int RATE = 48000;
  LiveEngine engine(RATE, QUEUE, LEAD, T0);
  std::size_t total = 0;
  std::vector<float> block(1920);
  for (std::int64_t now = T0; now <= T0 + 1'000 * MS; now += 10 * MS) {
    total += engine.process(block.data(), block.size(), now, {});
  }
  // From the first wake to the last, and the queue ahead of it.
  EXPECT_EQ(total, static_cast<std::size_t>((1'000 + 30) * 48));
}

TEST(LiveEngine, LetsTheStreamGoAfterASecondOfSilenceWhileTheProgramIsIdle) {
  constexpr int RATE = 48000;
  LiveEngine engine(RATE, QUEUE, LEAD, T0);
  SimulatedCard card(RATE, 0, 1920);
  submit(engine, tone(T0 + 20 * MS, 10));
  std::int64_t now = T0;
  for (; now < T0 + 900 * MS; now += 10 * MS) card.wake(engine, now);
  EXPECT_FALSE(engine.idle());
  engine.settle(now + 150 * MS);  // the program waits: a pattern of rests is still playing
  for (; now < T0 + 1'500 * MS; now += 10 * MS) card.wake(engine, now);
  EXPECT_FALSE(engine.idle());
  for (; now < T0 + 2'200 * MS; now += 10 * MS) card.wake(engine, now);
  EXPECT_TRUE(engine.idle());
  engine.submit({now + 10 * MS, divisor(500)});
  EXPECT_FALSE(engine.idle());
}

// A paused stream plays on 6 ms sooner than the pause alone would say (as a sound server's does,
// from a phase of its own), and the first reports after it still say the old position: the voice
// after the pause is placed by the reports that agree, and heard at the constant lead like every
// other.
TEST(LiveEngine, TheFirstVoiceAfterAPauseKeepsTheLead) {
  constexpr int RATE = 48000;
  LiveEngine engine(RATE, QUEUE, LEAD, T0);
  SimulatedCard card(RATE, 0, 1920);
  submit(engine, tone(T0 + 20 * MS, 10));
  std::int64_t now = T0;
  for (; now < T0 + 2'500 * MS; now += 10 * MS) card.wake(engine, now);
  ASSERT_TRUE(engine.idle());
  card.pause(now);
  const std::int64_t paused = now;
  now += 2'003 * MS;
  const std::size_t before = card.samples.size();
  const std::int64_t at = now;
  submit(engine, tone(at, 10));
  engine.resume(now, now - paused);
  card.resume(now, -6 * MS, 2);  // the reports at the resume and 10 ms after
  for (; now < at + 500 * MS; now += 10 * MS) card.wake(engine, now);
  const std::size_t onset = onset_from(card.samples, before);
  ASSERT_LT(onset, card.samples.size());
  EXPECT_NEAR(card.heard_ns[onset], static_cast<double>(at + LEAD), ONSET_NS);
}

}  // namespace

// A sound server that calls for its frames (PipeWire, JACK): every cycle of `block` frames at its
// own rate, a few ppm off, its cycle times jittered as a graph's wakes are, each block heard
// delay_ns after its cycle began. It keeps every frame with the time it is heard.
class SimulatedServer {
 public:
  SimulatedServer(int rate, double ppm, std::int64_t delay_ns) : ns_per_frame_(1e9 / (rate * (1 + ppm * 1e-6))), delay_ns_(delay_ns) {}

  // The cycles until `until`, `block` frames each; the first at `from` when the stream starts anew.
  // With `follow`, each cycle is shown to the engine's lead first, as the outputs do.
  void run(LiveEngine& engine, std::int64_t& now, std::int64_t until, std::size_t block, bool follow = false) {
    std::vector<float> out(block);
    while (now < until) {
      jitter_ = jitter_ * 1103515245 + 12345;
      const double wake = static_cast<double>(jitter_ >> 16 & 0xFFFF) / 65535.0 * 0.1 * MS;  // up to 0.1 ms late
      const double heard = cycle_ns_ + static_cast<double>(delay_ns_);
      if (follow) engine.follow_block(block, delay_ns_);
      engine.process(out.data(), block, std::llround(cycle_ns_ + wake), DeviceTime::cycle(std::llround(heard), anew_),
                     &midi_block_);
      anew_ = false;
      for (const platform::MidiEvent& e : midi_block_) {
        EXPECT_LT(e.frame, block);
        midi.push_back({samples.size() + e.frame, e});
      }
      for (std::size_t i = 0; i < block; ++i) {
        samples.push_back(out[i]);
        heard_ns.push_back(heard + static_cast<double>(i) * ns_per_frame_);
      }
      cycle_ns_ += static_cast<double>(block) * ns_per_frame_;
      now = std::llround(cycle_ns_);
    }
  }
  // Nothing called for `ns` (the stream was inactive): the next cycle starts that much later, and
  // starts the stream anew.
  void pause(std::int64_t& now, std::int64_t ns) {
    cycle_ns_ += static_cast<double>(ns);
    now = std::llround(cycle_ns_);
    anew_ = true;
  }
  void start_at(std::int64_t at) { cycle_ns_ = static_cast<double>(at); }
  // The graph stalled, as a stopped server does: `missed` cycles went by without the stream (silence
  // in their place), then the next was called a cycle late and twice, and kept the second block.
  void stall(LiveEngine& engine, std::int64_t& now, int missed, std::size_t block) {
    for (int k = 0; k < missed; ++k) {
      for (std::size_t i = 0; i < block; ++i) {
        samples.push_back(0);
        heard_ns.push_back(cycle_ns_ + static_cast<double>(delay_ns_) + static_cast<double>(i) * ns_per_frame_);
      }
      cycle_ns_ += static_cast<double>(block) * ns_per_frame_;
    }
    std::vector<float> lost(block);
    const double late = static_cast<double>(block) * ns_per_frame_;
    engine.process(lost.data(), block, std::llround(cycle_ns_ + late),
                   DeviceTime::cycle(std::llround(cycle_ns_ + static_cast<double>(delay_ns_)), false));
    now = std::llround(cycle_ns_ + late);
  }

  std::vector<float> samples;
  std::vector<double> heard_ns;
  // Every MIDI message with the frame (of samples) it came with.
  struct HeardMidi {
    std::size_t frame;
    platform::MidiEvent event;
  };
  std::vector<HeardMidi> midi;

 private:
  platform::MidiBlock midi_block_;
  double ns_per_frame_;
  std::int64_t delay_ns_;
  double cycle_ns_ = 0;
  bool anew_ = false;
  std::uint32_t jitter_ = 7;
};

// Voices pulled by the server's cycles are heard at the lead to the frame, whole, at a quantum of
// 256 and, after the graph changes it, 2048 with the lead the output gives it; after an inactive
// stretch the stream starts anew at its own time, not the estimate's.
TEST(LiveEngine, PulledByAServersCyclesEachVoiceIsHeardAtTheLead) {
  constexpr int RATE = 48000;
  for (const double ppm : {0.0, 150.0, -150.0}) {
    SCOPED_TRACE(ppm);
    const std::int64_t lead_256 = 20 * MS, lead_2048 = 60 * MS;
    LiveEngine engine(RATE, 5 * MS, lead_256, T0);
    SimulatedServer server(RATE, ppm, 3 * MS);
    server.start_at(T0);
    std::int64_t now = T0;
    struct Due {
      std::int64_t at;
      std::int64_t lead;
      std::vector<ToneRequest> voice;
    };
    std::vector<Due> due;
    // A voice every 100 ms, submitted as the program would: at its own time.
    auto play = [&](std::int64_t until, std::size_t block, std::int64_t lead) {
      while (now < until) {
        const std::int64_t at = now + 1 * MS;
        std::vector<ToneRequest> voice;
        for (int i = 0; i < 300; ++i) voice.push_back({at + i * 30'000, divisor(static_cast<std::uint32_t>(2000 + 11 * i))});
        voice.push_back({at + 20 * MS, 0});
        submit(engine, voice);
        due.push_back({at, lead, voice});
        server.run(engine, now, now + 100 * MS, block);
      }
    };
    play(T0 + 2'000 * MS, 256, lead_256);
    engine.set_lead(lead_2048);
    play(T0 + 4'000 * MS, 2048, lead_2048);
    server.pause(now, 3'000 * MS);
    play(T0 + 9'000 * MS, 2048, lead_2048);
    server.run(engine, now, now + 200 * MS, 2048);

    EXPECT_EQ(engine.figures().late_voices.get(), 0);
    EXPECT_EQ(engine.figures().unknown_frames.get(), 0);
    EXPECT_EQ(engine.figures().clock_jumps.get(), 0);
    std::size_t at = 0;
    double worst = 0;
    for (const Due& d : due) {
      at = onset_from(server.samples, at);
      ASSERT_LT(at, server.samples.size());
      worst = std::max(worst, std::abs(server.heard_ns[at] - static_cast<double>(d.at + d.lead)));
      // Offline from a whole second after the engine's origin: the same place within its sample.
      platform::Synth synth(RATE, T0 + (d.at - T0) / 1'000'000'000 * 1'000'000'000);
      for (const ToneRequest& r : d.voice) synth.push(r);
      std::vector<float> expected(static_cast<std::size_t>(synth.frame_at(d.voice.back().at_ns)) + 480);
      synth.render(expected.data(), expected.size());
      const std::size_t from = onset_from(expected, 0);
      for (std::size_t i = from; i < expected.size(); ++i)
        ASSERT_NEAR(server.samples[at + i - from], expected[i], 1e-6f) << i;
      at = silence_from(server.samples, at);
    }
    EXPECT_LT(worst, ONSET_NS);
  }
}

// After the graph stalls (cycles missed, one late, one called twice), every later voice is heard
// at its time again, as the graph's own clock gives it: what was lost is lost, nothing after moves.
TEST(LiveEngine, AfterAGraphStallEveryVoiceIsHeardAtItsTimeAgain) {
  constexpr int RATE = 48000;
  constexpr std::size_t BLOCK = 2048;
  const std::int64_t lead = 60 * MS;
  LiveEngine engine(RATE, 5 * MS, lead, T0);
  SimulatedServer server(RATE, 0, 0);
  server.start_at(T0);
  std::int64_t now = T0;
  std::vector<std::int64_t> due;
  auto play = [&](std::int64_t until) {
    while (now < until) {
      const std::int64_t at = now + 1 * MS;
      submit(engine, {{at, divisor(3000)}, {at + 20 * MS, 0}});
      due.push_back(at);
      server.run(engine, now, now + 100 * MS, BLOCK);
    }
  };
  play(T0 + 2'000 * MS);
  server.stall(engine, now, 3, BLOCK);
  const std::int64_t stalled = now;
  play(T0 + 4'000 * MS);

  struct Heard {
    double at;
    std::size_t length;
  };
  std::vector<Heard> heard;
  for (std::size_t on = onset_from(server.samples, 0); on < server.samples.size();) {
    const std::size_t end = silence_from(server.samples, on);
    heard.push_back({server.heard_ns[on], end - on});
    on = onset_from(server.samples, end);
  }
  std::size_t after = 0;
  for (const std::int64_t d : due) {
    // Around the stall a voice may be lost or cut.
    if (d + lead + 20 * MS > stalled - 400 * MS && d < stalled + 200 * MS) continue;
    const auto found = std::find_if(heard.begin(), heard.end(), [&](const Heard& h) {
      return std::abs(h.at - static_cast<double>(d + lead)) < ONSET_NS;
    });
    ASSERT_NE(found, heard.end()) << "the voice at " << (d - T0) / MS << " ms";
    EXPECT_EQ(found->length, heard.front().length) << "the voice at " << (d - T0) / MS << " ms";
    if (d > stalled) ++after;
  }
  EXPECT_GE(after, 10u);
}

// The graph changes its block while playing, as another program opening a low-latency stream makes
// it do: the lead is the first cycle's, and stays through shorter blocks and back; only a block
// that no longer fits in it raises it, once, by what it must. Every voice is heard at the lead it
// was placed with, none late.
TEST(LiveEngine, AChangeOfBlockKeepsTheLeadUnlessTheBlockNoLongerFits) {
  constexpr int RATE = 48000;
  const std::int64_t delay = 2 * MS;
  // An estimate before the first cycle, as the outputs make at open: the cycle's own replaces it.
  LiveEngine engine(RATE, 5 * MS, 100 * MS, T0);
  SimulatedServer server(RATE, 0, delay);
  server.start_at(T0);
  std::int64_t now = T0;
  struct Due {
    std::int64_t at, lead;
  };
  std::vector<Due> due;
  std::vector<std::int64_t> leads;
  auto play = [&](std::int64_t ms, std::size_t block) {
    const std::int64_t until = now + ms * MS;
    while (now < until) {
      const std::int64_t at = now + 1 * MS;
      submit(engine, tone(at, 20));
      server.run(engine, now, now + 100 * MS, block, true);
      due.push_back({at, engine.lead_ns()});
    }
    leads.push_back(engine.lead_ns());
  };
  // 1024 frames: 2 + 21.3 + 10 ms, in whole milliseconds.
  play(1000, 1024);
  play(1000, 256);
  play(1000, 1024);
  play(1000, 512);
  play(1000, 2048);
  play(1000, 256);
  play(1000, 2048);
  const std::vector<std::int64_t> want = {34 * MS, 34 * MS, 34 * MS, 34 * MS, 55 * MS, 55 * MS, 55 * MS};
  EXPECT_EQ(leads, want);
  EXPECT_EQ(engine.figures().lead_raises.get(), 1);
  EXPECT_EQ(engine.figures().late_voices.get(), 0);
  std::size_t at = 0;
  for (const Due& d : due) {
    at = onset_from(server.samples, at);
    ASSERT_LT(at, server.samples.size());
    EXPECT_NEAR(server.heard_ns[at], static_cast<double>(d.at + d.lead), ONSET_NS) << (d.at - T0) / MS << " ms";
    at = silence_from(server.samples, at);
  }
}

// A server whose timing shows a new block only after a cycle or two (PipeWire's null sink) is
// judged over the first cycles of the block: a delay that grows there still raises the lead.
TEST(LiveEngine, ALongerBlockIsJudgedOverItsFirstCycles) {
  constexpr int RATE = 48000;
  LiveEngine engine(RATE, 5 * MS, 0, T0);
  engine.follow_block(1024, 0);
  EXPECT_EQ(engine.lead_ns(), 32 * MS);
  engine.follow_block(1024, 30 * MS);  // the same block: the lead is kept, whatever the delay
  EXPECT_EQ(engine.lead_ns(), 32 * MS);
  engine.follow_block(2048, 0);
  EXPECT_EQ(engine.lead_ns(), 53 * MS);
  engine.follow_block(2048, 21'333'333);  // the block's time shows a cycle late
  EXPECT_EQ(engine.lead_ns(), 74 * MS);
  for (int i = 2; i < LiveEngine::BLOCK_CHANGE_CYCLES; ++i) engine.follow_block(2048, 21'333'333);
  engine.follow_block(2048, 40 * MS);  // after its first cycles the block is no longer judged
  EXPECT_EQ(engine.lead_ns(), 74 * MS);
  EXPECT_EQ(engine.figures().lead_raises.get(), 2);
}

namespace {

using platform::MidiEvent;

// Steps of real drum voices as a player gives them, each voice then a wait, from `start` on: the
// requests of each step, its MIDI riding on them.
std::vector<std::vector<ToneRequest>> steps_of(const std::vector<int>& instruments, int wait_ms, std::int64_t start) {
  test::TestMachine m;
  std::vector<std::vector<ToneRequest>> steps;
  for (const int n : instruments) {
    const std::size_t before = m.sink.requests.size();
    sound::play_voice(static_cast<std::int16_t>(n));
    platform::wait_ms(static_cast<std::uint16_t>(wait_ms));
    std::vector<ToneRequest> step(m.sink.requests.begin() + static_cast<std::ptrdiff_t>(before), m.sink.requests.end());
    for (ToneRequest& r : step) r.at_ns += start;
    steps.push_back(step);
  }
  return steps;
}

bool is_note_on(const MidiEvent& e) { return e.bytes[0] == 0x99 && e.bytes[2] == platform::MIDI_VELOCITY; }
bool is_note_off(const MidiEvent& e) { return e.bytes[0] == 0x89; }

// Plays the steps through the server, each submitted just before its time as the player does, and
// checks every note: its on on the first frame its voice sounds, its
// off as many frames on as the voice lasts, the keys in order.
void expect_notes_on_their_voices(SimulatedServer& server, LiveEngine& engine, std::int64_t& now,
                                  const std::vector<std::vector<ToneRequest>>& steps, std::size_t block) {
  std::size_t next = 0;
  const std::int64_t end = steps.back().back().at_ns + 500 * MS;
  while (now < end) {
    while (next < steps.size() && steps[next].front().at_ns <= now + 1 * MS) submit(engine, steps[next++]);
    server.run(engine, now, now + 1, block);
  }
  // The engine's own frames: its synthesiser counts them from its origin. A request changes the
  // frame after its position.
  const platform::Synth timeline(engine.sample_rate(), engine.origin_ns());
  auto frame_of = [&timeline](std::int64_t at) { return static_cast<std::size_t>(std::floor(timeline.samples_at(at))) + 1; };
  std::size_t m = 0;
  for (const auto& step : steps) {
    const std::uint8_t key = step.front().note_on;
    if (key == 0) continue;  // a Rest sends nothing
    while (m < server.midi.size() && !is_note_on(server.midi[m].event)) ++m;
    ASSERT_LT(m, server.midi.size()) << "the note of the step at " << (step.front().at_ns - T0) / MS << " ms";
    const std::size_t on = server.midi[m].frame;
    EXPECT_EQ(server.midi[m].event.bytes[1], key);
    EXPECT_NE(server.samples[on], 0.0f) << "frame " << on;
    for (std::size_t f = on - 8; f < on; ++f) EXPECT_EQ(server.samples[f], 0.0f) << "frame " << f << " before " << on;
    std::size_t off = m + 1;
    while (off < server.midi.size() && !is_note_off(server.midi[off].event)) ++off;
    ASSERT_LT(off, server.midi.size());
    EXPECT_EQ(server.midi[off].event.bytes[1], key);
    EXPECT_EQ(server.midi[off].frame - on, frame_of(step.back().at_ns) - frame_of(step.front().at_ns));
    m = off + 1;
  }
  for (std::size_t i = 1; i < server.midi.size(); ++i) EXPECT_LE(server.midi[i - 1].frame, server.midi[i].frame);
}

}  // namespace

// Each note on goes out on exactly its voice's first frame and its note off where the voice ends,
// whatever block the server calls for and wherever the voice falls in it.
TEST(LiveEngineMidi, EachNoteComesWithItsVoicesFirstFrameAcrossBlocks) {
  constexpr int RATE = 48000;
  for (const std::size_t block : {std::size_t{64}, std::size_t{256}, std::size_t{1000}}) {
    SCOPED_TRACE(block);
    LiveEngine engine(RATE, 5 * MS, platform::cycle_lead_ns(block, RATE, 0), T0);
    SimulatedServer server(RATE, 50, 0);
    server.start_at(T0);
    std::int64_t now = T0;
    std::vector<int> pattern;
    for (int i = 0; i < 30; ++i) pattern.push_back(1 + i % 10);
    // Waits that are no whole number of blocks put the voices at every offset of a block.
    expect_notes_on_their_voices(server, engine, now, steps_of(pattern, 37, T0 + 100 * MS), block);
    EXPECT_EQ(engine.figures().midi_late.get(), 0);
    EXPECT_EQ(engine.figures().midi_dropped.get(), 0);
  }
}

// A voice that comes after its frame was rendered is shifted whole, its notes with it; the next one
// back on its own frames brings the late one's note off forward, so the messages stay in order.
TEST(LiveEngineMidi, ALateVoiceTakesItsNotesAlongAndTheNextStaysInOrder) {
  constexpr int RATE = 48000;
  constexpr std::size_t BLOCK = 256;
  LiveEngine engine(RATE, 5 * MS, platform::cycle_lead_ns(BLOCK, RATE, 0), T0);
  SimulatedServer server(RATE, 0, 0);
  server.start_at(T0);
  std::int64_t now = T0;
  // Two Clicks (a tone of 1 ms, then 42 ms of silence) with no wait between: the first submitted
  // 30 ms after its time.
  const auto steps = steps_of({3, 3}, 0, T0 + 100 * MS);
  while (now < T0 + 130 * MS) server.run(engine, now, now + 1, BLOCK);
  submit(engine, steps[0]);
  submit(engine, steps[1]);
  while (now < T0 + 400 * MS) server.run(engine, now, now + 1, BLOCK);
  EXPECT_EQ(engine.figures().late_voices.get(), 1);

  std::vector<std::size_t> ons, offs;
  for (const auto& m : server.midi) {
    if (is_note_on(m.event)) ons.push_back(m.frame);
    if (is_note_off(m.event)) offs.push_back(m.frame);
  }
  ASSERT_EQ(ons.size(), 2u);
  ASSERT_EQ(offs.size(), 2u);
  for (const std::size_t on : ons) {
    EXPECT_NE(server.samples[on], 0.0f);
    EXPECT_EQ(server.samples[on - 1], 0.0f);
  }
  // The late Click's note off goes with the next one's note on, before it.
  EXPECT_EQ(offs[0], ons[1]);
  EXPECT_TRUE(is_note_off(server.midi[1].event));
  EXPECT_TRUE(is_note_on(server.midi[2].event));
  EXPECT_GT(offs[1], ons[1]);
}

// More messages in one cycle than its block holds: the rest go first in the next cycle, none lost.
TEST(LiveEngineMidi, AFullBlockPassesTheRestToTheNextCycle) {
  constexpr int RATE = 48000;
  constexpr std::size_t BLOCK = 48000;
  LiveEngine engine(RATE, 5 * MS, platform::cycle_lead_ns(BLOCK, RATE, 0), T0);
  SimulatedServer server(RATE, 0, 0);
  server.start_at(T0);
  std::int64_t now = T0;
  server.run(engine, now, now + 1, BLOCK);
  // 400 Clicks of 1 ms, a note on and off each, in the second's cycle that follows.
  std::vector<ToneRequest> clicks;
  const std::int64_t start = now + 10 * MS;
  for (int i = 0; i < 400; ++i) {
    const std::int64_t at = start + i * 2 * MS;
    clicks.push_back({at, divisor(5000), 0, 37});
    clicks.push_back({at + 1 * MS, 0, 37, 0});
  }
  submit(engine, clicks);
  for (int cycle = 0; cycle < 3; ++cycle) server.run(engine, now, now + 1, BLOCK);
  ASSERT_EQ(server.midi.size(), 800u);
  const std::size_t first_cycle = server.midi.front().frame / BLOCK;
  std::size_t in_first = 0;
  for (const auto& m : server.midi) in_first += m.frame / BLOCK == first_cycle;
  EXPECT_EQ(in_first, platform::MidiBlock::CAPACITY);
  EXPECT_EQ(server.midi[platform::MidiBlock::CAPACITY].frame, (first_cycle + 1) * BLOCK);
  EXPECT_EQ(engine.figures().midi_late.get(), 800 - static_cast<std::int64_t>(platform::MidiBlock::CAPACITY));
  for (std::size_t i = 0; i < server.midi.size(); ++i)
    EXPECT_EQ(server.midi[i].event.bytes[0], i % 2 == 0 ? 0x99 : 0x89) << i;
}

// A stop of playback sends All Notes Off where it stops; ending at once sends the note offs still
// due first.
TEST(LiveEngineMidi, AStopEndsEveryNote) {
  constexpr int RATE = 48000;
  constexpr std::size_t BLOCK = 256;
  LiveEngine engine(RATE, 5 * MS, platform::cycle_lead_ns(BLOCK, RATE, 0), T0);
  SimulatedServer server(RATE, 0, 0);
  server.start_at(T0);
  std::int64_t now = T0;
  auto steps = steps_of({5}, 76, T0 + 50 * MS);
  const std::int64_t stop_at = T0 + 50 * MS + 122 * MS;
  steps[0].push_back({stop_at, 0, 0, 0, true});
  submit(engine, steps[0]);
  while (now < T0 + 400 * MS) server.run(engine, now, now + 1, BLOCK);
  ASSERT_EQ(server.midi.size(), 3u);
  const MidiEvent& end = server.midi[2].event;
  EXPECT_EQ(std::vector<int>(end.bytes, end.bytes + 3), (std::vector<int>{0xB9, 123, 0}));
  EXPECT_EQ(server.midi[2].frame - server.midi[0].frame, 122u * 48);

  // A note sounding when the output holds or closes.
  submit(engine, {{now + 1 * MS, divisor(3000), 0, 75}, {now + 500 * MS, 0, 75, 0}});
  server.run(engine, now, now + 100 * MS, BLOCK);
  ASSERT_TRUE(engine.note_sounding(75));
  platform::MidiBlock block;
  block.push({10, 3, {0x99, 42, 100}});
  engine.end_notes(block, 0);
  ASSERT_EQ(block.size(), 3u);
  EXPECT_EQ(std::vector<int>(block.begin()[1].bytes, block.begin()[1].bytes + 3), (std::vector<int>{0x89, 75, 0}));
  EXPECT_EQ(block.begin()[2].bytes[0], 0xB9);
  EXPECT_EQ(block.begin()[2].frame, 10u);
  EXPECT_FALSE(engine.note_sounding(75));
  // What was placed and not yet sent is dropped with it.
  const std::size_t before = server.midi.size();
  server.run(engine, now, now + 600 * MS, BLOCK);
  EXPECT_EQ(server.midi.size(), before);
}
