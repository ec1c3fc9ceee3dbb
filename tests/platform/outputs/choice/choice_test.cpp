/*
 * Checks how the names of a sound output and of a MIDI server are read, and what opening does with
 * a good, a bad or an unanswered one. The parsers get their text as an argument, while the problem
 * texts, the connect choice and open_output() take none and follow the environment. So those tests
 * set the variables first, call, and unset them at the end, since a value left behind would reach
 * the next test in the same process.
 */
#include "platform/outputs/choice/choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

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
    // Stops before the dereference below, which is undefined on an empty optional.
    ASSERT_TRUE(got.has_value()) << '"' << c.value << '"';
    EXPECT_EQ(*got, c.choice) << '"' << c.value << '"';
  }
}

TEST(OutputChoice, RefusesWhatNamesNoOutput) {
  // Blanks go only at the ends, so "pipe wire" keeps its inner one; a longer name, quotes or a
  // list fail too.
  for (const char* value : {"bogus", "pipe wire", "pipewire2", "pulseaudio", "\"pipewire\"", "alsa,jack", "-"})
    EXPECT_FALSE(parse_output_choice(value).has_value()) << value;
}

TEST(OutputChoice, TheProblemNamesTheValueAndTheAcceptedOnes) {
  ASSERT_EQ(setenv("TAMBIX_AUDIO", "bogus", 1), 0);
  EXPECT_EQ(output_choice_problem(), "TAMBIX_AUDIO='bogus' is none of pipewire, jack, pulse, alsa, speaker, none");
  // The escape byte must come out as the four printable characters \x1B, or printing the message
  // would clear the user's terminal.
  ASSERT_EQ(setenv("TAMBIX_AUDIO", "\x1b[2Jx", 1), 0);
  EXPECT_EQ(output_choice_problem(), "TAMBIX_AUDIO='\\x1B[2Jx' is none of pipewire, jack, pulse, alsa, speaker, none");
  ASSERT_EQ(setenv("TAMBIX_AUDIO", " Pulse ", 1), 0);
  // An empty text means no problem, for an accepted value as for an unset variable.
  EXPECT_EQ(output_choice_problem(), "");
  ASSERT_EQ(unsetenv("TAMBIX_AUDIO"), 0);
  EXPECT_EQ(output_choice_problem(), "");
}

TEST(OutputChoice, AMistypedValueOpensNothing) {
  ASSERT_EQ(setenv("TAMBIX_AUDIO", "bogus", 1), 0);
  const ChosenOutput chosen = open_output();
  EXPECT_EQ(chosen.output, nullptr);
  // Tells a refused value from a chosen "none", as both leave the output null.
  EXPECT_FALSE(chosen.asked_for_none);
  EXPECT_EQ(chosen.why, "no sound: TAMBIX_AUDIO='bogus' is none of pipewire, jack, pulse, alsa, speaker, none");
  ASSERT_EQ(unsetenv("TAMBIX_AUDIO"), 0);
}

TEST(MidiChoice, ReadAsTheSoundOutputsNameIsAndRefusedOtherwise) {
  const struct {
    const char* value;
    std::optional<MidiChoice> choice;
  } cases[] = {
      {"jack", MidiChoice::jack},          {" JACK\t", MidiChoice::jack}, {"PipeWire", MidiChoice::pipewire},
      {"none", MidiChoice::none},          {"", MidiChoice::automatic},   {"  ", MidiChoice::automatic},
      {"alsa", std::nullopt},              {"pulse", std::nullopt},       {"jack2", std::nullopt},
  };
  // Compares whole optionals, so a refused name such as "alsa", good for sound only, matches
  // nullopt.
  for (const auto& c : cases) EXPECT_EQ(parse_midi_choice(c.value), c.choice) << '"' << c.value << '"';
  ASSERT_EQ(setenv("TAMBIX_MIDI", "alsa\x1b", 1), 0);
  EXPECT_EQ(midi_choice_problem(), "TAMBIX_MIDI='alsa\\x1B' is none of jack, pipewire, none");
  ASSERT_EQ(unsetenv("TAMBIX_MIDI"), 0);
  EXPECT_EQ(midi_choice_problem(), "");
  ASSERT_EQ(setenv("TAMBIX_MIDI_CONNECT", "  fluidsynth:midi_00 ", 1), 0);
  EXPECT_EQ(midi_connect_choice(), "fluidsynth:midi_00");
  ASSERT_EQ(unsetenv("TAMBIX_MIDI_CONNECT"), 0);
}

// No server runs for the unit tests: a MIDI server asked for says so in one line, whatever the sound.
TEST(MidiChoice, AServerAskedForThatDoesNotAnswerIsSaid) {
  ASSERT_EQ(setenv("TAMBIX_AUDIO", "none", 1), 0);
  // Keeps the JACK library from finding a server that happens to run on this machine.
  ASSERT_EQ(setenv("JACK_DEFAULT_SERVER", "tambix-test-no-such-server", 1), 0);
  ASSERT_EQ(setenv("TAMBIX_MIDI", "jack", 1), 0);
  const ChosenOutput chosen = open_output();
  EXPECT_EQ(chosen.midi, nullptr);
  EXPECT_EQ(chosen.no_midi, "no MIDI: TAMBIX_MIDI=jack, but no JACK server runs");
  ASSERT_EQ(setenv("TAMBIX_MIDI", "none", 1), 0);
  // Silence asked for is no failure, so nothing is reported.
  EXPECT_EQ(open_output().no_midi, "");
  for (const char* name : {"TAMBIX_AUDIO", "JACK_DEFAULT_SERVER", "TAMBIX_MIDI"}) ASSERT_EQ(unsetenv(name), 0);
}

}  // namespace
}  // namespace platform
