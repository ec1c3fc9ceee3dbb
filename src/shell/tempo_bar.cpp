// The tempo bar and the tempo keys.
#include "shell/tempo_bar.h"

#include <string_view>

#include "console/console.h"
#include "library/records.h"
#include "platform/machine/keyboard.h"

namespace shell {
namespace {

using namespace console;
using library::MAX_TEMPO;
using library::MIN_TEMPO;

constexpr std::string_view BAR = "▐";
constexpr std::string_view BLANK = " ";
// What PgDn and PgUp add and take.
constexpr int TEMPO_PAGE = 10;

// The cells of tempos first to last (the bar may reach a column past the highest tempo's).
void write_bar(int first, int last, std::string_view glyph) {
  // Both ends are included, hence the + 1: tempos 51 to 60 are ten cells from column 61.
  move_cursor(tempo_column(first), TEMPO_ROW);
  write_text(repeat(glyph, last - first + 1));
}

}  // namespace

void draw_tempo_bar(int tempo) {
  move_cursor(tempo_column(1), TEMPO_ROW);
  write_text(repeat(BAR, tempo));
}

// Rewrites a stretch of cells around the change instead of the whole bar, so the screen must
// already show the bar of the tempo passed in.
void apply_tempo_key(std::uint8_t scan_code, std::int16_t& tempo) {
  namespace scan = platform::scan;
  const int t = tempo;
  use_normal_colours();
  switch (scan_code) {
    case scan::UP:
    case scan::RIGHT:
      if (t < MAX_TEMPO) {
        write_bar(t + 1, t + 1, BAR);
        tempo = static_cast<std::int16_t>(t + 1);
      }
      break;
    case scan::DOWN:
    case scan::LEFT:
      if (t > MIN_TEMPO) {
        // The bar ends in cell t itself, so that is the one to blank.
        write_bar(t, t, BLANK);
        tempo = static_cast<std::int16_t>(t - 1);
      }
      break;
    case scan::PGDN:
      if (t < MAX_TEMPO) {
        // A full page fits below 57: from 50, cells 51 to 60 are lit.
        if (t < MAX_TEMPO - TEMPO_PAGE) {
          write_bar(t + 1, t + TEMPO_PAGE, BAR);
          tempo = static_cast<std::int16_t>(t + TEMPO_PAGE);
        } else {
          // From 57 up the tempo stops at 67. Cells 57 to 67 include each one still missing, and
          // lighting a lit cell again changes nothing.
          write_bar(MAX_TEMPO - TEMPO_PAGE, MAX_TEMPO, BAR);
          tempo = MAX_TEMPO;
        }
        park_cursor();
      }
      break;
    case scan::PGUP:
      if (t > MIN_TEMPO) {
        if (t > TEMPO_PAGE) {
          // From 30, cells 21 to 31 are blanked and 20 stay lit.
          write_bar(t - TEMPO_PAGE + 1, t + 1, BLANK);
          tempo = static_cast<std::int16_t>(t - TEMPO_PAGE);
        } else {
          // At 10 or less the tempo drops to 1; cells 2 to 12 cover the rest of so short a bar.
          write_bar(MIN_TEMPO + 1, MIN_TEMPO + TEMPO_PAGE + 1, BLANK);
          tempo = MIN_TEMPO;
        }
        park_cursor();
      }
      break;
    case scan::END:
      if (t < MAX_TEMPO) {
        write_bar(MIN_TEMPO + 1, MAX_TEMPO, BAR);
        tempo = MAX_TEMPO;
        park_cursor();
      }
      break;
    case scan::HOME:
      if (t > MIN_TEMPO) {
        // Cell 1 stays lit, being the bar of the lowest tempo.
        write_bar(MIN_TEMPO + 1, MAX_TEMPO + 1, BLANK);
        tempo = MIN_TEMPO;
        park_cursor();
      }
      break;
  }
}

}  // namespace shell
