#pragma once
// Turns one block's quantized coefficients into the float coefficients of
// the inverse lapped transform, under the block's weight and scale codes.

#include <cstddef>
#include <cstdint>

#include "decoder/decoder_state.h"

namespace tamrak {

// out[k] = float(F·(1/T[k])·q[k]) with F = sqrt(2/N)·scale_code and T the
// weighting curve anchored at state.division_points, every sixteenth entry
// scaled by the factor selector, and T[N−1] = scale_code. Keeps 1/T in the
// first `count` entries of state.weight_table, where the next block of the
// same size and codes finds them (state.weight_table_key), and F·(1/T[k])
// in state.weight_products where that has room; count = state.block_size.
// Gives count.
int dequantize_block(DecoderState& state, float* out, const std::int32_t* coefficients,
                     int count, std::uint32_t weight_code, std::int32_t scale_code);

// Its loops, plain, as the plain kernel table has them (decoder/kernel_table.h
// gives each one's contract; decoder/dequantize_avx2.h the AVX2 ones).
void weight_segment_plain(float* table, int from, int to, double start, double slope, int anchor);
void reciprocals_plain(float* table, std::size_t n);
void weight_products_plain(double* products, const float* table, double base, std::size_t n);
void scale_products_plain(float* out, const double* products, const std::int32_t* coefficients,
                          std::size_t n);

}  // namespace tamrak
