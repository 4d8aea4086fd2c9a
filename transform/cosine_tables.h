#pragma once
// Cosine tables of the DCT kernels, built once on first use (from any thread)
// and never changed after. Table d (1..11) holds 2^d floats, entry i =
// cos((2i+1)·pi / (4·2^d)) rounded to float.

#include <cstddef>
#include <cstdint>

#include "support/bit_cast.h"

namespace tamrak {

constexpr int MIN_COSINE_TABLE_DEGREE = 1;
constexpr int MAX_COSINE_TABLE_DEGREE = 11;

// The table of degree d (1..11).
const float* cosine_table(int degree);

// All eleven tables back to back, the table of degree d at offset 2^d − 2.
// A transform that reads several tables takes the store once and finds them
// with cosine_table_in, not through a first-use check for each.
const float* cosine_table_store();
inline const float* cosine_table_in(const float* store, int degree) {
  return store + ((std::size_t{1} << degree) - 2);
}

inline constexpr float COS_QUARTER_PI = bit_cast<float>(std::uint32_t{0x3F3504F3});
inline constexpr float SQRT_TWO = bit_cast<float>(std::uint32_t{0x3FB504F3});

}  // namespace tamrak
