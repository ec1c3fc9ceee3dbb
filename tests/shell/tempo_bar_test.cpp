// The tempo bar and the tempo keys: every key at every tempo leaves exactly the new tempo's bar.
#include "shell/tempo_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "library/records.h"
#include "platform/machine/keyboard.h"
#include "support/test_machine.h"

namespace {

namespace scan = platform::scan;
using library::MAX_TEMPO;
using library::MIN_TEMPO;

// Row 18 as the bar of a tempo shows it, and nothing else.
std::string bar_row(int tempo) {
  std::string row(10, ' ');
  for (int t = 1; t <= tempo; ++t) row += "▐";
  // Counted from tempo rather than row.size(), since each ▐ is three bytes in UTF-8 but one cell:
  // tempo 60 gives 10 + 60 + 10 = 80. Above 70 the count would go negative and the cast make it
  // huge.
  row.append(static_cast<std::size_t>(80 - 10 - tempo), ' ');
  return row;
}

TEST(TempoBar, EveryKeyAtEveryTempoLeavesTheNewTemposBar) {
  // Steps stop at the limits instead of being refused: PGDN from MAX_TEMPO - 3 lands on MAX_TEMPO.
  // The last two keys must change nothing.
  const struct {
    std::uint8_t scan;
    int (*after)(int);
  } keys[] = {
      {scan::UP, [](int t) { return std::min(t + 1, MAX_TEMPO); }},
      {scan::RIGHT, [](int t) { return std::min(t + 1, MAX_TEMPO); }},
      {scan::DOWN, [](int t) { return std::max(t - 1, MIN_TEMPO); }},
      {scan::LEFT, [](int t) { return std::max(t - 1, MIN_TEMPO); }},
      {scan::PGDN, [](int t) { return std::min(t + 10, MAX_TEMPO); }},
      {scan::PGUP, [](int t) { return std::max(t - 10, MIN_TEMPO); }},
      {scan::END, [](int) { return MAX_TEMPO; }},
      {scan::HOME, [](int) { return MIN_TEMPO; }},
      {scan::F1, [](int t) { return t; }},
      {scan::INSERT, [](int t) { return t; }},
  };
  for (const auto& key : keys) {
    for (int t = MIN_TEMPO; t <= MAX_TEMPO; ++t) {
      test::TestMachine m;
      shell::draw_tempo_bar(t);
      // Fatal, because the check after the key means little if the starting bar is already wrong.
      ASSERT_EQ(m.row(shell::TEMPO_ROW), bar_row(t));
      // The key changes this copy by reference; t keeps the old tempo for key.after.
      std::int16_t tempo = static_cast<std::int16_t>(t);
      shell::apply_tempo_key(key.scan, tempo);
      EXPECT_EQ(tempo, key.after(t)) << "scan " << int{key.scan} << " at " << t;
      // Compared with the tempo actually left, so a wrong tempo and a wrongly drawn bar fail
      // separately.
      EXPECT_EQ(m.row(shell::TEMPO_ROW), bar_row(tempo)) << "scan " << int{key.scan} << " at " << t;
      EXPECT_EQ(m.screen().scroll_count(), 0);
    }
  }
}

}  // namespace
