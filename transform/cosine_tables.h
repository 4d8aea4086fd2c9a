#pragma once
// Process-wide cosine tables of the DCT kernels, filled once at start-up.
// Table d (1..11) holds 2^d floats, entry i = cos((2i+1)·pi / (4·2^d)).

#include <cstdint>

namespace tamrak {

constexpr int MIN_COSINE_TABLE_DEGREE = 1;
constexpr int MAX_COSINE_TABLE_DEGREE = 11;

// Fills the tables, cos_quarter_pi and sqrt_two. Idempotent; must run before
// the first transform.
void build_cosine_tables();

// The table of degree d (1..11); valid after build_cosine_tables.
const float* cosine_table(int degree);

extern float cos_quarter_pi;  // 0x3F3504F3
extern float sqrt_two;        // 0x3FB504F3

}  // namespace tamrak
