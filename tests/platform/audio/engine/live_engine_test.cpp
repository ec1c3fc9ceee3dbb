// The live output's core on a simulated sound card and the virtual clock: late voices shifted
// whole, stalls skipped, sound never rendered ahead of the program, the stream let go when all is
// quiet, and a sound server's cycles (the device clock's own test holds the lead over an hour).
#include "platform/audio/engine/live_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/audio/synth.h"
#include "simulated_card.h"

namespace {

using namespace engine_test;

// A voice lands on a whole frame (half a frame either way) and sounds from the first frame after
// its edge: heard within two frames at 48 kHz.
constexpr double ONSET_NS = 2e9 / 48000;

// The same voice rendered offline from silence: its samples from its first sounding one.
std::vector<float> offline(const std::vector<ToneRequest>& voice, int rate, std::size_t frames) {
  platform::Synth synth(rate, voice.front().at_ns - 10 * MS);
  for (const ToneRequest& r : voice) synth.push(r);
  std::vector<float> out(frames + static_cast<std::size_t>(rate / 50));
  synth.render(out.data(), out.size());
  const std::size_t at = onset_from(out, 0);
  return {out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + frames)};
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
    engine.report(now, 0);
    total += engine.render(block.data(), engine.due(now, block.size()), now);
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
  void run(LiveEngine& engine, std::int64_t& now, std::int64_t until, std::size_t block) {
    std::vector<float> out(block);
    while (now < until) {
      jitter_ = jitter_ * 1103515245 + 12345;
      const double wake = static_cast<double>(jitter_ >> 16 & 0xFFFF) / 65535.0 * 0.1 * MS;  // up to 0.1 ms late
      const double heard = cycle_ns_ + static_cast<double>(delay_ns_);
      engine.pull(out.data(), block, std::llround(heard), std::llround(cycle_ns_ + wake));
      for (std::size_t i = 0; i < block; ++i) {
        samples.push_back(out[i]);
        heard_ns.push_back(heard + static_cast<double>(i) * ns_per_frame_);
      }
      cycle_ns_ += static_cast<double>(block) * ns_per_frame_;
      now = std::llround(cycle_ns_);
    }
  }
  // Nothing called for `ns` (the stream was inactive): the next cycle starts that much later.
  void pause(std::int64_t& now, std::int64_t ns) {
    cycle_ns_ += static_cast<double>(ns);
    now = std::llround(cycle_ns_);
  }
  void start_at(std::int64_t at) { cycle_ns_ = static_cast<double>(at); }

  std::vector<float> samples;
  std::vector<double> heard_ns;

 private:
  double ns_per_frame_;
  std::int64_t delay_ns_;
  double cycle_ns_ = 0;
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
    engine.pull_anew();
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
