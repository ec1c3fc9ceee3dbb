// Key names, the pending scan code, the blinking colour and the yes/no answer.
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_machine.h"

namespace {

struct NameCase {
  const char* key;  // a key name of the test machine
  const char* name;
};

constexpr NameCase NAMES[] = {
    {"F1", "F1"},         {"F2", "F2"},          {"F3", "F3"},
    {"F4", "F4"},         {"Up", "Up"},          {"Down", "Down"},
    {"Right", "Right"},   {"Left", "Left"},      {"Delete", "Delete"},
    {"Insert", "Insert"}, {"Home", "Home"},      {"End", "End"},
    {"PgUp", "PgUp"},     {"PgDn", "PgDn"},      {"1", "1"},
    {"2", "2"},           {"3", "3"},            {"4", "4"},
    {"5", "5"},           {"Esc", "Esc"},        {"RETURN", "RETURN"},
    {"Backspace", "Backspace"},
    // Keys without a name: other extended keys, other digits, letters, blanks, controls.
    {"F5", ""},           {"F6", ""},            {"F7", ""},
    {"F8", ""},           {"F9", ""},            {"F10", ""},
    {"F11", ""},          {"F12", ""},           {"Ctrl+Right", ""},
    {"0", ""},            {"6", ""},             {"7", ""},
    {"8", ""},            {"9", ""},             {"a", ""},
    {"Z", ""},            {"Space", ""},         {"Tab", ""},
    {"Ctrl+C", ""},       {"\x7f", ""},          {"\xff", ""},
};

TEST(KeyNames, EveryKeyConsumedWhole) {
  for (const NameCase& c : NAMES) {
    SCOPED_TRACE(c.key);
    test::TestMachine t;
    t.press(c.key);
    EXPECT_EQ(console::read_key_name().str(), c.name);
    EXPECT_FALSE(console::key_waiting()) << "nothing of the key is left pending";
  }
}

TEST(KeyNames, ExtendedKeysOutsideTheTableGiveTheEmptyName) {
  test::TestMachine t;
  // Alt+letter and shifted function keys arrive as scan codes the table does not hold;
  // a scan code that happens to equal a named character code must not be taken as one.
  for (std::uint8_t scan : {0x10, 0x1E, 0x54, 0x68, 0x0D, 0x1B, 0x31, 0x08})
    t.keyboard.push(platform::extended_key(scan));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(console::read_key_name().str(), "") << i;
  EXPECT_FALSE(console::key_waiting());
}

TEST(KeyNames, PendingScanCodeCountsAsAWaitingKey) {
  test::TestMachine t;
  EXPECT_FALSE(console::key_waiting());
  t.press({"Home", "a"});
  EXPECT_TRUE(console::key_waiting());
  EXPECT_EQ(console::read_key(), 0);
  EXPECT_TRUE(console::key_waiting());
  EXPECT_EQ(console::read_key(), platform::scan::HOME);
  EXPECT_TRUE(console::key_waiting());
  EXPECT_EQ(console::read_key(), 'a');
  EXPECT_FALSE(console::key_waiting());
  t.press("F3");
  EXPECT_EQ(console::read_key(), 0);
  t.press("x");  // a later key does not overtake the pending scan code
  EXPECT_EQ(console::read_key(), platform::scan::F3);
  EXPECT_EQ(console::read_key(), 'x');
}

TEST(Colours, BlinkingBrightWhiteEndsWithAnyPreset) {
  test::TestMachine t;
  using platform::Attribute;
  console::use_normal_colours();
  console::set_text_colour(31);
  EXPECT_EQ(t.screen().colours(), (Attribute{15, 0, true}));
  console::use_inverse_colours();
  EXPECT_EQ(t.screen().colours(), (Attribute{0, 7, false}));
  console::set_text_colour(31);
  EXPECT_EQ(t.screen().colours(), (Attribute{15, 7, true})) << "the background stays";
  for (auto preset : {console::use_highlight_colours, console::use_normal_colours, console::use_inverse_colours}) {
    console::set_text_colour(31);
    preset();
    EXPECT_FALSE(t.screen().colours().blink);
  }
}

TEST(ReadYesNo, OnlyReturnYAndNAnswer) {
  const struct {
    std::vector<std::string_view> keys;
    bool yes;
  } cases[] = {
      {{"RETURN"}, true},
      {{"Y"}, true},
      {{"y"}, true},
      {{"N"}, false},
      {{"n"}, false},
      // Esc, a typed R, function and cursor keys (read whole) are no answer.
      {{"Esc", "R", "F1", "Up", "x", "y"}, true},
      {{"Esc", "R", "F4", "n"}, false},
  };
  for (const auto& c : cases) {
    test::TestMachine m;
    for (auto k : c.keys) m.press(k);
    EXPECT_EQ(console::read_yes_no(), c.yes) << c.keys.front();
    EXPECT_EQ(m.keyboard.remaining(), 0u);
    EXPECT_EQ(m.screen().cursor_column(), 1);
    EXPECT_EQ(m.screen().cursor_row(), 1);
  }
}

}  // namespace
