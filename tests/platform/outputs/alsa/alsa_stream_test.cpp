// The ALSA output's audio thread on simulated cards and the virtual clock: a card whose block is
// longer than the buffer, one that cannot pause, one whose poll is always ready, one whose
// reports move in whole periods, and a server that changes its block while playing. The cards are
// fakes of what alsa-lib reports (no sound card is here), played to the sample on virtual time.
#include "platform/outputs/alsa/alsa_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace {

using platform::AlsaStream;
using platform::PcmSetup;
using platform::ToneRequest;

constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t T0 = 1'000'000 * MS;  // an arbitrary monotonic time
constexpr int RATE = 48000;
// A voice lands on a whole frame and sounds from the first frame after its edge.
constexpr double ONSET_NS = 2e9 / RATE;

// A card, or a sound server's ALSA plugin, on the virtual clock. It gives the buffer and period
// asked for (at least two periods), and takes `block` frames at each of its cycles, `block`
// frames apart, at a phase of its own; with fewer in the buffer it plays what there is, pads and
// reports an underrun until prepared again. A frame taken is heard from its cycle on. Its delay is
// exact (a server interpolates it), or its buffer alone as of its last cycle (ALSA's jack PCM,
// whose period is the server's block). Its poll is ready once a period is free, or always (a
// plugin that never clears it).
class SimulatedPcm final : public platform::PcmDevice {
 public:
  struct Card {
    std::uint32_t block = 256;
    bool can_pause = true;
    bool coarse = false;
    bool poll_always_ready = false;
    std::int64_t open_ns = 2 * MS;
  };
  explicit SimulatedPcm(Card card) : card_(card) {}

  // The server changes its block from `at` on.
  void change_block(std::int64_t at, std::uint32_t block) { changes_.push_back({at, block}); }

  bool open(std::uint32_t buffer_us, std::uint32_t period_us, PcmSetup& setup) override {
    advance(now_ + card_.open_ns);
    ++opens;
    state_ = SETUP;
    setup.rate = RATE;
    setup.float_samples = true;
    // A plugin that counts whole periods has the server's block for its period.
    setup.period = card_.coarse ? card_.block : static_cast<std::uint32_t>(std::llround(period_us * 1e-6 * RATE));
    setup.buffer = std::max(2 * setup.period, static_cast<std::uint32_t>(std::llround(buffer_us * 1e-6 * RATE)));
    setup.can_pause = card_.can_pause;
    period_ = setup.period;
    buffer_ = setup.buffer;
    return true;
  }
  void close() override {
    ring_.clear();
    ++closes;
  }
  int prepare() override {
    ring_.clear();
    state_ = PREPARED;
    return 0;
  }
  int pause(bool paused) override {
    if (!card_.can_pause) return -ENOSYS;
    state_ = paused ? PAUSED : RUNNING;
    return 0;
  }
  void drop() override {
    ring_.clear();
    state_ = SETUP;
  }
  bool playing() override { return state_ == RUNNING; }
  int avail_delay(std::int64_t& avail, std::int64_t& delay) override {
    if (state_ == XRUN) return -EPIPE;
    avail = static_cast<std::int64_t>(buffer_) - static_cast<std::int64_t>(ring_.size());
    // The next frame written is heard after the buffer and the block playing now; a server
    // interpolates that between its cycles. A plugin that counts periods reports its buffer alone,
    // as it stood at the last cycle.
    delay = state_ == RUNNING ? static_cast<std::int64_t>(ring_.size() + (card_.coarse ? 0 : block_)) : 0;
    if (state_ == RUNNING && !card_.coarse)
      delay -= std::min<std::int64_t>(delay, static_cast<std::int64_t>(static_cast<double>(now_ - last_cycle_) * RATE / 1e9));
    return 0;
  }
  std::int64_t write(const float* frames, std::size_t count) override {
    if (state_ == XRUN) return -EPIPE;
    const std::size_t n = std::min(count, buffer_ - ring_.size());
    if (n == 0) return -EAGAIN;
    ring_.insert(ring_.end(), frames, frames + n);
    if (state_ == PREPARED) state_ = RUNNING;
    return static_cast<std::int64_t>(n);
  }
  int recover(int) override { return prepare(); }

  std::int64_t now() override { return now_; }
  void wait_device(std::int64_t deadline) override {
    if (card_.poll_always_ready) return;
    // Until a cycle leaves a period free, or the deadline.
    while (true) {
      const std::int64_t cycle = next_cycle(now_);
      if (cycle > deadline) return advance(deadline);
      advance(cycle);
      if (state_ != RUNNING || buffer_ - ring_.size() >= period_) return;
    }
  }
  void wait_until(std::int64_t deadline) override { advance(std::max(now_, deadline)); }
  void sleep_until_woken() override { asleep = true; }

  // Plays every cycle up to `to`.
  void advance(std::int64_t to) {
    while (next_cycle(now_) <= to) {
      now_ = next_cycle(now_);
      cycle();
    }
    now_ = to;
  }

  std::vector<float> samples;    // every frame taken, in order
  std::vector<double> heard_ns;  // when each was heard
  int underruns = 0, opens = 0, closes = 0;
  bool asleep = false;

 private:
  enum State { SETUP, PREPARED, RUNNING, PAUSED, XRUN };
  struct Change {
    std::int64_t at;
    std::uint32_t block;
  };
  // Cycles fall on whole multiples of the block from T0, as a server's graph runs whatever its
  // clients do.
  std::int64_t next_cycle(std::int64_t after) const {
    const auto at = [this](std::int64_t k) { return phase_ + k * block_ * 1'000'000'000LL / RATE; };
    std::int64_t k = std::max<std::int64_t>(0, (after - phase_) * RATE / (block_ * 1'000'000'000LL));
    while (at(k) <= after) ++k;
    return at(k);
  }
  void cycle() {
    for (auto it = changes_.begin(); it != changes_.end();) {
      if (it->at > now_) {
        ++it;
        continue;
      }
      block_ = it->block;
      phase_ = now_;
      it = changes_.erase(it);
    }
    last_cycle_ = now_;
    if (state_ != RUNNING) return;
    const std::size_t n = std::min<std::size_t>(block_, ring_.size());
    for (std::size_t i = 0; i < n; ++i) {
      samples.push_back(ring_.front());
      heard_ns.push_back(static_cast<double>(now_) + static_cast<double>(i) * 1e9 / RATE);
      ring_.pop_front();
    }
    if (n < block_) {
      ++underruns;
      state_ = XRUN;
    }
  }

  Card card_;
  std::uint32_t block_ = card_.block;
  std::int64_t phase_ = T0 + 3 * MS, last_cycle_ = T0;
  std::vector<Change> changes_;
  std::int64_t now_ = T0;
  State state_ = SETUP;
  std::size_t period_ = 0, buffer_ = 0;
  std::deque<float> ring_;
};

std::uint32_t divisor(std::uint32_t hz) { return platform::TONE_CLOCK_HZ / hz; }

// The program: voices of `ms` milliseconds at the given times, each submitted on time.
struct Program {
  std::vector<std::int64_t> at;
  int ms = 20;
};

// Runs the stream from T0 to `end`, submitting each voice when its time comes, as the program
// thread does; the virtual clock moves only in the card's waits. Keeps the lead each voice was
// placed with.
std::vector<std::int64_t> run(AlsaStream& stream, SimulatedPcm& pcm, const Program& program, std::int64_t end,
                              const std::function<void(std::int64_t)>& each = {}) {
  std::vector<std::int64_t> leads;
  std::size_t next = 0;
  // A thread that turns without the clock moving would spin; here it would never end.
  std::int64_t last = pcm.now();
  int turns_still = 0;
  while (pcm.now() < end) {
    turns_still = pcm.now() == last ? turns_still + 1 : 0;
    last = pcm.now();
    if (turns_still > 1000) {
      ADD_FAILURE() << "the thread spins at " << (pcm.now() - T0) / MS << " ms";
      break;
    }
    while (next < program.at.size() && program.at[next] <= pcm.now()) {
      stream.engine().submit({program.at[next], divisor(2000)});
      stream.engine().submit({program.at[next] + program.ms * MS, 0});
      stream.engine().settle(program.at[next] + program.ms * MS);
      leads.push_back(stream.engine().lead_ns());
      ++next;
    }
    pcm.asleep = false;
    stream.step();
    if (each) each(pcm.now());
    // Asleep until a request: the program's next one wakes the thread.
    if (pcm.asleep) pcm.wait_until(next < program.at.size() ? program.at[next] : end);
  }
  return leads;
}

// Every voice's onset against its time plus the lead it was placed with, and `late_ns` (a card
// whose reports leave out what it plays now): the largest error, from voice `from` on.
double worst_onset(const SimulatedPcm& pcm, const Program& program, const std::vector<std::int64_t>& leads,
                   std::size_t from = 0, double late_ns = 0) {
  double worst = 0;
  std::size_t i = 0;
  const auto& s = pcm.samples;
  for (std::size_t voice = 0; voice < program.at.size(); ++voice) {
    while (i < s.size() && std::abs(s[i]) < 1e-6f) ++i;
    if (i >= s.size() || voice >= leads.size()) return 1e18;  // a voice never heard
    const double error = pcm.heard_ns[i] - static_cast<double>(program.at[voice] + leads[voice]) - late_ns;
    if (voice >= from) worst = std::max(worst, std::abs(error));
    std::size_t quiet = 0;
    while (i + 1 < s.size() && quiet < 200) quiet = std::abs(s[++i]) < 1e-6f ? quiet + 1 : 0;
  }
  return worst;
}

Program every(std::int64_t from, std::int64_t step, std::int64_t until) {
  Program p;
  for (std::int64_t t = from; t < until; t += step) p.at.push_back(t);
  return p;
}

// A server whose block (2048 frames, 42.7 ms) is longer than the buffer asked for (40 ms): the
// stream finds the buffer taken whole and padded at every cycle, opens the device anew with a
// buffer that holds the block, and plays on at a lead that covers it, waking once or twice a cycle.
TEST(AlsaStream, ABlockLongerThanTheBufferGetsABufferThatHoldsIt) {
  SimulatedPcm pcm({.block = 2048});
  AlsaStream stream(pcm, 0);
  ASSERT_TRUE(stream.open());
  stream.engine().submit({T0, 0});  // the silent start the output makes at once
  const Program program = every(T0 + 2'000 * MS, 86 * MS, T0 + 20'000 * MS);
  int underruns_grown = -1;
  const std::vector<std::int64_t> leads = run(stream, pcm, program, T0 + 21'000 * MS, [&](std::int64_t) {
    if (underruns_grown < 0 && stream.engine().figures().buffer_grows.get() > 0) underruns_grown = pcm.underruns;
  });
  const platform::LiveStats s = stream.engine().figures().snapshot();
  EXPECT_EQ(s.buffer_grows, 1);
  EXPECT_GE(s.buffer_frames, 2048 + 480);
  EXPECT_EQ(s.device_block_frames, 2048);
  EXPECT_EQ(pcm.underruns, underruns_grown) << "underruns after the buffer grew";
  EXPECT_LE(underruns_grown, 2);
  EXPECT_GE(s.lead_ns, platform::frames_to_ns(static_cast<std::uint64_t>(s.buffer_frames), RATE) + platform::PROGRAM_SLACK_NS);
  EXPECT_LT(worst_onset(pcm, program, leads), ONSET_NS);
  // No more often than the device takes frames: a wake or two a cycle, 23 cycles a second.
  EXPECT_LT(s.wakes, 2 * 23 * 21 + 100);
}

// PipeWire's ALSA PCM at the graph's own quantum: 10 ms periods asked for, 1024 frames taken at
// each cycle of the graph. The thread wakes once a cycle, on the device, as aplay does: the frames
// the next cycle takes are written at the wake after the one before, never on a timer between.
TEST(AlsaStream, ADeviceThatTakesBlocksWakesTheThreadOnceACycle) {
  SimulatedPcm pcm({.block = 1024});
  AlsaStream stream(pcm, 0);
  ASSERT_TRUE(stream.open());
  stream.engine().submit({T0, 0});
  const Program program = every(T0 + 500 * MS, 86 * MS, T0 + 20'000 * MS);
  std::int64_t wakes_at_5s = -1;
  const std::vector<std::int64_t> leads = run(stream, pcm, program, T0 + 20'000 * MS, [&](std::int64_t now) {
    if (wakes_at_5s < 0 && now >= T0 + 5'000 * MS) wakes_at_5s = stream.engine().figures().wakes.get();
  });
  const platform::LiveStats s = stream.engine().figures().snapshot();
  EXPECT_EQ(pcm.underruns, 0);
  EXPECT_EQ(s.buffer_grows, 0);
  EXPECT_EQ(s.device_block_frames, 1024);
  EXPECT_LT(worst_onset(pcm, program, leads), ONSET_NS);
  // 15 seconds of 46.9 cycles, once the block is known.
  EXPECT_LE(s.wakes - wakes_at_5s, 15 * 47 + 5);
}

// A plugin whose poll never clears (ready while the buffer is full, as PipeWire's ALSA PCM is when
// its descriptors are not asked for anew): a wake that finds no room sleeps until the device's
// next period instead of asking again at once.
TEST(AlsaStream, APollThatIsAlwaysReadyDoesNotSpinTheThread) {
  for (const std::uint32_t block : {256u, 1024u}) {
    SCOPED_TRACE(block);
    SimulatedPcm pcm({.block = block, .poll_always_ready = true});
    AlsaStream stream(pcm, 0);
    ASSERT_TRUE(stream.open());
    stream.engine().submit({T0, 0});
    const Program program = every(T0 + 500 * MS, 86 * MS, T0 + 10'000 * MS);
    const std::vector<std::int64_t> leads = run(stream, pcm, program, T0 + 10'500 * MS);
    const platform::LiveStats s = stream.engine().figures().snapshot();
    EXPECT_EQ(pcm.underruns, 0);
    EXPECT_LT(worst_onset(pcm, program, leads), ONSET_NS);
    // Three wakes a 10 ms period at most (one finds room, two ask the poll), over ten seconds.
    EXPECT_LT(s.wakes, 3 * 100 * 10);
  }
}

// ALSA's jack PCM: it cannot pause, and counts its delay in whole periods. After a second of
// silence the device is closed and nothing wakes; the next sound opens it again and is heard at
// the same lead as every other, which covers the time the device takes to open.
TEST(AlsaStream, ADeviceThatCannotPauseIsClosedWhenSilentAndReopenedAtTheSameLead) {
  SimulatedPcm pcm({.block = 1024, .can_pause = false, .coarse = true, .open_ns = 60 * MS});
  AlsaStream stream(pcm, 0);
  ASSERT_TRUE(stream.open());
  stream.engine().submit({T0, 0});
  Program program = every(T0 + 2'000 * MS, 86 * MS, T0 + 4'000 * MS);
  const Program later = every(T0 + 8'000 * MS, 86 * MS, T0 + 9'000 * MS);
  program.at.insert(program.at.end(), later.at.begin(), later.at.end());
  std::int64_t wakes_when_closed = -1, wakes_before_reopen = -1;
  const std::vector<std::int64_t> leads = run(stream, pcm, program, T0 + 10'500 * MS, [&](std::int64_t now) {
    if (now > T0 + 6'000 * MS && wakes_when_closed < 0) wakes_when_closed = stream.engine().figures().wakes.get();
    if (now < T0 + 8'000 * MS) wakes_before_reopen = stream.engine().figures().wakes.get();
  });
  const platform::LiveStats s = stream.engine().figures().snapshot();
  EXPECT_EQ(pcm.closes, 3);  // after the silent start, and after each run of voices
  EXPECT_EQ(pcm.opens, 3);
  EXPECT_EQ(wakes_before_reopen, wakes_when_closed) << "wakes while closed";
  EXPECT_EQ(leads.front(), leads.back());
  EXPECT_GE(leads.front(), 60 * MS + platform::frames_to_ns(2048, RATE) + platform::PROGRAM_SLACK_NS);
  EXPECT_EQ(pcm.underruns, 0);
  EXPECT_EQ(s.clock_jumps, 0);
  EXPECT_EQ(s.late_voices, 0);
  // The reports move in whole periods (21 ms), the voices by no more than a frame or two, the
  // first after each silence too, all a block behind what the reports leave out.
  EXPECT_LT(worst_onset(pcm, program, leads, 0, static_cast<double>(platform::frames_to_ns(1024, RATE))), ONSET_NS);
}

// A sound server that changes its block while the stream plays (PipeWire's graph, from 256 frames
// to 1024 and back): the buffer, kept full, holds the larger block, so nothing runs dry and the
// stream never starts anew; the lead grows once to cover the server's longer queue, and every
// voice placed after that is heard at it.
TEST(AlsaStream, AServerThatChangesItsBlockWhilePlayingNeverRunsDry) {
  SimulatedPcm pcm({.block = 256});
  pcm.change_block(T0 + 5'000 * MS, 1024);
  pcm.change_block(T0 + 9'000 * MS, 256);
  pcm.change_block(T0 + 11'000 * MS, 1024);
  AlsaStream stream(pcm, 0);
  ASSERT_TRUE(stream.open());
  stream.engine().submit({T0, 0});
  const Program program = every(T0 + 500 * MS, 86 * MS, T0 + 14'000 * MS);
  const std::vector<std::int64_t> leads = run(stream, pcm, program, T0 + 15'000 * MS);
  const platform::LiveStats s = stream.engine().figures().snapshot();
  EXPECT_EQ(pcm.underruns, 0);
  EXPECT_EQ(s.stream_starts, 1);
  EXPECT_EQ(s.buffer_grows, 0);
  EXPECT_GT(leads.back(), leads.front());
  EXPECT_EQ(std::count(leads.begin(), leads.end(), leads.back()), std::count_if(leads.begin(), leads.end(), [&](std::int64_t l) {
              return l >= leads.back();
            }));
  // Before the block first grew, and from a second after it.
  const Program before = every(T0 + 500 * MS, 86 * MS, T0 + 4'900 * MS);
  EXPECT_LT(worst_onset(pcm, before, leads), ONSET_NS);
  const auto after = static_cast<std::size_t>(std::count_if(program.at.begin(), program.at.end(),
                                                            [](std::int64_t at) { return at < T0 + 6'000 * MS; }));
  EXPECT_LT(worst_onset(pcm, program, leads, after), ONSET_NS);
}

}  // namespace
