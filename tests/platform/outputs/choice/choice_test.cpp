#include "platform/outputs/choice/choice.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform {
namespace {

TEST(OutputChoice, TakesEveryNameInAnyCaseWithBlanksAround) {
  const struct {
    const char* value;
    OutputChoice choice;
  } cases[] = {
      {"pipewire", OutputChoice::pipewire}, {"PipeWire ", OutputChoice::pipewire}, {" pipewire", OutputChoice::pipewire},
      {"\tJACK\n", OutputChoice::jack},     {"Pulse", OutputChoice::pulse},        {"alsa", OutputChoice::alsa},
      {"  Speaker", OutputChoice::speaker}, {"NONE", OutputChoice::none},          {"", OutputChoice::automatic},
      {"   ", OutputChoice::automatic},
  };
  for (const auto& c : cases) {
    const auto got = parse_output_choice(c.value);
    ASSERT_TRUE(got.has_value()) << '"' << c.value << '"';
    EXPECT_EQ(*got, c.choice) << '"' << c.value << '"';
  }
}

TEST(OutputChoice, RefusesWhatNamesNoOutput) {
  for (const char* value : {"bogus", "pipe wire", "pipewire2", "pulseaudio", "\"pipewire\"", "alsa,jack", "-"})
    EXPECT_FALSE(parse_output_choice(value).has_value()) << value;
}

TEST(OutputChoice, TheProblemNamesTheValueAndTheAcceptedOnes) {
  ASSERT_EQ(setenv("TAMBIX_AUDIO", "bogus", 1), 0);
  EXPECT_EQ(output_choice_problem(), "TAMBIX_AUDIO='bogus' is none of pipewire, jack, pulse, alsa, speaker, none");
  ASSERT_EQ(setenv("TAMBIX_AUDIO", "\x1b[2Jx", 1), 0);
  EXPECT_EQ(output_choice_problem(), "TAMBIX_AUDIO='\\x1B[2Jx' is none of pipewire, jack, pulse, alsa, speaker, none");
  ASSERT_EQ(setenv("TAMBIX_AUDIO", " Pulse ", 1), 0);
  EXPECT_EQ(output_choice_problem(), "");
  ASSERT_EQ(unsetenv("TAMBIX_AUDIO"), 0);
  EXPECT_EQ(output_choice_problem(), "");
}

TEST(OutputChoice, AMistypedValueOpensNothing) {
  ASSERT_EQ(setenv("TAMBIX_AUDIO", "bogus", 1), 0);
  const ChosenOutput chosen = open_output();
  EXPECT_EQ(chosen.output, nullptr);
  EXPECT_FALSE(chosen.asked_for_none);
  EXPECT_EQ(chosen.why, "no sound: TAMBIX_AUDIO='bogus' is none of pipewire, jack, pulse, alsa, speaker, none");
  ASSERT_EQ(unsetenv("TAMBIX_AUDIO"), 0);
}

}  // namespace
}  // namespace platform
