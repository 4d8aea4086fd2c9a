#pragma once
// The kernels a decoder runs, one record of functions per kernel level. A
// decoding context picks its record once, when its level is chosen, and
// calls through it block by block; every record gives the same bits as the
// plain one, which is the portable reference.

#include <cstddef>
#include <cstdint>

#include "support/kernel_level.h"
#include "transform/lapped_transform.h"

namespace tamrak {

struct KernelTable {
  KernelLevel level;

  // The loops of dequantize_block (decoder/dequantize.h).
  // table[g] = float(start + slope·(g − anchor)) for g in [from, to).
  void (*weight_segment)(float* table, int from, int to, double start, double slope, int anchor);
  // table[k] = float(1 / table[k]) for k < n.
  void (*reciprocals)(float* table, std::size_t n);
  // products[k] = base·table[k] in double for k < n.
  void (*weight_products)(double* products, const float* table, double base, std::size_t n);
  // out[k] = float(products[k]·coefficients[k]) for k < n.
  void (*scale_products)(float* out, const double* products, const std::int32_t* coefficients,
                         std::size_t n);

  // A packet's coefficients from its bytes (decoder/coefficients.h).
  void (*rebuild_coefficients)(const std::uint8_t* bytes, std::size_t block, std::size_t entries,
                               std::int32_t* out);

  // In place over the 2^degree values (transform/lapped_transform.h).
  void (*inverse_odd_rotations)(float* values, const RotationParam* params, unsigned degree);
  // A middle block of 2^degree samples: the un-rotated block `z` butterflied
  // into the lap slot `lap`, overlapped with the half-block held there and
  // through the inverse DCT into `samples`. `x` (N floats) is scratch and
  // `z` is destroyed.
  void (*middle_synthesis)(float* samples, float* x, float* lap, float* z, int degree);
  // A closing block: the held half-block (the even entries of `held`, left
  // as they are) overlapped with the odd entries y[2k+1] of the un-rotated
  // half-block as x[2k] = held[2k] − y[2k+1], x[2k+1] = held[2k] + y[2k+1],
  // and through the inverse DCT into `samples`. `x` is scratch, `y` is
  // destroyed.
  void (*closing_synthesis)(float* samples, float* x, const float* held, float* y, int degree);

  // Rounds and clamps `count` samples to 16 bits at out[i·stride]
  // (decoder/block_reconstruction.h).
  void (*floats_to_pcm16)(std::int16_t* out, int stride, const float* samples, int count);
  // Samples of samples[0, count) equal to -32768 or 32767
  // (decoder/clipped_count.h).
  std::uint64_t (*count_clipped)(const std::int16_t* samples, std::size_t count);
};

// The record of `level`; the plain one where this build or processor cannot
// run `level`. Records are constant and live as long as the program.
const KernelTable& kernel_table(KernelLevel level);

}  // namespace tamrak
