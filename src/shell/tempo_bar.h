// The tempo bar of both editor screens and the tempo keys of both players that move it.
#pragma once

#include <cstdint>

namespace shell {

// Tempo t shows as t cells of "▐" on row 18, from tempo_column(1) to tempo_column(t).
inline constexpr int TEMPO_ROW = 18;
constexpr int tempo_column(int tempo) { return tempo + 10; }

// Draws the bar of a tempo in the colours in force.
void draw_tempo_bar(int tempo);

// The tempo keys, by scan code: Up/Right +1, Down/Left -1, PgDn +10, PgUp -10, End 67, Home 1;
// the bar follows in normal colours. Other codes change nothing.
void apply_tempo_key(std::uint8_t scan_code, std::int16_t& tempo);

}  // namespace shell
