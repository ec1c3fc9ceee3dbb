// splitmix64 with rejection sampling, so every value of 0..n-1 is equally likely.
#include "platform/machine/random.h"

namespace platform {

std::uint64_t Random::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint16_t Random::below(std::uint16_t n) {
  if (n == 0) return 0;
  const std::uint32_t range = n;
  const std::uint64_t limit = 0x1'0000'0000ULL - (0x1'0000'0000ULL % range);  // multiple of range
  for (;;) {
    const std::uint64_t r = next() & 0xFFFF'FFFFULL;
    if (r < limit) return static_cast<std::uint16_t>(r % range);
  }
}

void Random::reseed(std::uint64_t seed) { state_ = seed; }

}  // namespace platform
