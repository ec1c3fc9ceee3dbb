// The name entry field: the key table, the 20-character limit, padding and the untouched target.
#include "shell/name_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "support/test_machine.h"

namespace {

using library::Name;


// Feeds scripted keys to enter_name and checks the stored name, the field on screen and the
// cursor. The field is 21 highlighted cells: 20 for the name and one where the cursor rests when
// it is full. RETURN on a non-empty field stores the text padded to 20; until then the target
// keeps its old value. A script without that RETURN ends in KeysExhausted, which lets a test look
// at a field still being edited.
struct EntryCase {
  const char* what;
  std::vector<std::string> keys;  // a name of key_for each; "RETURN" ends the entry
  std::string stored;             // before padding
};

// In the last case the first RETURN meets an empty field and is ignored, so the entry goes on and
// stores b.
const EntryCase CASES[] = {
    {"backspace removes the last character", {"a", "b", "Backspace", "c", "RETURN"}, "ac"},
    {"RETURN, Esc, space and Backspace on an empty field do nothing",
     {"RETURN", "Esc", "Space", "Backspace", "Space", "x", "RETURN"}, "x"},
    {"a space after a character is typed", {"a", "Space", "Space", "b", "RETURN"}, "a  b"},
    // The scan codes of F1 (';'), Up ('H'), Home ('G') and Delete ('S') must not become characters.
    {"extended keys are read whole and ignored",
     {"F1", "q", "Up", "Home", "Delete", "F10", "Ctrl+Right", "PgDn", "RETURN"}, "q"},
    {"control characters and codes above 126 are ignored",
     {"Tab", "Ctrl+C", "\x7f", "\x80", "\xff", "\x01", "z", "\x1b", "\x0a", "RETURN"}, "z"},
    {"printable characters from ! to ~", {"!", "~", "0", "Z", "RETURN"}, "!~0Z"},
    {"Backspace can empty the field again", {"a", "Backspace", "Backspace", "RETURN", "b", "RETURN"}, "b"},
};

// Names are stored at a fixed 20 characters, filled up with blanks.
std::string padded(std::string text) {
  text.resize(20, ' ');
  return text;
}

TEST(NameEntry, KeyTable) {
  for (const EntryCase& c : CASES) {
    SCOPED_TRACE(c.what);
    test::TestMachine t;
    for (const std::string& k : c.keys) t.press(k);
    // The old name is longer than any of the stored texts, so leftovers from it would show in the
    // comparison.
    Name target(std::string_view("old name"));
    shell::enter_name(50, 24, target);
    EXPECT_EQ(target.str(), padded(c.stored));
    EXPECT_EQ(t.keyboard.remaining(), 0u) << "the entry ends on the last RETURN";
    EXPECT_EQ(t.text(50, 24, 21), padded(c.stored) + " ");
    // Blanks typed inside the name count: "a  b" leaves the cursor at column 54.
    EXPECT_EQ(t.screen().cursor_column(), 50 + static_cast<int>(c.stored.size()));
    EXPECT_EQ(t.screen().cursor_row(), 24);
    EXPECT_EQ(t.screen().colours(), (platform::Attribute{7, 0, false}));
  }
}

TEST(NameEntry, FieldOpensBlankInHighlightOverWhatWasThere) {
  test::TestMachine t;
  console::move_cursor(50, 23);
  console::write_text(std::string_view("0123456789012345678901234567890"));
  t.press({"k", "RETURN"});
  Name target;
  shell::enter_name(55, 23, target);
  // The field covers columns 55 to 75. The digits before it stay, and so does the 6 at column 76.
  EXPECT_EQ(t.text(50, 23, 27), "01234k                    6");
  EXPECT_EQ(t.attrs(23).substr(49, 27), "NNNNN" + std::string(21, 'H') + "N");
}

TEST(NameEntry, TwentyCharactersFillTheFieldAndStopTyping) {
  test::TestMachine t;
  t.type("abcdefghijklmnopqrst");
  t.press({"u", "Space", "v"});
  Name target;
  // All 23 keys are read before the queue runs dry, so the three extra ones were taken and
  // dropped.
  try {
    shell::enter_name(55, 23, target);
  } catch (const test::KeysExhausted&) {
  }
  EXPECT_EQ(t.text(55, 23, 21), "abcdefghijklmnopqrst ");
  EXPECT_EQ(t.screen().cursor_column(), 75) << "the cursor rests on the 21st cell";
  EXPECT_TRUE(target.empty());

  t.press({"Backspace", "X", "RETURN"});
  shell::enter_name(55, 23, target);  // a fresh field: the earlier text is gone
  EXPECT_EQ(target.str(), padded("X"));

  t.type("abcdefghijklmnopqrst");
  // Backspace from the 21st cell removes the t in the 20th, which makes room for exactly one more
  // character.
  t.press({"Backspace", "Y", "RETURN"});
  shell::enter_name(55, 23, target);
  EXPECT_EQ(target.str(), "abcdefghijklmnopqrsY");
  EXPECT_EQ(target.length(), 20u);
}

TEST(NameEntry, TargetUntouchedUntilReturn) {
  test::TestMachine t;
  t.press({"n", "e", "w", "Esc", "F2"});
  Name target(std::string_view("Old Pattern         "));
  // Neither Esc nor F2 ends the entry; it goes on to ask for another key.
  EXPECT_THROW(shell::enter_name(50, 24, target), test::KeysExhausted);
  EXPECT_EQ(target.str(), "Old Pattern         ");
  EXPECT_EQ(t.text(50, 24, 4), "new ");
}

TEST(NameEntry, BackspaceShowsABlankAndPutsTheCursorBack) {
  test::TestMachine t;
  t.press({"a", "b", "Backspace"});
  Name target;
  EXPECT_THROW(shell::enter_name(10, 5, target), test::KeysExhausted);
  EXPECT_EQ(t.text(10, 5, 3), "a  ");
  // The blank is written in the field's highlight, so the erased cell still looks like part of the
  // field.
  EXPECT_EQ(t.attrs(5).substr(9, 3), "HHH");
  EXPECT_EQ(t.screen().cursor_column(), 11);
  EXPECT_EQ(t.screen().cursor_row(), 5);
}

}  // namespace
