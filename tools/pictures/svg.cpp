// SVG pictures of the screen model and of rendered voices.
#include "tools/pictures/svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <tuple>

#include "platform/machine/cp437.h"

namespace pictures {
namespace {

constexpr int CELL_WIDTH = 10;
constexpr int CELL_HEIGHT = 18;
constexpr int FONT_SIZE = 15;
constexpr int BASELINE = 14;  // from the top of a cell
constexpr const char* FONT_FAMILY = "'DejaVu Sans Mono', 'Liberation Mono', Menlo, Consolas, monospace";

// The PC's sixteen text colours (CGA/VGA), by number.
constexpr std::array<const char*, 16> PALETTE = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string out = text;
  if (out.size() > 2 && out.compare(out.size() - 2, 2, ".0") == 0) out.resize(out.size() - 2);
  return out == "-0" ? "0" : out;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

struct Rect {
  int x0, y0, x1, y1;
};

// Rectangles of one fill, joined where they touch along a row and then along a column, as one path.
std::string rect_path(std::vector<Rect> rects) {
  auto join = [&rects](auto key, auto start, auto end, auto extend) {
    std::sort(rects.begin(), rects.end(), [&](const Rect& a, const Rect& b) {
      return std::tuple(key(a), start(a)) < std::tuple(key(b), start(b));
    });
    std::vector<Rect> joined;
    for (const Rect& r : rects) {
      if (!joined.empty() && key(joined.back()) == key(r) && start(r) <= end(joined.back()))
        extend(joined.back(), r);
      else
        joined.push_back(r);
    }
    rects = std::move(joined);
  };
  join([](const Rect& r) { return std::pair(r.y0, r.y1); }, [](const Rect& r) { return r.x0; },
       [](const Rect& r) { return r.x1; }, [](Rect& a, const Rect& b) { a.x1 = std::max(a.x1, b.x1); });
  join([](const Rect& r) { return std::pair(r.x0, r.x1); }, [](const Rect& r) { return r.y0; },
       [](const Rect& r) { return r.y1; }, [](Rect& a, const Rect& b) { a.y1 = std::max(a.y1, b.y1); });
  std::ostringstream d;
  for (const Rect& r : rects) d << 'M' << r.x0 << ' ' << r.y0 << 'h' << r.x1 - r.x0 << 'v' << r.y1 - r.y0 << 'h' << r.x0 - r.x1 << 'z';
  return d.str();
}

// A box-drawing character's four arms: 0 none, 1 single line, 2 double line.
struct Arms {
  int up, down, left, right;
};

bool box_arms(char32_t c, Arms& arms) {
  struct Entry {
    char32_t c;
    Arms arms;
  };
  static constexpr Entry BOXES[] = {
      {U'─', {0, 0, 1, 1}}, {U'│', {1, 1, 0, 0}}, {U'┌', {0, 1, 0, 1}}, {U'┐', {0, 1, 1, 0}},
      {U'└', {1, 0, 0, 1}}, {U'┘', {1, 0, 1, 0}}, {U'├', {1, 1, 0, 1}}, {U'┤', {1, 1, 1, 0}},
      {U'┬', {0, 1, 1, 1}}, {U'┴', {1, 0, 1, 1}}, {U'┼', {1, 1, 1, 1}}, {U'═', {0, 0, 2, 2}},
      {U'║', {2, 2, 0, 0}}, {U'╒', {0, 1, 0, 2}}, {U'╓', {0, 2, 0, 1}}, {U'╔', {0, 2, 0, 2}},
      {U'╕', {0, 1, 2, 0}}, {U'╖', {0, 2, 1, 0}}, {U'╗', {0, 2, 2, 0}}, {U'╘', {1, 0, 0, 2}},
      {U'╙', {2, 0, 0, 1}}, {U'╚', {2, 0, 0, 2}}, {U'╛', {1, 0, 2, 0}}, {U'╜', {2, 0, 1, 0}},
      {U'╝', {2, 0, 2, 0}}, {U'╞', {1, 1, 0, 2}}, {U'╟', {2, 2, 0, 1}}, {U'╠', {2, 2, 0, 2}},
      {U'╡', {1, 1, 2, 0}}, {U'╢', {2, 2, 1, 0}}, {U'╣', {2, 2, 2, 0}}, {U'╤', {0, 1, 2, 2}},
      {U'╥', {0, 2, 1, 1}}, {U'╦', {0, 2, 2, 2}}, {U'╧', {1, 0, 2, 2}}, {U'╨', {2, 0, 1, 1}},
      {U'╩', {2, 0, 2, 2}}, {U'╪', {1, 1, 2, 2}}, {U'╫', {2, 2, 1, 1}}, {U'╬', {2, 2, 2, 2}},
  };
  for (const Entry& e : BOXES)
    if (e.c == c) {
      arms = e.arms;
      return true;
    }
  return false;
}

constexpr int LINE = 2;  // line width
constexpr int HALF = LINE / 2;
constexpr int GAP = 3;  // a double line's rails lie this far either side of the centre

// Where a rail of an arm stops towards the centre, as an offset from it (towards the arm is
// positive): at the nearer or the farther rail of a crossing double line, or at the centre.
// rail is -1 or +1 for the two rails of a double arm (the side of the crossing arms it lies on),
// 0 for a single arm; before and after are the crossing arms on those sides.
int rail_end(int rail, int before, int after) {
  const int same = rail < 0 ? before : after, other = rail < 0 ? after : before;
  if (rail == 0) {
    if (before == 2 && after == 2) return GAP;
    if (before == 2 || after == 2) return -GAP;
    return 0;
  }
  if (same == 2) return GAP;
  if (other == 2) return -GAP;
  return 0;
}

void box_rects(const Arms& a, int x, int y, std::vector<Rect>& out) {
  const int cx = x + CELL_WIDTH / 2, cy = y + CELL_HEIGHT / 2;
  auto rails = [](int weight) { return weight == 2 ? std::vector<int>{-1, 1} : std::vector<int>{0}; };
  if (a.left)
    for (int r : rails(a.left))
      out.push_back({x, cy + r * GAP - HALF, cx - rail_end(r, a.up, a.down) + HALF, cy + r * GAP + HALF});
  if (a.right)
    for (int r : rails(a.right))
      out.push_back({cx + rail_end(r, a.up, a.down) - HALF, cy + r * GAP - HALF, x + CELL_WIDTH, cy + r * GAP + HALF});
  if (a.up)
    for (int r : rails(a.up))
      out.push_back({cx + r * GAP - HALF, y, cx + r * GAP + HALF, cy - rail_end(r, a.left, a.right) + HALF});
  if (a.down)
    for (int r : rails(a.down))
      out.push_back({cx + r * GAP - HALF, cy + rail_end(r, a.left, a.right) - HALF, cx + r * GAP + HALF, y + CELL_HEIGHT});
}

// Block and shade characters: the part of the cell they fill, and how densely.
bool block_rect(char32_t c, int x, int y, Rect& rect, int& percent) {
  const int w = CELL_WIDTH, h = CELL_HEIGHT;
  percent = 100;
  switch (c) {
    case U'█': rect = {x, y, x + w, y + h}; return true;
    case U'▄': rect = {x, y + h / 2, x + w, y + h}; return true;
    case U'▀': rect = {x, y, x + w, y + h / 2}; return true;
    case U'▌': rect = {x, y, x + w / 2, y + h}; return true;
    case U'▐': rect = {x + w / 2, y, x + w, y + h}; return true;
    case U'░': percent = 25; break;
    case U'▒': percent = 50; break;
    case U'▓': percent = 75; break;
    default: return false;
  }
  rect = {x, y, x + w, y + h};
  return true;
}

void svg_open(std::ostringstream& svg, int width, int height, std::string_view title) {
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << ' ' << height << "\" font-family=\"" << FONT_FAMILY << "\" font-size=\""
      << FONT_SIZE << "\">\n<title>" << escaped(title) << "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"#000000\"/>\n";
}

// The cells of one rectangle of the screen, its top left cell drawn at (left, top).
void draw_cells(std::ostringstream& svg, const platform::Screen& screen, const Cells& cells, int left, int top) {
  // Backgrounds by colour, shapes by colour and density, glyphs by colour with their cells.
  std::map<std::string, std::vector<Rect>> backgrounds;
  std::map<std::pair<std::string, int>, std::vector<Rect>> shapes;
  std::map<int, std::vector<std::tuple<int, int, char32_t>>> glyphs;
  for (int row = cells.first_row; row <= cells.last_row; ++row)
    for (int column = cells.first_column; column <= cells.last_column; ++column) {
      const platform::Cell& cell = screen.cell(column, row);
      const int x = left + (column - cells.first_column) * CELL_WIDTH, y = top + (row - cells.first_row) * CELL_HEIGHT;
      const int colour = cell.attribute.foreground & 15;
      if (cell.attribute.background != 0)
        backgrounds[PALETTE[cell.attribute.background & 7]].push_back({x, y, x + CELL_WIDTH, y + CELL_HEIGHT});
      const char32_t c = platform::cp437_to_unicode(cell.ch);
      Arms arms{};
      Rect rect{};
      int percent = 0;
      if (c == U' ' || c == U'\u00A0') continue;
      if (box_arms(c, arms))
        box_rects(arms, x, y, shapes[{PALETTE[colour], 100}]);
      else if (block_rect(c, x, y, rect, percent))
        shapes[{PALETTE[colour], percent}].push_back(rect);
      else
        glyphs[colour].push_back({x, y, c});
    }

  for (const auto& [colour, rects] : backgrounds) svg << "<path fill=\"" << colour << "\" d=\"" << rect_path(rects) << "\"/>\n";
  for (const auto& [fill, rects] : shapes) {
    svg << "<path fill=\"" << fill.first << '"';
    if (fill.second != 100) svg << " fill-opacity=\"" << number(fill.second / 100.0) << '"';
    svg << " d=\"" << rect_path(rects) << "\"/>\n";
  }
  // Each glyph in an element of its own, centred in its cell: every renderer keeps it on the grid,
  // whatever the width of the font's characters.
  for (const auto& [colour, cells_of_colour] : glyphs) {
    svg << "<g fill=\"" << PALETTE[colour] << "\" text-anchor=\"middle\">\n";
    for (const auto& [x, y, c] : cells_of_colour) {
      std::string text;
      platform::append_utf8(text, c);
      svg << "<text x=\"" << x + CELL_WIDTH / 2 << "\" y=\"" << y + BASELINE << "\">" << escaped(text) << "</text>\n";
    }
    svg << "</g>\n";
  }
}

}  // namespace

std::string screen_svg(const platform::Screen& screen, std::string_view title) {
  std::ostringstream svg;
  svg_open(svg, platform::SCREEN_COLUMNS * CELL_WIDTH, platform::SCREEN_ROWS * CELL_HEIGHT, title);
  draw_cells(svg, screen, {1, 1, platform::SCREEN_COLUMNS, platform::SCREEN_ROWS}, 0, 0);
  svg << "</svg>\n";
  return svg.str();
}

std::string icon_svg(const platform::Screen& screen, const Cells& cells, std::string_view title) {
  const int width = (cells.last_column - cells.first_column + 1) * CELL_WIDTH;
  const int height = (cells.last_row - cells.first_row + 1) * CELL_HEIGHT;
  const int side = std::max(width, height) + 2 * CELL_WIDTH;
  std::ostringstream svg;
  svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << side << "\" height=\"" << side << "\" viewBox=\"0 0 "
      << side << ' ' << side << "\" font-family=\"" << FONT_FAMILY << "\" font-size=\"" << FONT_SIZE << "\">\n<title>"
      << escaped(title) << "</title>\n<rect width=\"100%\" height=\"100%\" rx=\"" << side / 8 << "\" fill=\"#000000\"/>\n";
  draw_cells(svg, screen, cells, (side - width) / 2, (side - height) / 2);
  svg << "</svg>\n";
  return svg.str();
}

std::string waveforms_svg(const std::vector<Waveform>& voices, std::string_view title) {
  constexpr int WIDTH = 800, MARGIN = 20, COLUMN_WIDTH = 380;
  constexpr int PLOT_WIDTH = 350, PLOT_LEFT = 15;  // inside a panel
  constexpr int PANEL_HEIGHT = 84, LABEL_HEIGHT = 22, AMPLITUDE = 24;
  constexpr int TOP = 36;
  const int per_column = (static_cast<int>(voices.size()) + 1) / 2;
  const int height = TOP + per_column * PANEL_HEIGHT + 26;

  // One time scale for all, in whole tens of milliseconds.
  double longest_ms = 0;
  for (const Waveform& v : voices)
    longest_ms = std::max(longest_ms, 1000.0 * static_cast<double>(v.samples.size()) / v.sample_rate);
  const int span_ms = std::max(10, static_cast<int>(std::ceil(longest_ms / 10)) * 10);
  const double pixels_per_ms = static_cast<double>(PLOT_WIDTH) / span_ms;

  std::ostringstream svg, frames, waves, labels;
  waves << "<g stroke=\"#55FFFF\" fill=\"none\">\n";
  svg_open(svg, WIDTH, height, title);
  svg << "<text fill=\"#FFFFFF\" x=\"" << MARGIN << "\" y=\"24\">" << escaped(title) << "</text>\n";
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const Waveform& v = voices[i];
    const int left = MARGIN + static_cast<int>(i) / per_column * COLUMN_WIDTH + PLOT_LEFT;
    const int top = TOP + static_cast<int>(i) % per_column * PANEL_HEIGHT;
    const int middle = top + LABEL_HEIGHT + AMPLITUDE + 2;
    const double length_ms = 1000.0 * static_cast<double>(v.samples.size()) / v.sample_rate;
    char length[32];
    std::snprintf(length, sizeof length, "%.2f", length_ms);
    std::string ms = length;
    while (ms.back() == '0') ms.pop_back();
    if (ms.back() == '.') ms.pop_back();
    labels << "<text fill=\"#FFFFFF\" x=\"" << left << "\" y=\"" << top + 16 << "\">" << escaped(v.name)
           << "</text>\n<text fill=\"#AAAAAA\" text-anchor=\"end\" x=\"" << left + PLOT_WIDTH << "\" y=\"" << top + 16
           << "\">" << ms << " ms (" << v.samples.size() << " samples)</text>\n";
    // The time axis with a tick every 10 ms.
    frames << 'M' << left << ' ' << middle << 'h' << PLOT_WIDTH;
    for (int t = 0; t <= span_ms; t += 10)
      frames << 'M' << number(left + t * pixels_per_ms) << ' ' << middle + AMPLITUDE + 2 << "v4";
    // Each pixel column: a line from the lowest to the highest sample in it, at least a pixel high.
    const double samples_per_pixel = v.sample_rate / (1000.0 * pixels_per_ms);
    waves << (v.random ? RANDOM_WAVE : "<path") << " d=\"";
    for (int x = 0;; ++x) {
      const auto first = static_cast<std::size_t>(std::floor(x * samples_per_pixel));
      const auto end = std::min(v.samples.size(), static_cast<std::size_t>(std::floor((x + 1) * samples_per_pixel)));
      if (first >= v.samples.size()) break;
      if (first >= end) continue;
      const auto [low, high] = std::minmax_element(v.samples.begin() + static_cast<std::ptrdiff_t>(first),
                                                   v.samples.begin() + static_cast<std::ptrdiff_t>(end));
      double y_top = middle - *high * AMPLITUDE, y_bottom = middle - *low * AMPLITUDE;
      if (y_bottom - y_top < 1) {
        const double centre = (y_top + y_bottom) / 2;
        y_top = centre - 0.5;
        y_bottom = centre + 0.5;
      }
      waves << 'M' << number(left + x + 0.5) << ' ' << number(y_top) << 'V' << number(y_bottom);
    }
    waves << "\"/>\n";
  }
  svg << "<path stroke=\"#555555\" fill=\"none\" d=\"" << frames.str() << "\"/>\n";
  svg << waves.str() << "</g>\n";
  svg << labels.str();
  // The scale under each column.
  for (int column = 0; column < 2; ++column) {
    const int left = MARGIN + column * COLUMN_WIDTH + PLOT_LEFT;
    const int y = TOP + per_column * PANEL_HEIGHT + 12;
    for (int t = 0; t <= span_ms; t += 10)
      svg << "<text fill=\"#AAAAAA\" font-size=\"12\" text-anchor=\"middle\" x=\"" << number(left + t * pixels_per_ms)
          << "\" y=\"" << y << "\">" << t << (t == span_ms ? " ms" : "") << "</text>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace pictures
