#pragma once
// Synthesis kernels of the lapped transform that run before the inverse DCT:
// inverse rotations among the odd coefficients, pair half-butterflies, and
// the overlap of a block with the half-block held from the previous one.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/kernel_level.h"

namespace tamrak {

struct RotationParam {
  float sine;
  float cosine;
};

// Groups of seven rotations, one group per spacing 2, 16, 128, 1024 below N.
using RotationTable = std::vector<RotationParam>;

// The rotation table for blocks of 2^degree samples (degree >= 1): room for
// 8·(1 + (degree-1)/3) entries, of which the first 7 per group are filled.
// Empty when the allocation fails.
RotationTable build_rotation_table(unsigned degree);

// In place over the N = 2^degree values; rotates odd-indexed entries only.
// `params` must come from build_rotation_table(degree); degree >= 4.
void inverse_odd_rotations(float* values, const RotationParam* params, unsigned degree);

// The same with AVX2 (call only where the processor has it; a build without
// AVX2 kernels runs the plain one).
void inverse_odd_rotations_avx2(float* values, const RotationParam* params, unsigned degree);

// The pieces inverse_odd_rotations is made of: it rotates level g (spacing
// 2·8^g) for g = rotation_levels(degree) − 1 down to 0. One call rotates the
// chains of one level from chain `first_chain` on; level 0's chains are
// independent of each other.
std::size_t rotation_levels(unsigned degree);
void inverse_odd_rotation_level(float* values, const RotationParam* params, unsigned degree,
                                std::size_t level, std::size_t first_chain);

// (a, b) at (i, i+1), i even, becomes ((a + b)·0.5, (a − b)·0.5).
void butterfly_halves(float* values, unsigned degree);

// For even i: out[i] = held[i] + current[i+1], out[i+1] = held[i] − current[i+1].
// Reads only even `held` entries and odd `current` entries.
void overlap_pairs(float* out, const float* held, const float* current, unsigned degree);

// butterfly_halves of `values` into `lap`, and overlap_pairs of the held
// half-block (the even entries of `lap` before the call) with it into `out`,
// in one pass: `lap` ends up holding the butterflied block, as if it had been
// copied there. `values` is only read. The same bits as the two in turn.
void butterfly_overlap(float* out, float* lap, const float* values, unsigned degree);

// The same with AVX2 (as inverse_odd_rotations_avx2).
void butterfly_overlap_avx2(float* out, float* lap, const float* values, unsigned degree);

#if TAMRAK_HAVE_AVX2_KERNELS
// butterfly_overlap with AVX2 (degree 3 and up), its output x split as the
// inverse DCT's first step splits its input: x[2k] to even[k] and
// x[2k+1]·table[k], rounded to float, to odd[k], for k < N/2, with `table` the
// cosine table of degree − 1 (see inverse_dct_of_split_avx2).
void butterfly_overlap_split_avx2(float* even, float* odd, float* lap, const float* values,
                                  const float* table, unsigned degree);
// A closing block's overlap of the held half-block (the even entries of
// `held`) with the odd entries y of `values`, x[2k] = held[2k] − y[2k+1] and
// x[2k+1] = held[2k] + y[2k+1], split in the same way (degree 3 and up).
void closing_overlap_split_avx2(float* even, float* odd, const float* held, const float* values,
                                const float* table, unsigned degree);
#endif

}  // namespace tamrak
