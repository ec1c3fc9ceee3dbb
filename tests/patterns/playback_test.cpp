// Pattern playback: the step wait, the play list, the step's timing and the live loop.
#include <gtest/gtest.h>

#include "patterns/playback.h"
#include "platform/machine.h"
#include "support/test_machine.h"

namespace {

using library::PatternRecord;
constexpr std::int64_t MS = 1'000'000;

TEST(StepDelay, FollowsTheTempoFormula) {
  const std::pair<int, int> cases[] = {{1, 150}, {10, 129}, {18, 112}, {34, 76},
                                       {43, 56}, {57, 24},  {66, 4},   {67, 2}};
  for (auto [tempo, ms] : cases) EXPECT_EQ(patterns::step_delay_ms(tempo), ms) << "tempo " << tempo;
}

TEST(PlayList, EndMarkFollowsTheRepeatMarker) {
  PatternRecord p;
  for (int s = 1; s <= 32; ++s) p.steps[s] = static_cast<std::int16_t>(1 + s % 10);
  for (int marker : {1, 8, 32}) {
    p.repeat_marker = static_cast<std::int16_t>(marker);
    const auto list = patterns::build_play_list(p);
    for (int e = 1; e <= 33; ++e) {
      if (e == marker + 1) {
        EXPECT_EQ(list[e], -1) << "marker " << marker;
      } else if (e <= 32) {
        EXPECT_EQ(list[e], p.steps[e]) << "marker " << marker << " entry " << e;
      }
    }
  }
}

TEST(SoundStep, LastsTheVoiceThenTheWait) {
  test::TestMachine m;
  // Click: a 5000 Hz tone for 1 ms, silence, 43 ms in all; then 76 ms at tempo 34.
  patterns::sound_step(3, 34);
  EXPECT_EQ(m.clock.position_ns(), (43 + 76) * MS);
  ASSERT_FALSE(m.sink.requests.empty());
  EXPECT_EQ(m.sink.requests.front().at_ns, 0);
  EXPECT_EQ(m.sink.requests.back().divisor, 0u);
}

}  // namespace
