// The step timing: the tempo's wait, and a step as its voice and then the wait.
#include "playback/step_timing.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/test_machine.h"

namespace {

constexpr std::int64_t MS = 1'000'000;

TEST(StepDelay, FollowsTheTempoFormula) {
  const std::pair<int, int> cases[] = {{1, 150}, {10, 129}, {18, 112}, {34, 76},
                                       {43, 56}, {57, 24},  {66, 4},   {67, 2}};
  for (auto [tempo, ms] : cases) EXPECT_EQ(playback::step_delay_ms(tempo), ms) << "tempo " << tempo;
}

TEST(SoundStep, LastsTheVoiceThenTheWait) {
  test::TestMachine m;
  // Click: a 5000 Hz tone for 1 ms, silence, 43 ms in all; then 76 ms at tempo 34.
  playback::sound_step(3, 34);
  EXPECT_EQ(m.clock.position_ns(), (43 + 76) * MS);
  ASSERT_FALSE(m.sink.requests.empty());
  EXPECT_EQ(m.sink.requests.front().at_ns, 0);
  EXPECT_EQ(m.sink.requests.back().divisor, 0u);
}

}  // namespace
