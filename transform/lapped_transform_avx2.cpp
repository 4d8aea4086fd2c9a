#include "support/kernel_level.h"
#include "transform/lapped_transform.h"

#if TAMRAK_HAVE_AVX2_KERNELS

#include <immintrin.h>

#include <cstddef>

namespace tamrak {
namespace {

// Four pairs per step. The pair sums and differences are taken in double
// (horizontal add and subtract of each pair, which come out in the lane order
// 0, 2, 1, 3), halved, rounded to float; the overlap is float arithmetic, as
// in the plain kernel (one operation of two floats rounds the same either way).
// The step's eight values (from values + i) are all read before anything is
// stored. `store` gets the overlap's even and odd results (x[i], x[i+2], ...
// and x[i+1], x[i+3], ...).
template <class Store>
TAMRAK_TARGET_AVX2 inline void butterfly_overlap_step(float* lap, const float* values,
                                                      std::size_t i, Store store) {
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d low = _mm256_cvtps_pd(_mm_loadu_ps(values + i));
  const __m256d high = _mm256_cvtps_pd(_mm_loadu_ps(values + i + 4));
  const __m128 sums = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_hadd_pd(low, high), half));
  const __m128 differences = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_hsub_pd(low, high), half));
  const __m128 even = _mm_shuffle_ps(sums, sums, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128 odd = _mm_shuffle_ps(differences, differences, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128 held =
      _mm_shuffle_ps(_mm_loadu_ps(lap + i), _mm_loadu_ps(lap + i + 4), _MM_SHUFFLE(2, 0, 2, 0));
  store(_mm_add_ps(held, odd), _mm_sub_ps(held, odd));
  _mm_storeu_ps(lap + i, _mm_unpacklo_ps(even, odd));
  _mm_storeu_ps(lap + i + 4, _mm_unpackhi_ps(even, odd));
}

TAMRAK_TARGET_AVX2 void butterfly_overlap_kernel(float* out, float* lap, const float* values,
                                                 std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    butterfly_overlap_step(lap, values, i, [out, i](__m128 out_even, __m128 out_odd) TAMRAK_TARGET_AVX2 {
      _mm_storeu_ps(out + i, _mm_unpacklo_ps(out_even, out_odd));
      _mm_storeu_ps(out + i + 4, _mm_unpackhi_ps(out_even, out_odd));
    });
  }
  if (i < n) {
    butterfly_overlap(out + i, lap + i, values + i, 1);  // n = 2 or 4: the pairs left
    if (i + 2 < n) butterfly_overlap(out + i + 2, lap + i + 2, values + i + 2, 1);
  }
}

// The same overlap with its result split as the inverse DCT's first step
// splits it: x[2k] to even[k], x[2k+1]·table[k] to odd[k] (a float product
// of the stored x, as there). n is a multiple of 8.
TAMRAK_TARGET_AVX2 void butterfly_overlap_split_kernel(float* even, float* odd, float* lap,
                                                       const float* values, const float* table,
                                                       std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8) {
    const std::size_t k = i / 2;
    butterfly_overlap_step(lap, values, i, [even, odd, table, k](__m128 out_even, __m128 out_odd)
                                               TAMRAK_TARGET_AVX2 {
      _mm_storeu_ps(even + k, out_even);
      _mm_storeu_ps(odd + k, _mm_mul_ps(out_odd, _mm_loadu_ps(table + k)));
    });
  }
}

// The rotations of one chain of eight members, for four chains side by side:
// member[j] holds member j of each chain. Per chain, as in the plain kernel,
// from the top pair down: (lower, upper) at (j, j+1) becomes (c·a + s·b,
// c·b − s·a) with a the lower and b the upper value, in double, each result
// rounded to float; the new lower is the next step's upper.
TAMRAK_TARGET_AVX2 inline void rotate_members(__m128* member, const __m256d* cosines,
                                              const __m256d* sines) {
  __m128 upper_float = member[7];
  for (int j = 6; j >= 0; --j) {
    const __m256d a = _mm256_cvtps_pd(member[j]);
    const __m256d b = _mm256_cvtps_pd(upper_float);
    const __m256d c = cosines[j];
    const __m256d s = sines[j];
    const __m256d lower = _mm256_add_pd(_mm256_mul_pd(c, a), _mm256_mul_pd(s, b));
    const __m256d upper = _mm256_sub_pd(_mm256_mul_pd(c, b), _mm256_mul_pd(s, a));
    member[j + 1] = _mm256_cvtpd_ps(upper);
    upper_float = _mm256_cvtpd_ps(lower);
  }
  member[0] = upper_float;
}

// Level 0 of the rotations (spacing 2) for four chains side by side: chain t
// holds the odd entries of base[16t .. 16t+16), members m0..m7.
TAMRAK_TARGET_AVX2 void rotate_four_chains(float* base, const __m256d* cosines,
                                           const __m256d* sines) {
  __m256 rows_a[4];
  __m256 rows_b[4];
  __m256 odds[4];
  for (int t = 0; t < 4; ++t) {
    rows_a[t] = _mm256_loadu_ps(base + 16 * t);
    rows_b[t] = _mm256_loadu_ps(base + 16 * t + 8);
    // [m0 m1 m4 m5 | m2 m3 m6 m7]
    odds[t] = _mm256_shuffle_ps(rows_a[t], rows_b[t], _MM_SHUFFLE(3, 1, 3, 1));
  }
  // A 4 × 4 transpose within each 128-bit lane: q0 = [M0 | M2], q1 = [M1 | M3],
  // q2 = [M4 | M6], q3 = [M5 | M7], Mj being member j of chains 0..3. The same
  // steps turn them back.
  auto transpose = [](__m256* v) TAMRAK_TARGET_AVX2 {
    const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]);
    const __m256 t1 = _mm256_unpackhi_ps(v[0], v[1]);
    const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]);
    const __m256 t3 = _mm256_unpackhi_ps(v[2], v[3]);
    v[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    v[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    v[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    v[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  };
  transpose(odds);
  __m128 member[8];
  member[0] = _mm256_castps256_ps128(odds[0]);
  member[2] = _mm256_extractf128_ps(odds[0], 1);
  member[1] = _mm256_castps256_ps128(odds[1]);
  member[3] = _mm256_extractf128_ps(odds[1], 1);
  member[4] = _mm256_castps256_ps128(odds[2]);
  member[6] = _mm256_extractf128_ps(odds[2], 1);
  member[5] = _mm256_castps256_ps128(odds[3]);
  member[7] = _mm256_extractf128_ps(odds[3], 1);

  rotate_members(member, cosines, sines);

  odds[0] = _mm256_set_m128(member[2], member[0]);
  odds[1] = _mm256_set_m128(member[3], member[1]);
  odds[2] = _mm256_set_m128(member[6], member[4]);
  odds[3] = _mm256_set_m128(member[7], member[5]);
  transpose(odds);
  for (int t = 0; t < 4; ++t) {
    // Odd lanes of a row take m0 m1 | m2 m3, of the next row m4 m5 | m6 m7.
    const __m256 low = _mm256_unpacklo_ps(odds[t], odds[t]);
    const __m256 high = _mm256_unpackhi_ps(odds[t], odds[t]);
    _mm256_storeu_ps(base + 16 * t, _mm256_blend_ps(rows_a[t], low, 0xAA));
    _mm256_storeu_ps(base + 16 * t + 8, _mm256_blend_ps(rows_b[t], high, 0xAA));
  }
}

// A level above level 0 for four chains side by side: member j of chain t
// at base[t·chain_step + j·spacing].
TAMRAK_TARGET_AVX2 void rotate_four_spaced_chains(float* base, std::size_t spacing,
                                                  std::size_t chain_step, const __m256d* cosines,
                                                  const __m256d* sines) {
  // Plain loads, not a gather: where the processor's gathers are slow they
  // cost more than the four loads.
  __m128 member[8];
  for (std::size_t j = 0; j < 8; ++j) {
    const float* slot = base + j * spacing;
    member[j] = _mm_setr_ps(slot[0], slot[chain_step], slot[2 * chain_step], slot[3 * chain_step]);
  }
  rotate_members(member, cosines, sines);
  for (std::size_t j = 0; j < 8; ++j) {
    float* slot = base + j * spacing;
    _mm_store_ss(slot, member[j]);
    _MM_EXTRACT_FLOAT(slot[chain_step], member[j], 1);
    _MM_EXTRACT_FLOAT(slot[2 * chain_step], member[j], 2);
    _MM_EXTRACT_FLOAT(slot[3 * chain_step], member[j], 3);
  }
}

// The group's cosines and sines, each in all four lanes.
TAMRAK_TARGET_AVX2 void broadcast_group(const RotationParam* group, __m256d* cosines,
                                        __m256d* sines) {
  for (int j = 0; j < 7; ++j) {
    cosines[j] = _mm256_set1_pd(group[j].cosine);
    sines[j] = _mm256_set1_pd(group[j].sine);
  }
}

TAMRAK_TARGET_AVX2 void rotations_kernel(float* values, const RotationParam* params,
                                         unsigned degree) {
  const std::size_t levels = rotation_levels(degree);
  const std::size_t n = std::size_t{1} << degree;
  if (levels > 0) inverse_odd_rotation_level(values, params, degree, levels - 1, 0);
  // The levels between the top and level 0: chains of eight members at the
  // level's spacing e, chain m's member j at e·(8m + j + 1) − 1.
  for (std::size_t g = levels - 1; g-- > 1;) {
    const std::size_t spacing = std::size_t{2} << (3 * g);
    const std::size_t level_chains = n / (8 * spacing);
    const std::size_t grouped = level_chains - level_chains % 4;
    if (grouped > 0) {
      __m256d cosines[7];
      __m256d sines[7];
      broadcast_group(params + 7 * g, cosines, sines);
      for (std::size_t m = 0; m < grouped; m += 4) {
        rotate_four_spaced_chains(values + spacing * (8 * m + 1) - 1, spacing, 8 * spacing, cosines,
                                  sines);
      }
    }
    inverse_odd_rotation_level(values, params, degree, g, grouped);
  }
  if (levels < 2) {
    // Level 0 is the top level, done above.
    return;
  }
  // Level 0: chains of eight members, 16 values each.
  const std::size_t chains = n / 16;
  const std::size_t grouped = chains - chains % 4;
  if (grouped > 0) {
    __m256d cosines[7];
    __m256d sines[7];
    broadcast_group(params, cosines, sines);
    for (std::size_t c = 0; c < grouped; c += 4) {
      rotate_four_chains(values + 16 * c, cosines, sines);
    }
  }
  inverse_odd_rotation_level(values, params, degree, 0, grouped);
}

// A closing block's overlap, x[2k] = held[2k] − y[2k+1] and x[2k+1] =
// held[2k] + y[2k+1], split as butterfly_overlap_split_kernel splits its
// result. n is a multiple of 8.
TAMRAK_TARGET_AVX2 void closing_overlap_split_kernel(float* even, float* odd, const float* held,
                                                     const float* values, const float* table,
                                                     std::size_t n) {
  for (std::size_t i = 0; i < n; i += 8) {
    const std::size_t k = i / 2;
    const __m128 h =
        _mm_shuffle_ps(_mm_loadu_ps(held + i), _mm_loadu_ps(held + i + 4), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 y =
        _mm_shuffle_ps(_mm_loadu_ps(values + i), _mm_loadu_ps(values + i + 4), _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(even + k, _mm_sub_ps(h, y));
    _mm_storeu_ps(odd + k, _mm_mul_ps(_mm_add_ps(h, y), _mm_loadu_ps(table + k)));
  }
}

}  // namespace

void inverse_odd_rotations_avx2(float* values, const RotationParam* params, unsigned degree) {
  rotations_kernel(values, params, degree);
}

void butterfly_overlap_avx2(float* out, float* lap, const float* values, unsigned degree) {
  butterfly_overlap_kernel(out, lap, values, std::size_t{1} << degree);
}

void butterfly_overlap_split_avx2(float* even, float* odd, float* lap, const float* values,
                                  const float* table, unsigned degree) {
  butterfly_overlap_split_kernel(even, odd, lap, values, table, std::size_t{1} << degree);
}

void closing_overlap_split_avx2(float* even, float* odd, const float* held, const float* values,
                                const float* table, unsigned degree) {
  closing_overlap_split_kernel(even, odd, held, values, table, std::size_t{1} << degree);
}

}  // namespace tamrak

#else

namespace tamrak {

void inverse_odd_rotations_avx2(float* values, const RotationParam* params, unsigned degree) {
  inverse_odd_rotations(values, params, degree);
}

void butterfly_overlap_avx2(float* out, float* lap, const float* values, unsigned degree) {
  butterfly_overlap(out, lap, values, degree);
}

}  // namespace tamrak

#endif
