// A fixed table indexed from 1, as the records number their slots, steps and modules.
#pragma once

#include <array>
#include <cstdlib>

namespace base {

// An index outside 1..N is a programming error and stops the program.
template <typename T, int N>
class OneBased {
 public:
  T& operator[](int index) {
    if (index < 1 || index > N) std::abort();
    return items_[index - 1];
  }
  const T& operator[](int index) const {
    if (index < 1 || index > N) std::abort();
    return items_[index - 1];
  }
  static constexpr int size() { return N; }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const OneBased&) const = default;

 private:
  std::array<T, N> items_{};
};

}  // namespace base
