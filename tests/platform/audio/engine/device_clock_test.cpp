// The device clock's delay-locked loop, heard through the engine on a simulated card: a card a
// few hundred ppm off followed for an hour, its reports' jitter filtered out.
#include "platform/audio/engine/device_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/audio/engine/live_engine.h"
#include "simulated_card.h"

namespace {

using namespace engine_test;

TEST(DeviceClock, HoldsItsLeadForAnHourOnACard300PpmOff) {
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

}  // namespace
