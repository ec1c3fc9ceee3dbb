// Pseudo-random numbers: a fixed seed at start, reseeded from the time of day on request.
#pragma once

#include <cstdint>

namespace platform {

class Random {
 public:
  static constexpr std::uint64_t START_SEED = 0x5441'4D42'4958'0001ULL;

  // Uniform over 0..n-1; n = 0 gives 0.
  std::uint16_t below(std::uint16_t n);
  void reseed(std::uint64_t seed);

 private:
  std::uint64_t next();
  std::uint64_t state_ = START_SEED;
};

}  // namespace platform
