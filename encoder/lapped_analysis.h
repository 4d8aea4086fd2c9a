#pragma once
// Analysis side of the lapped transform: the exact inverse of the decoder's
// block synthesis (inverse rotations, pair butterflies, overlap with the held
// half-block, inverse DCT). It gives, for every coded block of a run, the
// dequantized coefficients that make the decoder reproduce the run's samples;
// quantizing them is the caller's business.
//
// One run of k output blocks of N samples is coded as an opening block (from
// output block 0), k − 1 middle blocks (middle block m emits output block m
// and is found from output blocks m and m + 1) and a closing block (emits
// output block k − 1). With X = forward_dct(block) · 2/N, so that
// inverse_dct(X) gives the block back, the pair (X[2j], X[2j+1]) splits into
// a held half H[j] = (X[2j] + X[2j+1]) / 2, which the coded block before
// supplies, and a current half C[j] = (X[2j] − X[2j+1]) / 2, which the
// coded block that emits it supplies:
//   opening: odd entries H_0, rotated;
//   middle m: (H_{m+1} + C_m, H_{m+1} − C_m) at (2j, 2j+1), rotated;
//   closing: odd entries −C_{k−1}, rotated.
// Everything, the forward DCT included, is carried in double: the samples
// then come back with no error beyond the decoder's own float rounding.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transform/lapped_transform.h"

namespace tamrak {

// The forward rotation cascade: the exact inverse, in double, of
// inverse_odd_rotations with the same table (each 2×2 step inverted with its
// determinant, levels bottom first, pairs from the lowest up). Rotates the
// odd-indexed entries of the N = 2^degree values; even entries are left
// alone. degree >= 4.
void forward_odd_rotations(double* values, const RotationParam* params, unsigned degree);

// Unnormalised DCT-II with the first coefficient halved, in double:
// out[k·stride] = sum_n in[n]·cos(pi(2n+1)k / 2N), out[0] half of its sum,
// so that inverse_dct of (2/N)·out gives `in` back. O(N log N); `in` is
// destroyed; `work` is N doubles of scratch; degree 2..12.
void forward_dct_double(double* out, std::size_t stride, double* in, double* work, int degree);

// One channel's run in progress. Buffers are sized once for the largest
// block; nothing is allocated per block.
struct LappedAnalysis {
  int degree = 0;                          // block degree of the run
  const RotationParam* params = nullptr;   // rotation table of `degree`
  std::vector<double> dct_input;           // largest N
  std::vector<double> dct_output;          // largest N
  std::vector<double> dct_work;            // largest N
  std::vector<double> pending_current;     // C of the last block, largest N/2
  bool started = false;                    // a block of the run has been analysed
};

// Sizes the buffers for blocks of up to 2^max_degree samples. Gives 0, or 1
// when they cannot be allocated.
int lapped_analysis_init(LappedAnalysis& analysis, int max_degree);

// Starts a run of blocks of 2^degree samples, rotated with `params`
// (the table of that degree).
void lapped_analysis_open_run(LappedAnalysis& analysis, int degree, const RotationParam* params);

// Takes the run's next output block (N samples) and writes the N dequantized
// values of the coded block it completes into `target`: the opening block for
// the run's first output block (even entries 0), a middle block for the
// others.
void lapped_analysis_add_block(LappedAnalysis& analysis, const float* samples, double* target);

// Writes the closing block of the run (N values, even entries 0) into
// `target`; the run is then over.
void lapped_analysis_close_run(LappedAnalysis& analysis, double* target);

}  // namespace tamrak
