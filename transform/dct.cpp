#include "transform/dct.h"

#include <cfloat>
#include <cstddef>
#include <utility>

#include "transform/cosine_tables.h"
#include "transform/dct_avx2.h"

// Two versions of each transform. The reference is the plain recursion: every
// value read from an array is widened to double before any arithmetic and a
// result is narrowed to float only at its store; those rounding points define
// the transforms.
//
// The fast version computes the same values in a different order and, where
// that is exact, in float:
// - A store of one sum, difference or product of two floats, rounded once
//   through double, equals the float operation itself (double has more than
//   2·24 + 2 bits, so the double rounding is harmless); those stores use float
//   arithmetic. Compound expressions and the forward kernel's running value
//   stay in double.
// - The forward kernel runs its recursion level by level: first every split of
//   a level, then all four-point kernels, then the running subtractions level
//   by level from the bottom. Each node sees the same operands as in the
//   recursion, but the running subtractions of the nodes of one level are
//   independent chains that are interleaved rather than run one after another.
// The two agree bit for bit (not-a-number payloads aside); the build option
// TAMRAK_REFERENCE_DCT makes forward_dct and inverse_dct use the reference.

static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must round every operation to float");

namespace tamrak {

namespace {

constexpr int MIN_DCT_DEGREE = 2;
constexpr int MAX_DCT_DEGREE = 12;

// The four-point kernel with the table of degree 1 given (the fast path
// looks it up once per transform, not once per leaf).
void forward_four_with(float* out, std::ptrdiff_t s, const float* in, const float* table) {
  const double x0 = in[0];
  const double x1 = in[1];
  const double x2 = in[2];
  const double x3 = in[3];
  const double c1 = table[0];
  const double c3 = table[1];

  const double sum_a = x0 + x3;
  const double sum_b = x1 + x2;
  out[0] = static_cast<float>((sum_a + sum_b) * 0.5);
  out[2 * s] = static_cast<float>((sum_a - sum_b) * static_cast<double>(COS_QUARTER_PI));
  const double p = (x0 - x3) * c1;
  const double q = (x1 - x2) * c3;
  out[s] = static_cast<float>(p + q);
  out[3 * s] = static_cast<float>((p - q) * static_cast<double>(SQRT_TWO) - (p + q));
}

void forward_four(float* out, std::ptrdiff_t s, const float* in) {
  forward_four_with(out, s, in, cosine_table(1));
}

void forward_reference_recursive(float* out, std::ptrdiff_t s, float* in, float* work, int degree) {
  if (degree == MIN_DCT_DEGREE) {
    forward_four(out, s, in);
    return;
  }
  const std::size_t n = std::size_t{1} << degree;
  const std::size_t half = n / 2;

  for (std::size_t k = 0; k < half; ++k) {
    const double a = in[k];
    const double b = in[n - 1 - k];
    work[k] = static_cast<float>(a + b);
    work[half + k] = static_cast<float>(a - b);
  }
  // Even outputs; `in` is no longer needed and serves as the scratch.
  forward_reference_recursive(out, 2 * s, work, in, degree - 1);

  const float* table = cosine_table(degree - 1);
  float* odd_in = work + half;
  for (std::size_t k = 0; k < half; ++k) {
    odd_in[k] = static_cast<float>(static_cast<double>(odd_in[k]) * static_cast<double>(table[k]));
  }
  float* odd_out = out + s;
  forward_reference_recursive(odd_out, 2 * s, odd_in, work, degree - 1);

  const std::ptrdiff_t step = 2 * s;
  for (std::size_t j = 0; j < half; ++j) {
    float& slot = odd_out[static_cast<std::ptrdiff_t>(j) * step];
    slot = static_cast<float>(static_cast<double>(slot) + static_cast<double>(slot));
  }
  // The running value stays in double from step to step; reading the stored
  // float back instead would change the low bits of later outputs.
  double running = odd_out[0];
  for (std::size_t j = 1; j < half; ++j) {
    float& slot = odd_out[static_cast<std::ptrdiff_t>(j) * step];
    running = static_cast<double>(slot) - running;
    slot = static_cast<float>(running);
  }
}

// The four-point inverse with the table of degree 1 given.
void inverse_four_with(float* out, const float* in, std::ptrdiff_t s, const float* table) {
  const double x0 = in[0];
  const double x1 = in[s];
  const double x2 = in[2 * s];
  const double x3 = in[3 * s];
  const double c1 = table[0];
  const double c3 = table[1];

  const double t = x2 * static_cast<double>(COS_QUARTER_PI);
  const double e0 = x0 + t;
  const double e1 = x0 - t;
  const double p = c1 * x1;
  const double q = c3 * x3;
  const double o0 = p + q;
  const double o1 = (p - q) * static_cast<double>(SQRT_TWO) - o0;
  out[0] = static_cast<float>(e0 + o0);
  out[3] = static_cast<float>(e0 - o0);
  out[1] = static_cast<float>(e1 + o1);
  out[2] = static_cast<float>(e1 - o1);
}

void inverse_four(float* out, const float* in, std::ptrdiff_t s) {
  inverse_four_with(out, in, s, cosine_table(1));
}

void inverse_reference_recursive(float* out, const float* in, std::ptrdiff_t s, float* work, int degree) {
  if (degree == MIN_DCT_DEGREE) {
    inverse_four(out, in, s);
    return;
  }
  const std::size_t n = std::size_t{1} << degree;
  const std::size_t half = n / 2;

  // Even half E into out[0..H-1].
  inverse_reference_recursive(out, in, 2 * s, work, degree - 1);

  // Odd half O into out[H..N-1]: its matrix is symmetric, so the forward
  // kernel's odd-half steps compute it.
  const float* table = cosine_table(degree - 1);
  const std::ptrdiff_t step = 2 * s;
  for (std::size_t k = 0; k < half; ++k) {
    const double x = in[s + static_cast<std::ptrdiff_t>(k) * step];
    work[k] = static_cast<float>(x * static_cast<double>(table[k]));
  }
  float* odd = out + half;
  forward_reference_recursive(odd, 1, work, work + half, degree - 1);
  for (std::size_t k = 0; k < half; ++k) {
    odd[k] = static_cast<float>(static_cast<double>(odd[k]) + static_cast<double>(odd[k]));
  }
  // Unlike the forward kernel, this subtraction reads its subtrahend back
  // from the array: the previous element's stored float.
  for (std::size_t k = 1; k < half; ++k) {
    odd[k] = static_cast<float>(static_cast<double>(odd[k]) - static_cast<double>(odd[k - 1]));
  }

  // y[j] = E[j] + O[j], y[N-1-j] = E[j] − O[j], in place from both ends.
  for (std::size_t k = 0; k < half / 2; ++k) {
    const double a = out[k];
    const double b = out[half + k];
    const double c = out[half - 1 - k];
    const double d = out[n - 1 - k];
    out[k] = static_cast<float>(a + b);
    out[half - 1 - k] = static_cast<float>(c + d);
    out[half + k] = static_cast<float>(c - d);
    out[n - 1 - k] = static_cast<float>(a - b);
  }
}


// Doubling and running subtraction of CHAINS interleaved chains; element i of
// chain c is base[c·stride + i·row_step]. Per chain, as in the recursion:
// r = 2·v_0, then r = 2·v_i − r for i ≥ 1, r kept in double, each r stored.
template <std::size_t CHAINS>
void running_subtractions(float* base, std::ptrdiff_t stride, std::ptrdiff_t row_step,
                          std::size_t rows) {
  double running[CHAINS];
  for (std::size_t c = 0; c < CHAINS; ++c) {
    float& slot = base[static_cast<std::ptrdiff_t>(c) * stride];
    slot = slot + slot;
    running[c] = slot;
  }
  for (std::size_t i = 1; i < rows; ++i) {
    float* row = base + static_cast<std::ptrdiff_t>(i) * row_step;
    for (std::size_t c = 0; c < CHAINS; ++c) {
      float& slot = row[static_cast<std::ptrdiff_t>(c) * stride];
      const float doubled = slot + slot;
      running[c] = static_cast<double>(doubled) - running[c];
      slot = static_cast<float>(running[c]);
    }
  }
}

// The forward recursion, level by level. Level L has 2^L nodes of N/2^L
// values; node j's children are nodes 2j (sums) and 2j+1 (scaled
// differences), stored side by side where node j was, in the other buffer.
// Node j writes its outputs from offset s·(j with its L bits reversed), at
// stride 2^L·s.
void forward_fast(float* out, std::ptrdiff_t s, float* in, float* work, int degree,
                  const float* tables) {
  const float* leaf_table = cosine_table_in(tables, 1);
  if (degree == MIN_DCT_DEGREE) {
    forward_four_with(out, s, in, leaf_table);
    return;
  }
  const std::size_t n = std::size_t{1} << degree;

  float* level = in;
  float* next = work;
  for (int d = degree; d > MIN_DCT_DEGREE; --d) {
    const std::size_t m = std::size_t{1} << d;
    const std::size_t half = m / 2;
    const float* table = cosine_table_in(tables, d - 1);
    for (std::size_t node = 0; node < n; node += m) {
      const float* x = level + node;
      float* y = next + node;
      for (std::size_t k = 0; k < half; ++k) {
        const float a = x[k];
        const float b = x[m - 1 - k];
        const float difference = a - b;
        y[k] = a + b;
        y[half + k] = difference * table[k];
      }
    }
    std::swap(level, next);
  }

  const int leaf_level = degree - MIN_DCT_DEGREE;
  const std::size_t leaves = n >> MIN_DCT_DEGREE;
  const std::ptrdiff_t leaf_stride = static_cast<std::ptrdiff_t>(leaves) * s;
  std::size_t offset = 0;  // j with its leaf_level bits reversed
  for (std::size_t j = 0; j < leaves; ++j) {
    forward_four_with(out + static_cast<std::ptrdiff_t>(offset) * s, leaf_stride, level + 4 * j,
                      leaf_table);
    // Add one to the reversed counter: carry from the top bit downwards.
    std::size_t bit = leaves >> 1;
    while (bit != 0 && (offset & bit) != 0) {
      offset ^= bit;
      bit >>= 1;
    }
    offset |= bit;
  }

  // A node at offset o and stride S keeps its odd child's outputs at
  // o + S + 2S·i; over a level the offsets o are 0 .. 2^L − 1 (times s), so
  // neighbouring chains are neighbours in memory.
  constexpr std::size_t GROUP = 8;
  for (int l = leaf_level - 1; l >= 0; --l) {
    const std::size_t nodes = std::size_t{1} << l;
    const std::ptrdiff_t node_stride = static_cast<std::ptrdiff_t>(nodes) * s;
    const std::size_t rows = n >> (l + 1);
    float* first_chain = out + node_stride;
    switch (nodes) {
      case 1:
        running_subtractions<1>(first_chain, s, 2 * node_stride, rows);
        break;
      case 2:
        running_subtractions<2>(first_chain, s, 2 * node_stride, rows);
        break;
      case 4:
        running_subtractions<4>(first_chain, s, 2 * node_stride, rows);
        break;
      default:
        for (std::size_t c = 0; c < nodes; c += GROUP) {
          running_subtractions<GROUP>(first_chain + static_cast<std::ptrdiff_t>(c) * s, s,
                                      2 * node_stride, rows);
        }
        break;
    }
  }
}

void inverse_fast(float* out, const float* in, std::ptrdiff_t s, float* work, int degree,
                  const float* tables) {
  if (degree == MIN_DCT_DEGREE) {
    inverse_four_with(out, in, s, cosine_table_in(tables, 1));
    return;
  }
  const std::size_t n = std::size_t{1} << degree;
  const std::size_t half = n / 2;

  inverse_fast(out, in, 2 * s, work, degree - 1, tables);

  const float* table = cosine_table_in(tables, degree - 1);
  const std::ptrdiff_t step = 2 * s;
  for (std::size_t k = 0; k < half; ++k) {
    work[k] = in[s + static_cast<std::ptrdiff_t>(k) * step] * table[k];
  }
  float* odd = out + half;
  forward_fast(odd, 1, work, work + half, degree - 1, tables);
  odd[0] = odd[0] + odd[0];
  for (std::size_t k = 1; k < half; ++k) {
    const float doubled = odd[k] + odd[k];
    odd[k] = doubled - odd[k - 1];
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

bool degree_supported(int degree) { return degree >= MIN_DCT_DEGREE && degree <= MAX_DCT_DEGREE; }

}  // namespace

// Degrees outside 2..12 have no base case or no table: such calls write nothing.
void forward_dct_reference(float* out, int stride, float* in, float* work, int degree) {
  if (degree_supported(degree)) {
    forward_reference_recursive(out, stride, in, work, degree);
  }
}

void inverse_dct_reference(float* out, const float* in, int stride, float* work, int degree) {
  if (degree_supported(degree)) {
    inverse_reference_recursive(out, in, stride, work, degree);
  }
}

#ifdef TAMRAK_REFERENCE_DCT

void forward_dct(float* out, int stride, float* in, float* work, int degree) {
  forward_dct_reference(out, stride, in, work, degree);
}

void inverse_dct(float* out, const float* in, int stride, float* work, int degree) {
  inverse_dct_reference(out, in, stride, work, degree);
}

#else

void forward_dct(float* out, int stride, float* in, float* work, int degree) {
  if (degree_supported(degree)) {
    forward_fast(out, stride, in, work, degree, cosine_table_store());
  }
}

void inverse_dct(float* out, const float* in, int stride, float* work, int degree) {
  if (degree_supported(degree)) {
    inverse_fast(out, in, stride, work, degree, cosine_table_store());
  }
}

#endif

}  // namespace tamrak
