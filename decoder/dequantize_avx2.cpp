/*
 * Runs the weight-table and coefficient-scaling loops with AVX2 in double arithmetic. Each loop
 * takes whole groups through vector registers and leaves the remainder to a scalar loop of the
 * same formula, so nothing past the end is touched. Results are narrowed to float only when stored
 * in a float array; products_of keeps doubles, the form scale_products reads. The exported
 * functions just forward to these loops.
 */
#include "decoder/dequantize_avx2.h"

#include "support/kernel_level.h"

#if TAMRAK_HAVE_AVX2_KERNELS

#include <immintrin.h>

namespace tamrak {
namespace {

TAMRAK_TARGET_AVX2 void segment(float* table, int from, int to, double start, double slope,
                                int anchor) {
  const __m256d start4 = _mm256_set1_pd(start);
  const __m256d slope4 = _mm256_set1_pd(slope);
  // g − anchor is an integer, exact in double, and so is each step of 4.
  __m256d offset = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(from - anchor)),
                                 _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
  const __m256d four = _mm256_set1_pd(4.0);
  int g = from;
  for (; g + 4 <= to; g += 4) {
    // Multiply and add are separate operations, each rounding; a fused one would round once and
    // could change the last bit.
    const __m256d value = _mm256_add_pd(start4, _mm256_mul_pd(slope4, offset));
    _mm_storeu_ps(table + g, _mm256_cvtpd_ps(value));
    offset = _mm256_add_pd(offset, four);
  }
  // With from = 3, to = 9 and anchor = 5, the vector loop fills 3 to 6 from offsets −2 to 1, and
  // this loop fills 7 and 8.
  for (; g < to; ++g) {
    table[g] = static_cast<float>(start + slope * static_cast<double>(g - anchor));
  }
}

TAMRAK_TARGET_AVX2 void reciprocals(float* table, std::size_t n) {
  const __m256d one = _mm256_set1_pd(1.0);
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    // Four entries are loaded before the same four are overwritten, so working in place is sound.
    // A zero entry becomes an infinity.
    const __m256d t = _mm256_cvtps_pd(_mm_loadu_ps(table + k));
    _mm_storeu_ps(table + k, _mm256_cvtpd_ps(_mm256_div_pd(one, t)));
  }
  for (; k < n; ++k) {
    table[k] = static_cast<float>(1.0 / static_cast<double>(table[k]));
  }
}

TAMRAK_TARGET_AVX2 void scale_products(float* out, const double* products,
                                       const std::int32_t* coefficients, std::size_t n) {
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256d q_low =
        _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k)));
    const __m256d q_high =
        _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k + 4)));
    // Each 32-bit coefficient is exact in double, so rounding happens only in the product and in
    // the narrowing.
    _mm_storeu_ps(out + k, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(products + k), q_low)));
    _mm_storeu_ps(out + k + 4,
                  _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_loadu_pd(products + k + 4), q_high)));
  }
  for (; k < n; ++k) {
    out[k] = static_cast<float>(products[k] * static_cast<double>(coefficients[k]));
  }
}

TAMRAK_TARGET_AVX2 void products_of(double* products, const float* table, double base,
                                    std::size_t n) {
  const __m256d base4 = _mm256_set1_pd(base);
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    _mm256_storeu_pd(products + k, _mm256_mul_pd(base4, _mm256_cvtps_pd(_mm_loadu_ps(table + k))));
  }
  for (; k < n; ++k) products[k] = base * static_cast<double>(table[k]);
}

}  // namespace

void weight_products_avx2(double* products, const float* table, double base, std::size_t n) {
  products_of(products, table, base, n);
}

void scale_products_avx2(float* out, const double* products, const std::int32_t* coefficients,
                         std::size_t n) {
  scale_products(out, products, coefficients, n);
}

void weight_segment_avx2(float* table, int from, int to, double start, double slope, int anchor) {
  segment(table, from, to, start, slope, anchor);
}

void reciprocals_avx2(float* table, std::size_t n) { reciprocals(table, n); }

}  // namespace tamrak

#endif
