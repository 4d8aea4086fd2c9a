#pragma once
// Synthesis kernels of the lapped transform that run before the inverse DCT:
// inverse rotations among the odd coefficients, pair half-butterflies, and
// the overlap of a block with the half-block held from the previous one.

#include <cstdint>
#include <vector>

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

// (a, b) at (i, i+1), i even, becomes ((a + b)·0.5, (a − b)·0.5).
void butterfly_halves(float* values, unsigned degree);

// For even i: out[i] = held[i] + current[i+1], out[i+1] = held[i] − current[i+1].
// Reads only even `held` entries and odd `current` entries.
void overlap_pairs(float* out, const float* held, const float* current, unsigned degree);

}  // namespace tamrak
