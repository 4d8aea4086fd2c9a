#pragma once
// Shared inputs of the transform tests.

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace tamrak::testing {

inline std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// n values spread evenly over [-1, 1), the same for the same seed everywhere.
inline std::vector<float> random_block(std::size_t n, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<float> values(n);
  for (float& v : values) {
    v = static_cast<float>(static_cast<double>(engine()) / 2147483648.0 - 1.0);
  }
  return values;
}

}  // namespace tamrak::testing
