// Expected screen rows built from (column, text) pieces, and a display that records frames.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"
#include "support/test_machine.h"

namespace test {

struct Piece {
  int column;
  std::string_view text;  // UTF-8, one glyph per cell
};

// An 80-cell row of blanks with each piece written from its column.
inline std::string row_of(std::initializer_list<Piece> pieces) {
  std::vector<std::string> cells(80, " ");
  for (const Piece& p : pieces) {
    int c = p.column - 1;
    for (std::size_t i = 0; i < p.text.size();) {
      std::size_t len = 1;
      const auto b = static_cast<unsigned char>(p.text[i]);
      if (b >= 0xF0) len = 4;
      else if (b >= 0xE0) len = 3;
      else if (b >= 0xC0) len = 2;
      cells.at(static_cast<std::size_t>(c++)) = std::string(p.text.substr(i, len));
      i += len;
    }
  }
  std::string out;
  for (const auto& cell : cells) out += cell;
  return out;
}

inline std::string repeated(std::string_view glyph, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += glyph;
  return s;
}

struct Run {
  int column;
  int length;
  char letter;
};

// An 80-letter attribute row: N everywhere except the given runs.
inline std::string attrs_of(std::initializer_list<Run> runs) {
  std::string out(80, 'N');
  for (const Run& r : runs) out.replace(static_cast<std::size_t>(r.column - 1), static_cast<std::size_t>(r.length),
                                        std::string(static_cast<std::size_t>(r.length), r.letter));
  return out;
}

// Records the screen each time the program blocks or polls, with the timeline position.
class FrameRecorder final : public platform::Display {
 public:
  struct Frame {
    std::int64_t at_ns;
    std::vector<std::string> rows;   // rows[r - 1]
    std::vector<std::string> attrs;  // attrs[r - 1]
  };
  explicit FrameRecorder(TestMachine& m) : m_(m) { platform::machine().display = this; }
  ~FrameRecorder() override { platform::machine().display = nullptr; }
  void present(const platform::Screen&) override {
    Frame f{m_.clock.position_ns(), {}, {}};
    for (int r = 1; r <= 25; ++r) {
      f.rows.push_back(m_.row(r));
      f.attrs.push_back(m_.attrs(r));
    }
    frames.push_back(std::move(f));
  }
  std::vector<Frame> frames;

 private:
  TestMachine& m_;
};

}  // namespace test
