// SVG pictures: the 80 x 25 screen model cell for cell, and the voices' waveforms.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/screen.h"

namespace pictures {

// The screen in its code-page-437 glyphs and PC colours on an exact grid: box-drawing and block
// characters as shapes (so lines join from cell to cell in any font), the rest as monospace text.
std::string screen_svg(const platform::Screen& screen, std::string_view title);

// A rectangle of screen cells, both corners included, counted from 1.
struct Cells {
  int first_column, first_row, last_column, last_row;
};

// Those cells drawn as screen_svg draws them, centred in a square with a cell's margin on a black
// tile with rounded corners: an application icon.
std::string icon_svg(const platform::Screen& screen, const Cells& cells, std::string_view title);

struct Waveform {
  std::string name;
  int sample_rate = 0;
  std::vector<float> samples;  // mono, -1..1
  bool random = false;         // different on every render
};

// How a random voice's waveform line begins: one line of its own, so that a comparison can set
// its samples aside.
inline constexpr std::string_view RANDOM_WAVE = "<path class=\"random\"";

// Each voice's samples as a band between their lowest and highest value in each pixel column,
// all on one time scale, in two columns of panels.
std::string waveforms_svg(const std::vector<Waveform>& voices, std::string_view title);

}  // namespace pictures
