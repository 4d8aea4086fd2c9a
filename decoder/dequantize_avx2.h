#pragma once
// The loops of dequantize_block with AVX2 (call only where the processor has
// it): the same operations, rounded at the same points, four per instruction.

#include <cstddef>
#include <cstdint>

#include "support/kernel_level.h"

#if TAMRAK_HAVE_AVX2_KERNELS

namespace tamrak {

// table[g] = float(start + slope·(g − anchor)) for g in [from, to).
void weight_segment_avx2(float* table, int from, int to, double start, double slope, int anchor);

// table[k] = float(1 / table[k]) for k < n.
void reciprocals_avx2(float* table, std::size_t n);

// products[k] = base·table[k] (in double) for k < n.
void weight_products_avx2(double* products, const float* table, double base, std::size_t n);

// out[k] = float(products[k]·q[k]) for k < n.
void scale_products_avx2(float* out, const double* products, const std::int32_t* coefficients,
                         std::size_t n);

}  // namespace tamrak

#endif
