#pragma once
// Shared inputs of the transform tests.

#include <bit>
#include <cmath>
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

// Inputs for the fast-path comparisons, by kind: 0 ordinary values in
// [-1, 1); 1 finite values of widely spread magnitudes (2^-40 to 2^40); 2
// subnormal and tiny values; 3 arbitrary bit patterns (infinite and
// not-a-number values included); 4 huge values (2^100 up to the largest
// float), whose sums overflow.
constexpr int INPUT_KINDS = 5;

inline std::vector<float> input_of_kind(std::size_t n, std::uint32_t seed, int kind) {
  if (kind == 0) {
    return random_block(n, seed);
  }
  std::mt19937 engine(seed);
  std::vector<float> values(n);
  for (float& v : values) {
    std::uint32_t pattern = static_cast<std::uint32_t>(engine());
    if (kind == 1) {
      const std::uint32_t exponent = 127 - 40 + static_cast<std::uint32_t>(engine() % 81);
      pattern = (pattern & 0x807FFFFFu) | (exponent << 23);
    } else if (kind == 2) {
      pattern &= 0x80FFFFFFu;  // biased exponents 0 and 1
    } else if (kind == 4) {
      const std::uint32_t exponent = 127 + 100 + static_cast<std::uint32_t>(engine() % 28);
      pattern = (pattern & 0x807FFFFFu) | (exponent << 23);
    }
    v = std::bit_cast<float>(pattern);
  }
  return values;
}

// Equal bits, or both not-a-number (payloads are not part of any result).
inline bool same_value(float a, float b) {
  return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b));
}

}  // namespace tamrak::testing
