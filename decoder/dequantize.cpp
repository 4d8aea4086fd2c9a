#include "decoder/dequantize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>


namespace tamrak {

namespace {

constexpr int WEIGHT_FIELDS = 6;
constexpr int WEIGHT_FIELD_BITS = 5;
constexpr std::uint32_t WEIGHT_FIELD_MASK = 31;
constexpr int SELECTOR_SHIFT = 30;
constexpr std::size_t FACTOR_SPACING = 16;  // every sixteenth coefficient, from 15

// Anchor weights w0..w6: w_i = 1 / 2^((f_i − 15)/2), w6 = 1.
std::array<double, 7> anchor_weights(std::uint32_t weight_code) {
  std::array<double, 7> w{};
  for (int i = 0; i < WEIGHT_FIELDS; ++i) {
    const int field = static_cast<int>((weight_code >> (WEIGHT_FIELD_BITS * i)) & WEIGHT_FIELD_MASK);
    w[static_cast<std::size_t>(i)] = 1.0 / std::pow(2.0, (field - 15) * 0.5);
  }
  w[6] = 1.0;
  return w;
}

// Piecewise-linear curve through (d_i, w_i), flat before d0 and 1.0 from d6
// on, into table[0..count-1]. A segment whose end is not beyond the fill
// position writes nothing and computes no slope, so zero-width segments (as
// degree 5 has) never divide by zero; every fill stops at `count`.
void fill_curve(const KernelTable& kernels, float* table, int count,
                const std::array<std::int32_t, 7>& d, const std::array<double, 7>& w) {
  int g = 0;
  if (d[0] > 0) {
    const int end = std::min(d[0], count);
    std::fill(table, table + end, static_cast<float>(w[0]));
    g = end;
  }
  for (std::size_t i = 1; i < 7; ++i) {
    const int a = d[i - 1];
    const int b = d[i];
    if (b <= g) {
      continue;
    }
    const double slope = (w[i] - w[i - 1]) / static_cast<double>(b - a);
    const int end = std::min(b, count);
    kernels.weight_segment(table, g, end, w[i - 1], slope, a);
    g = end;
  }
  std::fill(table + std::max(g, 0), table + count, 1.0f);
}

// The reciprocal weights 1/T[k] into table[0..count).
void reciprocal_weights(const KernelTable& kernels, float* table, int count,
                        const std::array<std::int32_t, 7>& division_points,
                        std::uint32_t weight_code, std::int32_t scale_code) {
  const std::size_t n = static_cast<std::size_t>(count);
  fill_curve(kernels, table, count, division_points, anchor_weights(weight_code));

  const std::uint32_t selector = weight_code >> SELECTOR_SHIFT;
  const double factor = static_cast<float>((selector + 2) * 0.5);
  for (std::size_t k = FACTOR_SPACING - 1; k < n; k += FACTOR_SPACING) {
    table[k] = static_cast<float>(static_cast<double>(table[k]) * factor);
  }
  // The scale cancels at the last coefficient. A scale code of 0 makes its
  // reciprocal infinite and that output not-a-number, as the format defines.
  table[n - 1] = static_cast<float>(scale_code);
  kernels.reciprocals(table, n);
}

}  // namespace

void weight_segment_plain(float* table, int from, int to, double start, double slope, int anchor) {
  for (int g = from; g < to; ++g) {
    table[g] = static_cast<float>(start + slope * static_cast<double>(g - anchor));
  }
}

void reciprocals_plain(float* table, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    table[k] = static_cast<float>(1.0 / static_cast<double>(table[k]));
  }
}

void weight_products_plain(double* products, const float* table, double base, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) products[k] = base * static_cast<double>(table[k]);
}

void scale_products_plain(float* out, const double* products, const std::int32_t* coefficients,
                          std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    out[k] = static_cast<float>(products[k] * static_cast<double>(coefficients[k]));
  }
}

int dequantize_block(DecoderState& state, float* out, const std::int32_t* coefficients,
                     int count, std::uint32_t weight_code, std::int32_t scale_code) {
  if (count <= 0) {
    return count;
  }
  const std::size_t n = static_cast<std::size_t>(count);
  const KernelTable& kernels = *state.kernels;
  float* table = state.weight_table.data();
  const double base = std::sqrt(2.0 / static_cast<double>(count)) * static_cast<double>(scale_code);
  const bool with_products = state.weight_products.size() >= n;
  double* products = state.weight_products.data();
  const DecoderState::WeightTableKey key{count, weight_code, scale_code, state.division_points};
  DecoderState::WeightTableKey& held = state.weight_table_key;
  if (held.count == count && held.weight_code == weight_code &&
      held.division_points == state.division_points) {
    if (held.scale_code != scale_code) {
      // Only the scale changed, as encoders that choose it block by block
      // make it: it sets the last reciprocal and the products alone.
      table[n - 1] = static_cast<float>(1.0 / static_cast<double>(static_cast<float>(scale_code)));
      if (with_products) kernels.weight_products(products, table, base, n);
      held.scale_code = scale_code;
    }
  } else {
    reciprocal_weights(kernels, table, count, state.division_points, weight_code, scale_code);
    if (with_products) kernels.weight_products(products, table, base, n);
    held = key;
  }

  if (with_products) {
    kernels.scale_products(out, products, coefficients, n);
    return count;
  }
  // A state without room for the products (the decoder always has it): the
  // plain form, which the products reproduce bit for bit.
  for (std::size_t k = 0; k < n; ++k) {
    out[k] = static_cast<float>((base * static_cast<double>(table[k])) *
                                static_cast<double>(coefficients[k]));
  }
  return count;
}

}  // namespace tamrak
