// Text of a fixed capacity, as the records and key names hold it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Text of at most N code page 437 bytes. Assigning a longer text keeps its first N bytes;
// equality compares length and bytes, trailing blanks and letter case included.
template <std::size_t N>
class BoundedString {
 public:
  BoundedString() = default;
  explicit BoundedString(std::string_view text) { assign(text); }

  void assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), N));
    std::copy_n(text.data(), length_, chars_.data());
  }
  BoundedString& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  template <std::size_t M>
  BoundedString& operator=(const BoundedString<M>& other) {
    assign(other.view());
    return *this;
  }

  std::string_view view() const { return {chars_.data(), length_}; }
  std::string str() const { return std::string(view()); }
  std::size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }

  friend bool operator==(const BoundedString& a, const BoundedString& b) { return a.view() == b.view(); }
  friend bool operator==(const BoundedString& a, std::string_view b) { return a.view() == b; }

 private:
  std::uint8_t length_ = 0;
  std::array<char, N> chars_{};
};

}  // namespace base
