#include "transform/dct_avx2.h"

#include "support/kernel_level.h"

#if TAMRAK_HAVE_AVX2_KERNELS

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "transform/cosine_tables.h"
#include "transform/dct.h"

// The inverse DCT with AVX2, computing every value exactly as the plain fast
// path does (the same operations on the same operands, rounded at the same
// points); only the order of independent work differs.
//
// The plain recursion interleaves, at each size, a gather of the odd inputs,
// a forward DCT of half the size, a running subtraction and a butterfly. The
// levels of that recursion are independent until their butterflies, so here
// they run phase by phase over all levels:
// 1. the inputs are split into odd and even halves again and again (eight
//    floats per step), each odd half scaled by its cosine table into `work`;
// 2. each level's forward DCT runs from its part of `work` into its place in
//    `out`, with the front of `out` as its scratch, all but its last two
//    running subtractions;
// 3. those two and the odd half's own running subtraction, three chains
//    whose every step waits for the one before, in one pass, the top size
//    and the others side by side in the lanes of each register;
// 4. the four-point base and the butterflies, smallest size first, two sizes
//    to a pass from size 32 up.
// The forward DCT runs level by level as the plain one does: its splits eight
// floats wide (four for nodes of 16) and two levels to a pass, its four-point
// leaves four at a time in double, its running subtractions eight or four
// chains to a register.

namespace tamrak {
namespace {

#define AVX2 TAMRAK_TARGET_AVX2

// Below these degrees the plain kernels are used (the same bits).
constexpr int MIN_AVX2_FORWARD_DEGREE = 4;
constexpr int MIN_AVX2_INVERSE_DEGREE = 6;
// The inverse DCT from a split input starts where the AVX2 one does.
static_assert(MIN_SPLIT_INVERSE_DCT_DEGREE == MIN_AVX2_INVERSE_DEGREE);

AVX2 inline __m256 reversed(__m256 v) {
  return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

AVX2 inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
// Floats doubled as they are loaded: times two, exact and the same as v + v
// (infinity where that overflows), so that the load goes into the
// multiplication. The compiler would turn a multiplication by a known two
// back into v + v, a load and an addition; `two` comes from twos(), which
// it cannot see through.
AVX2 inline __m256 twos() {
  __m256 two = _mm256_set1_ps(2.0f);
  __asm__("" : "+x"(two));
  return two;
}
AVX2 inline __m256 load8_doubled(const float* p, __m256 two) {
  return _mm256_mul_ps(_mm256_loadu_ps(p), two);
}
AVX2 inline __m128 load4_doubled(const float* p, __m256 two) {
  return _mm_mul_ps(_mm_loadu_ps(p), _mm256_castps256_ps128(two));
}
AVX2 inline void store8(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
// Two floats in the low half (no alignment needed).
AVX2 inline __m128 load2(const float* p) {
  return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
AVX2 inline void store2(float* p, __m128 v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
}

// One level of the forward splits: for each node of m values,
// y[k] = x[k] + x[m−1−k] and y[m/2+k] = (x[k] − x[m−1−k])·table[k].
AVX2 void forward_split_level(float* next, const float* level, std::size_t n, std::size_t m,
                              const float* table) {
  const std::size_t half = m / 2;
  if (half >= 8) {
    for (std::size_t node = 0; node < n; node += m) {
      const float* x = level + node;
      float* y = next + node;
      for (std::size_t k = 0; k < half; k += 8) {
        const __m256 a = load8(x + k);
        const __m256 b = reversed(load8(x + m - 8 - k));
        store8(y + k, _mm256_add_ps(a, b));
        store8(y + half + k, _mm256_mul_ps(_mm256_sub_ps(a, b), load8(table + k)));
      }
    }
    return;
  }
  // m = 8: one four-float step per node.
  const __m128 t = _mm_loadu_ps(table);
  for (std::size_t node = 0; node < n; node += m) {
    const float* x = level + node;
    float* y = next + node;
    const __m128 a = _mm_loadu_ps(x);
    const __m128 b = _mm_shuffle_ps(_mm_loadu_ps(x + 4), _mm_loadu_ps(x + 4), _MM_SHUFFLE(0, 1, 2, 3));
    _mm_storeu_ps(y, _mm_add_ps(a, b));
    _mm_storeu_ps(y + 4, _mm_mul_ps(_mm_sub_ps(a, b), t));
  }
}

// Two levels of the forward splits at once, for nodes of m >= 32 values:
// the splits of size m and then of size m/2 over both halves, with the
// intermediate level kept in registers instead of stored and read back. The
// same float operations on the same operands as forward_split_level twice.
AVX2 void forward_split_two_levels(float* next, const float* level, std::size_t n, std::size_t m,
                                   const float* table, const float* inner_table) {
  const std::size_t half = m / 2;
  const std::size_t quarter = m / 4;
  for (std::size_t node = 0; node < n; node += m) {
    const float* x = level + node;
    float* y = next + node;
    for (std::size_t k = 0; k < quarter; k += 8) {
      // Lane j: a = x[k+j], b = x[m−1−k−j], c = x[half−1−k−j], d = x[half+k+j].
      const __m256 a = load8(x + k);
      const __m256 b = reversed(load8(x + m - 8 - k));
      const __m256 c = reversed(load8(x + half - 8 - k));
      const __m256 d = load8(x + half + k);
      // The outer level at k+j (sums e_low, scaled differences o_low) and at
      // half−1−k−j (e_high, o_high).
      const __m256 e_low = _mm256_add_ps(a, b);
      const __m256 e_high = _mm256_add_ps(c, d);
      const __m256 o_low = _mm256_mul_ps(_mm256_sub_ps(a, b), load8(table + k));
      const __m256 o_high = _mm256_mul_ps(_mm256_sub_ps(c, d), reversed(load8(table + half - 8 - k)));
      // The inner level over the sums' half and over the differences' half.
      const __m256 t = load8(inner_table + k);
      store8(y + k, _mm256_add_ps(e_low, e_high));
      store8(y + quarter + k, _mm256_mul_ps(_mm256_sub_ps(e_low, e_high), t));
      store8(y + half + k, _mm256_add_ps(o_low, o_high));
      store8(y + half + quarter + k, _mm256_mul_ps(_mm256_sub_ps(o_low, o_high), t));
    }
  }
}

// forward_split_two_levels for nodes of 16 values, four floats wide.
AVX2 void forward_split_two_levels_16(float* next, const float* level, std::size_t n,
                                      const float* table, const float* inner_table) {
  const auto reversed4 = [](__m128 v) AVX2 { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); };
  const __m128 t_low = _mm_loadu_ps(table);
  const __m128 t_high = reversed4(_mm_loadu_ps(table + 4));
  const __m128 t = _mm_loadu_ps(inner_table);
  for (std::size_t node = 0; node < n; node += 16) {
    const float* x = level + node;
    float* y = next + node;
    const __m128 a = _mm_loadu_ps(x);
    const __m128 b = reversed4(_mm_loadu_ps(x + 12));
    const __m128 c = reversed4(_mm_loadu_ps(x + 4));
    const __m128 d = _mm_loadu_ps(x + 8);
    const __m128 e_low = _mm_add_ps(a, b);
    const __m128 e_high = _mm_add_ps(c, d);
    const __m128 o_low = _mm_mul_ps(_mm_sub_ps(a, b), t_low);
    const __m128 o_high = _mm_mul_ps(_mm_sub_ps(c, d), t_high);
    _mm_storeu_ps(y, _mm_add_ps(e_low, e_high));
    _mm_storeu_ps(y + 4, _mm_mul_ps(_mm_sub_ps(e_low, e_high), t));
    _mm_storeu_ps(y + 8, _mm_add_ps(o_low, o_high));
    _mm_storeu_ps(y + 12, _mm_mul_ps(_mm_sub_ps(o_low, o_high), t));
  }
}

// Four-point leaves j, j + L/2, j + L/4, j + 3L/4 (L leaves), whose outputs
// start at the neighbouring offsets o .. o+3, o the reversal of j's bits:
// lane t is the leaf of offset o+t, so each of the four outputs is one
// contiguous store. The leaves are taken with j in order, two at a time (j
// even and j + 1, whose offset is o + L/2), from L = 8 up.
AVX2 void forward_leaves(float* out, const float* level, std::size_t leaves, const float* leaf_table) {
  const __m256d c1 = _mm256_set1_pd(leaf_table[0]);
  const __m256d c3 = _mm256_set1_pd(leaf_table[1]);
  const __m256d quarter = _mm256_set1_pd(COS_QUARTER_PI);
  const __m256d root = _mm256_set1_pd(SQRT_TWO);
  const __m256d half = _mm256_set1_pd(0.5);
  const std::size_t stride = leaves;
  // Leaves j, j + L/2, j + L/4, j + 3L/4 start at x, x + 2L, x + L, x + 3L.
  auto four_leaves = [&](const float* x, float* o) AVX2 {
    __m128 r0 = _mm_loadu_ps(x);
    __m128 r1 = _mm_loadu_ps(x + 2 * leaves);
    __m128 r2 = _mm_loadu_ps(x + leaves);
    __m128 r3 = _mm_loadu_ps(x + 3 * leaves);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const __m256d x0 = _mm256_cvtps_pd(r0);
    const __m256d x1 = _mm256_cvtps_pd(r1);
    const __m256d x2 = _mm256_cvtps_pd(r2);
    const __m256d x3 = _mm256_cvtps_pd(r3);

    const __m256d sum_a = _mm256_add_pd(x0, x3);
    const __m256d sum_b = _mm256_add_pd(x1, x2);
    const __m256d y0 = _mm256_mul_pd(_mm256_add_pd(sum_a, sum_b), half);
    const __m256d y2 = _mm256_mul_pd(_mm256_sub_pd(sum_a, sum_b), quarter);
    const __m256d p = _mm256_mul_pd(_mm256_sub_pd(x0, x3), c1);
    const __m256d q = _mm256_mul_pd(_mm256_sub_pd(x1, x2), c3);
    const __m256d y1 = _mm256_add_pd(p, q);
    const __m256d y3 = _mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(p, q), root), y1);
    _mm_storeu_ps(o, _mm256_cvtpd_ps(y0));
    _mm_storeu_ps(o + stride, _mm256_cvtpd_ps(y1));
    _mm_storeu_ps(o + 2 * stride, _mm256_cvtpd_ps(y2));
    _mm_storeu_ps(o + 3 * stride, _mm256_cvtpd_ps(y3));
  };
  if (leaves == 4) {  // a 16-point transform: leaves 0, 2, 1, 3
    four_leaves(level, out);
    return;
  }
  std::size_t offset = 0;  // o for this j
  for (std::size_t j = 0; j < leaves / 4; j += 2) {
    four_leaves(level + 4 * j, out + offset);
    four_leaves(level + 4 * (j + 1), out + offset + leaves / 2);
    // j advances by two, that is by one at bit 1: carry through the
    // reversed bits from the reversed position of bit 1 (L/4) downwards.
    std::size_t bit = leaves / 4;
    while (bit != 0 && (offset & bit) != 0) {
      offset ^= bit;
      bit >>= 1;
    }
    offset |= bit;
  }
}

// step(base + i·row_step) for the rows i = 1 .. rows−1 in order, two to a
// pass (the chains' steps wait for each other; fewer instructions around them).
template <class Step>
AVX2 inline void each_row_after_the_first(float* base, std::size_t row_step, std::size_t rows,
                                          Step step) {
  float* slot = base + row_step;
  std::size_t i = 1;
  for (; i + 1 < rows; i += 2, slot += 2 * row_step) {
    step(slot);
    step(slot + row_step);
  }
  if (i < rows) step(slot);
}

// The doubling and running subtraction of `chains` neighbouring chains
// (element i of chain c at base[c + i·row_step]): r = 2·v_0, then
// r = 2·v_i − r in double, each r stored as float.
AVX2 void running_subtractions(float* base, std::size_t chains, std::size_t row_step,
                               std::size_t rows) {
  if (chains >= 8) {
    for (std::size_t c = 0; c < chains; c += 8) {
      float* chain = base + c;
      __m256 v = load8(chain);
      v = _mm256_add_ps(v, v);
      store8(chain, v);
      __m256d low = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
      __m256d high = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
      const __m256 two = twos();
      auto step = [&low, &high, two](float* slot) AVX2 {
        const __m256 doubled = load8_doubled(slot, two);
        low = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(doubled)), low);
        high = _mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(doubled, 1)), high);
        _mm_storeu_ps(slot, _mm256_cvtpd_ps(low));
        _mm_storeu_ps(slot + 4, _mm256_cvtpd_ps(high));
      };
      each_row_after_the_first(chain, row_step, rows, step);
    }
    return;
  }
  if (chains == 4) {
    __m128 v = _mm_loadu_ps(base);
    v = _mm_add_ps(v, v);
    _mm_storeu_ps(base, v);
    __m256d running = _mm256_cvtps_pd(v);
    const __m256 two = twos();
    auto step = [&running, two](float* slot) AVX2 {
      running = _mm256_sub_pd(_mm256_cvtps_pd(load4_doubled(slot, two)), running);
      _mm_storeu_ps(slot, _mm256_cvtpd_ps(running));
    };
    each_row_after_the_first(base, row_step, rows, step);
    return;
  }
  if (chains == 2) {
    __m128 v = load2(base);
    v = _mm_add_ps(v, v);
    store2(base, v);
    __m128d running = _mm_cvtps_pd(v);
    auto step = [&running](float* slot) AVX2 {
      const __m128 w = load2(slot);
      running = _mm_sub_pd(_mm_cvtps_pd(_mm_add_ps(w, w)), running);
      store2(slot, _mm_cvtpd_ps(running));
    };
    each_row_after_the_first(base, row_step, rows, step);
    return;
  }
  base[0] = base[0] + base[0];
  double running = base[0];
  auto step = [&running](float* slot) {
    const float doubled = *slot + *slot;
    running = static_cast<double>(doubled) - running;
    *slot = static_cast<float>(running);
  };
  each_row_after_the_first(base, row_step, rows, step);
}

// Forward DCT of unit output stride, degree >= MIN_AVX2_FORWARD_DEGREE;
// contract of forward_dct. With `leave_top_levels`, the running subtractions
// of levels 1 and 0 (two chains and one, each step waiting for the one
// before) are left to the caller (fused_top_chains).
AVX2 void forward_avx2(float* out, float* in, float* work, int degree, const float* tables,
                       bool leave_top_levels = false) {
  const std::size_t n = std::size_t{1} << degree;
  float* level = in;
  float* next = work;
  int d = degree;
  for (; d >= 4; d -= 2) {
    if (d == 4) {
      forward_split_two_levels_16(next, level, n, cosine_table_in(tables, 3),
                                  cosine_table_in(tables, 2));
    } else {
      forward_split_two_levels(next, level, n, std::size_t{1} << d, cosine_table_in(tables, d - 1),
                               cosine_table_in(tables, d - 2));
    }
    std::swap(level, next);
  }
  for (; d > 2; --d) {
    forward_split_level(next, level, n, std::size_t{1} << d, cosine_table_in(tables, d - 1));
    std::swap(level, next);
  }
  const int leaf_level = degree - 2;
  const std::size_t leaves = n >> 2;
  forward_leaves(out, level, leaves, cosine_table_in(tables, 1));
  for (int l = leaf_level - 1; l >= (leave_top_levels ? 2 : 0); --l) {
    const std::size_t nodes = std::size_t{1} << l;
    running_subtractions(out + nodes, nodes, 2 * nodes, n >> (l + 1));
  }
}

// The serial chains at the top of the inverse DCT, all in one pass: for the
// odd half O (of m values, from `odd`) of each size whose forward DCT left
// its levels 1 and 0 (see forward_avx2), level 1's running subtraction (two
// chains, rows at 4t+2 and 4t+3), level 0's (one chain, rows at 4t+1 and
// 4t+3, the latter reading level 1's result there), then the odd half's
// own doubling and running subtraction in float, which reads the forward
// DCT's final values at 4t .. 4t+3. Row t of level 1, rows 2t and 2t+1 of
// level 0 and steps 4t .. 4t+3 of the odd half's chain come to a pass, so
// the three chains, each step waiting for the one before, run side by side
// (and level 1's and level 0's results go from register to register, never
// stored). Lane 0 of each register runs the top size (odd = `top`, m =
// `top_size`), lane 1 the others one after another (their lengths add up to
// less than the top's; lane 1 then idles); a chain starting in a lane starts
// from zero, and v − 0 is v, which is the chain's first value. The same
// operations on the same operands as the chains one after another.
AVX2 void fused_top_chains(float* top, std::size_t top_size, float* const* others,
                           const std::size_t* other_sizes, std::size_t other_count) {
  const __m256 two = twos();
  __m256d level1 = _mm256_setzero_pd();  // top chains 0, 1; other chains 0, 1
  __m128d level0 = _mm_setzero_pd();     // top, other
  __m128 chain = _mm_setzero_ps();       // top, other (lanes 2 and 3 unused)
  // One pass: row t of the top size at a_slot = top + 4t, row u of the other
  // at b_slot.
  auto pass = [&level1, &level0, &chain, two](float* a_slot, float* b_slot) AVX2 {
    // Doubled: a0 a1 a2 a3 and b0 b1 b2 b3, the values at 4t .. 4t+3.
    const __m128 a = load4_doubled(a_slot, two);
    const __m128 b = load4_doubled(b_slot, two);
    level1 = _mm256_sub_pd(_mm256_cvtps_pd(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 2, 3, 2))), level1);
    const __m128 at_2_3 = _mm256_cvtpd_ps(level1);          // a2 a3 b2 b3, level 1's results
    const __m128 pairs = _mm_unpacklo_ps(a, b);             // a0 b0 a1 b1
    level0 = _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(pairs, pairs)), level0);
    const __m128 at_1 = _mm_cvtpd_ps(level0);               // a1 b1, level 0's row 2t
    const __m128 from_3 = _mm_shuffle_ps(at_2_3, at_2_3, _MM_SHUFFLE(3, 1, 3, 1));
    level0 = _mm_sub_pd(_mm_cvtps_pd(_mm_add_ps(from_3, from_3)), level0);
    const __m128 at_3 = _mm_cvtpd_ps(level0);               // a3 b3, level 0's row 2t+1
    const __m128 at_2 = _mm_shuffle_ps(at_2_3, at_2_3, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 r0 = _mm_sub_ps(pairs, chain);
    const __m128 r1 = _mm_sub_ps(_mm_add_ps(at_1, at_1), r0);
    const __m128 r2 = _mm_sub_ps(_mm_add_ps(at_2, at_2), r1);
    const __m128 r3 = _mm_sub_ps(_mm_add_ps(at_3, at_3), r2);
    chain = r3;
    const __m128 low = _mm_unpacklo_ps(r0, r1);   // a0 a1 b0 b1
    const __m128 high = _mm_unpacklo_ps(r2, r3);  // a2 a3 b2 b3
    _mm_storeu_ps(a_slot, _mm_movelh_ps(low, high));
    _mm_storeu_ps(b_slot, _mm_movehl_ps(high, low));
  };
  float* a_slot = top;
  float* const top_end = top + top_size;
  for (std::size_t f = 0; f < other_count; ++f) {
    for (float* b_slot = others[f]; b_slot < others[f] + other_sizes[f]; a_slot += 4, b_slot += 4) {
      pass(a_slot, b_slot);
    }
    // Lane 1 goes on to the next size, from zero.
    level1 = _mm256_blend_pd(level1, _mm256_setzero_pd(), 0xC);
    level0 = _mm_unpacklo_pd(level0, _mm_setzero_pd());
    chain = _mm_blend_ps(chain, _mm_setzero_ps(), 0xE);
  }
  // The rest of the top size, lane 1 idle.
  float idle[4] = {};
  for (; a_slot < top_end; a_slot += 4) pass(a_slot, idle);
}

// The odd half's doubling and running subtraction alone, in float, for a
// size whose forward DCT finished its own chains.
AVX2 void odd_half_chain(float* odd, std::size_t m) {
  odd[0] = odd[0] + odd[0];
  float r = odd[0];
  for (std::size_t k = 1; k < m; ++k) {
    r = (odd[k] + odd[k]) - r;
    odd[k] = r;
  }
}

// Splits `source` (count values) into its odd entries times `table`, into
// `odd`, and its even entries, into `even`.
AVX2 void split_odd_even(float* odd, float* even, const float* source, std::size_t count,
                         const float* table) {
  std::size_t k = 0;
  for (; 2 * k + 16 <= count; k += 8) {
    const __m256 a = load8(source + 2 * k);
    const __m256 b = load8(source + 2 * k + 8);
    // Within each 128-bit lane; the 64-bit quarters then come back in order.
    const __m256 odds = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 evens = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 odd_ordered =
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odds), _MM_SHUFFLE(3, 1, 2, 0)));
    const __m256 even_ordered =
        _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(evens), _MM_SHUFFLE(3, 1, 2, 0)));
    store8(odd + k, _mm256_mul_ps(odd_ordered, load8(table + k)));
    store8(even + k, even_ordered);
  }
  for (; 2 * k < count; ++k) {
    odd[k] = source[2 * k + 1] * table[k];
    even[k] = source[2 * k];
  }
}

// y[j] = E[j] + O[j], y[n−1−j] = E[j] − O[j] over out[0..n), with E the
// first half and O the second, in place from both ends.
AVX2 void butterfly(float* out, std::size_t n) {
  const std::size_t half = n / 2;
  if (half / 2 >= 8) {
    for (std::size_t k = 0; k < half / 2; k += 8) {
      const __m256 a = load8(out + k);
      const __m256 b = load8(out + half + k);
      const __m256 c = reversed(load8(out + half - 8 - k));
      const __m256 d = reversed(load8(out + n - 8 - k));
      store8(out + k, _mm256_add_ps(a, b));
      store8(out + half - 8 - k, reversed(_mm256_add_ps(c, d)));
      store8(out + half + k, _mm256_sub_ps(c, d));
      store8(out + n - 8 - k, reversed(_mm256_sub_ps(a, b)));
    }
    return;
  }
  for (std::size_t k = 0; k < half / 2; ++k) {
    const float a = out[k];
    const float b = out[half + k];
    const float c = out[half - 1 - k];
    const float d = out[n - 1 - k];
    out[k] = a + b;
    out[half - 1 - k] = c + d;
    out[half + k] = c - d;
    out[n - 1 - k] = a - b;
  }
}

// butterfly(out, m) and then butterfly(out, 2m) in one pass, m >= 32: each
// step takes the size-m results of positions k .. k+7 and their mirror
// images to size 2m in registers. The same operations on the same operands.
AVX2 void butterfly_two_sizes(float* out, std::size_t m) {
  const std::size_t half = m / 2;
  for (std::size_t k = 0; k < half / 2; k += 8) {
    // Size m; lane j of each vector is position k+j, or its mirror image
    // half−1−k−j or m−1−k−j.
    const __m256 a = load8(out + k);
    const __m256 b = load8(out + half + k);
    const __m256 c = reversed(load8(out + half - 8 - k));
    const __m256 d = reversed(load8(out + m - 8 - k));
    const __m256 low = _mm256_add_ps(a, b);           // position k+j
    const __m256 low_mirror = _mm256_sub_ps(a, b);    // m−1−k−j
    const __m256 high = _mm256_add_ps(c, d);          // half−1−k−j
    const __m256 high_mirror = _mm256_sub_ps(c, d);   // half+k+j
    // Size 2m at positions k+j (with m−1−k−j as its mirror image) ...
    const __m256 b_low = load8(out + m + k);
    const __m256 d_low = reversed(load8(out + 2 * m - 8 - k));
    store8(out + k, _mm256_add_ps(low, b_low));
    store8(out + m - 8 - k, reversed(_mm256_add_ps(low_mirror, d_low)));
    store8(out + m + k, _mm256_sub_ps(low_mirror, d_low));
    store8(out + 2 * m - 8 - k, reversed(_mm256_sub_ps(low, b_low)));
    // ... and at half−1−k−j (with half+k+j as its mirror image).
    const __m256 b_high = reversed(load8(out + m + half - 8 - k));
    const __m256 d_high = load8(out + m + half + k);
    store8(out + half - 8 - k, reversed(_mm256_add_ps(high, b_high)));
    store8(out + half + k, _mm256_add_ps(high_mirror, d_high));
    store8(out + m + half - 8 - k, reversed(_mm256_sub_ps(high_mirror, d_high)));
    store8(out + m + half + k, _mm256_sub_ps(high, b_high));
  }
}

// With `split`, `in` is null and the first split (level `degree`) is done
// already: the even entries in out[0 .. n/2), the odd ones scaled in
// work[0 .. n/2).
AVX2 void inverse_avx2(float* out, const float* in, float* work, int degree, const float* tables,
                       bool split = false) {
  const std::size_t n = std::size_t{1} << degree;

  // 1. Level L (degree down to 3) takes the odd entries of the level above's
  // even entries, 2^(L−1) of them, scaled, into work[n − 2^L ..]. The even
  // entries alternate between the two halves of `out`, free until phase 2.
  const float* source = split ? out : in;
  std::size_t count = split ? n / 2 : n;
  for (int level = split ? degree - 1 : degree; level > 2; --level) {
    float* even = out + ((degree - level) % 2 == 0 ? 0 : n / 2);
    split_odd_even(work + (n - (std::size_t{1} << level)), even, source, count,
                   cosine_table_in(tables, level - 1));
    source = even;
    count /= 2;
  }
  float base[4] = {source[0], source[1], source[2], source[3]};

  // 2. Level L's odd half into out[2^(L−1) .. 2^L), out[0 .. 2^(L−1)) as
  // scratch; the larger levels' results above it stay untouched.
  // The DCTs of AVX2 size leave their serial top-level chains to phase 3.
  float* outputs[16] = {};
  std::size_t sizes[16] = {};
  std::size_t deferred = 0;
  for (int level = degree; level > 2; --level) {
    const std::size_t half = std::size_t{1} << (level - 1);
    if (level - 1 >= MIN_AVX2_FORWARD_DEGREE) {
      forward_avx2(out + half, work + (n - 2 * half), out, level - 1, tables, true);
      outputs[deferred] = out + half;
      sizes[deferred] = half;
      ++deferred;
    } else {
      forward_dct(out + half, 1, work + (n - 2 * half), out, level - 1);
    }
  }
  // 3. The odd halves' chains: with those that the forward DCTs left, side
  // by side for the top size and the others; alone for the small sizes.
  if (deferred > 0) fused_top_chains(outputs[0], sizes[0], outputs + 1, sizes + 1, deferred - 1);
  for (int level = 3; level < degree; ++level) {
    const std::size_t half = std::size_t{1} << (level - 1);
    if (level - 1 < MIN_AVX2_FORWARD_DEGREE) odd_half_chain(out + half, half);
  }

  // 4. The four-point base, then the butterflies from size 8 up, from size
  // 32 on two sizes to a pass where they pair up to the largest.
  inverse_dct(out, base, 1, work, 2);
  int level = 3;
  for (; level < 5 || (degree - level) % 2 == 0; ++level) {
    butterfly(out, std::size_t{1} << level);
  }
  for (; level < degree; level += 2) {
    butterfly_two_sizes(out, std::size_t{1} << level);
  }
}

}  // namespace

void forward_dct_avx2(float* out, float* in, float* work, int degree) {
  if (degree >= MIN_AVX2_FORWARD_DEGREE && degree <= 12) {
    forward_avx2(out, in, work, degree, cosine_table_store());
  } else {
    forward_dct(out, 1, in, work, degree);
  }
}

void inverse_dct_avx2(float* out, const float* in, float* work, int degree) {
  if (degree >= MIN_AVX2_INVERSE_DEGREE && degree <= 12) {
    inverse_avx2(out, in, work, degree, cosine_table_store());
  } else {
    inverse_dct(out, in, 1, work, degree);
  }
}

void inverse_dct_of_split_avx2(float* out, float* work, int degree) {
  inverse_avx2(out, nullptr, work, degree, cosine_table_store(), true);
}

}  // namespace tamrak

#else

#include "transform/dct.h"

namespace tamrak {

void forward_dct_avx2(float* out, float* in, float* work, int degree) {
  forward_dct(out, 1, in, work, degree);
}

void inverse_dct_avx2(float* out, const float* in, float* work, int degree) {
  inverse_dct(out, in, 1, work, degree);
}

}  // namespace tamrak

#endif
