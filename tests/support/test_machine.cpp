// The test machine.
#include "support/test_machine.h"

#include <array>
#include <cstdlib>
#include <unistd.h>

#include "console/console.h"
#include "library/data_file.h"
#include "library/records.h"
#include "platform/machine/cp437.h"

namespace test {

void ScriptedKeyboard::run_actions() {
  while (!keys_.empty() && keys_.front().action) {
    // The entry leaves the queue before its action runs, so an action that itself looks for a key
    // does not start again, and one that pushes keys adds them behind those already scripted.
    const std::function<void()> action = std::move(keys_.front().action);
    keys_.pop_front();
    action();
  }
}

// Pending actions run first, as they may push the key that is wanted. The clock only moves
// forward: a key due at 500 ms read at 200 ms advances it by 300 ms, an overdue key by nothing.
platform::KeyEvent ScriptedKeyboard::read() {
  run_actions();
  if (keys_.empty()) throw KeysExhausted();
  Scripted next = keys_.front();
  keys_.pop_front();
  if (next.due_ns > clock_.position_ns()) clock_.advance_ns(next.due_ns - clock_.position_ns());
  return next.key;
}

// Looks at the front entry alone and never moves the clock, so a key due at 200 ms stays hidden
// behind an earlier push due at 500 ms.
bool ScriptedKeyboard::waiting() {
  run_actions();
  return !keys_.empty() && keys_.front().due_ns <= clock_.position_ns();
}

platform::KeyEvent key_for(std::string_view name) {
  using platform::extended_key;
  using platform::ordinary_key;
  namespace scan = platform::scan;
  struct Named {
    std::string_view name;
    platform::KeyEvent key;
  };
  namespace keys = console::keys;
  // The names of read_key_name, then keys it has no name for.
  static constexpr std::array<Named, 29> NAMED = {{
      {keys::F1, extended_key(scan::F1)},         {keys::F2, extended_key(scan::F2)},
      {keys::F3, extended_key(scan::F3)},         {keys::F4, extended_key(scan::F4)},
      {keys::UP, extended_key(scan::UP)},         {keys::DOWN, extended_key(scan::DOWN)},
      {keys::RIGHT, extended_key(scan::RIGHT)},   {keys::LEFT, extended_key(scan::LEFT)},
      {keys::DELETE, extended_key(scan::DELETE)}, {keys::INSERT, extended_key(scan::INSERT)},
      {keys::HOME, extended_key(scan::HOME)},     {keys::END, extended_key(scan::END)},
      {keys::PGUP, extended_key(scan::PGUP)},     {keys::PGDN, extended_key(scan::PGDN)},
      {keys::ESC, ordinary_key(27)},              {keys::RETURN, ordinary_key(13)},
      {keys::BACKSPACE, ordinary_key(8)},
      {"F5", extended_key(scan::F5)},             {"F6", extended_key(scan::F6)},
      {"F7", extended_key(scan::F7)},             {"F8", extended_key(scan::F8)},
      {"F9", extended_key(scan::F9)},             {"F10", extended_key(scan::F10)},
      {"F11", extended_key(scan::F11)},           {"F12", extended_key(scan::F12)},
      {"Tab", ordinary_key(9)},                   {"Space", ordinary_key(32)},
      {"Ctrl+C", ordinary_key(3)},                {"Ctrl+Right", extended_key(0x74)},
  }};
  for (const auto& n : NAMED)
    if (n.name == name) return n.key;
  // The cast keeps bytes above 127 from turning negative. A character of several UTF-8 bytes does
  // not get here and throws below.
  if (name.size() == 1) return ordinary_key(static_cast<std::uint8_t>(name[0]));
  throw std::invalid_argument("unknown key name: " + std::string(name));
}

TestMachine::TestMachine() : machine_(keyboard, clock, lifecycle), installed_(machine_) {
  machine_.speaker.set_sink(&sink);
  // Each reading is a microsecond later than the last; a test may set the start value at any
  // point.
  machine_.time_of_day = [this] { return time_of_day_us++; };
  library::clear_tables(library::pattern_table, library::song_table);
  library::set_instrument_names();
  library::forget_data_file();

  previous_directory_ = std::filesystem::current_path();
  std::string pattern = (std::filesystem::temp_directory_path() / "tambix-test-XXXXXX").string();
  // mkdtemp fills in the X's in place. Going on without a directory would leave the test writing
  // its data file elsewhere.
  if (!mkdtemp(pattern.data())) std::abort();
  directory_ = pattern;
  std::filesystem::current_path(directory_);
}

// Errors go into a code, since a throw from a destructor would end the test program. The directory
// is left before it is removed.
TestMachine::~TestMachine() {
  std::error_code ignored;
  std::filesystem::current_path(previous_directory_, ignored);
  // A test may have taken write permission away, and then the entries inside could not be deleted.
  std::filesystem::permissions(directory_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(directory_, ignored);
}

void TestMachine::press(std::initializer_list<std::string_view> names) {
  for (auto n : names) keyboard.push(key_for(n));
}

// The time is absolute on the timeline, not a delay after the key before.
void TestMachine::press_at(std::int64_t at_ms, std::string_view name) {
  keyboard.push(key_for(name), at_ms * 1'000'000);
}

// Characters go in by their own code, so '\n' arrives as 10 and not as the RETURN key, which is
// 13.
void TestMachine::type(std::string_view text) {
  for (char c : text) keyboard.push(platform::ordinary_key(static_cast<std::uint8_t>(c)));
}

// The length counts cells, not bytes: one "▐" cell adds three bytes to the result.
std::string TestMachine::text(int c, int r, int length) const {
  std::string out;
  for (int i = 0; i < length; ++i)
    platform::append_utf8(out, platform::cp437_to_unicode(machine_.screen.cell(c + i, r).ch));
  return out;
}

std::string TestMachine::dump() const {
  std::string out;
  for (int r = 1; r <= platform::SCREEN_ROWS; ++r) {
    out += row(r);
    if (r < platform::SCREEN_ROWS) out += '\n';
  }
  return out;
}

}  // namespace test
