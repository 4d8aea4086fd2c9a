/*
 * Checks forward_dct and inverse_dct against fixed results, slow double-precision sums, each other
 * and the reference versions, and pins how they treat strides, their input and the heap. The
 * caller supplies the input, output and work buffers and passes the size as a degree. Tests that
 * need no stride go through run_forward and run_inverse, which own those buffers; the others call
 * the transforms directly. The forward transform halves X[0] while the inverse takes it whole, so
 * a round trip multiplies the input by N/2 instead of restoring it.
 */
#include "transform/dct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "tests/transform/allocation_counter.h"
#include "tests/transform/test_values.h"
#include "transform/cosine_tables.h"

namespace tamrak {
namespace {

// A degree is log2 of the number of points, so the loops below cover 4 to 4096 points.
constexpr int MIN_DEGREE = 2;
constexpr int MAX_DEGREE = 12;

using testing::bits;
using testing::input_of_kind;
using testing::INPUT_KINDS;
using testing::random_block;
using testing::same_value;

// cos(pi·m / 2N) for m = 0 .. 4N−1, so that both definitions below need one
// table look-up per term.
std::vector<double> quarter_wave_cosines(std::size_t n) {
  // 4N steps of pi/2N make one full turn of 2·pi, so the table holds a whole period and any larger
  // multiple can be wrapped into it.
  std::vector<double> c(4 * n);
  for (std::size_t m = 0; m < c.size(); ++m) {
    c[m] = std::cos(std::numbers::pi * static_cast<double>(m) / static_cast<double>(2 * n));
  }
  return c;
}

// Direct evaluation: X[k] = sum_n x[n]·cos(pi(2n+1)k / 2N), X[0] halved.
std::vector<double> direct_forward(const std::vector<float>& x) {
  const std::size_t n = x.size();
  const std::vector<double> c = quarter_wave_cosines(n);
  std::vector<double> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // The remainder drops whole turns. With N = 4, i = 3 and k = 3 the multiple is 21, which
      // wraps to 5: cos(21·pi/8) equals cos(5·pi/8).
      sum += static_cast<double>(x[i]) * c[((2 * i + 1) * k) % (4 * n)];
    }
    // For {1, 2, 3, 4} the plain sum is 10, so X[0] is 5, as in the worked case below.
    out[k] = k == 0 ? sum / 2.0 : sum;
  }
  return out;
}

// Direct evaluation: x[n] = sum_k X[k]·cos(pi(2n+1)k / 2N).
std::vector<double> direct_inverse(const std::vector<float>& x) {
  const std::size_t n = x.size();
  const std::vector<double> c = quarter_wave_cosines(n);
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      sum += static_cast<double>(x[k]) * c[((2 * i + 1) * k) % (4 * n)];
    }
    out[i] = sum;
  }
  return out;
}

// Takes its input by value, so the caller's data stays as it was whatever the transform does to
// the buffer. The size must be a power of two: the count of trailing zero bits is then its degree,
// 3 for 8 points.
std::vector<float> run_forward(std::vector<float> in) {
  std::vector<float> out(in.size());
  std::vector<float> work(in.size());
  forward_dct(out.data(), 1, in.data(), work.data(), std::countr_zero(in.size()));
  return out;
}

// The same size rule holds here. Mind the argument order: the stride follows the input in
// inverse_dct but the output in forward_dct, since it belongs to the coefficient side.
std::vector<float> run_inverse(const std::vector<float>& in) {
  std::vector<float> out(in.size());
  std::vector<float> work(in.size());
  inverse_dct(out.data(), in.data(), 1, work.data(), std::countr_zero(in.size()));
  return out;
}

// Comparing patterns tells +0 from −0 and lets a not-a-number match itself, which == would not.
// The size check returns early, so the loop never indexes past the shorter vector.
void expect_bits(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(bits(actual[i]), bits(expected[i]))
        << "entry " << i << ": " << actual[i] << " instead of " << expected[i];
  }
}

// Gives the scale for the error bounds. Single entries may lie near zero, where a bound relative
// to the entry itself would be too tight.
double largest_magnitude(const std::vector<double>& values) {
  double m = 0.0;
  for (double v : values) {
    m = std::max(m, std::abs(v));
  }
  return m;
}

class DctTest : public ::testing::Test {};

// Exact results, bit for bit: they pin the order of operations and every
// rounding point of the small kernels.
TEST_F(DctTest, ForwardGivesTheExactWorkedResults) {
  struct Case {
    std::vector<float> in;
    std::vector<float> out;
  };
  // A unit impulse of 8 points gives cos(pi·k/16) for each k, with the k = 0 term halved to 0.5;
  // four ones sum to 4, halved to 2.
  const std::vector<Case> cases = {
      {{1, 1, 1, 1}, {2, 0, 0, 0}},
      {{1, 1, 1, 1, 1, 1, 1, 1}, {4, 0, 0, 0, 0, 0, 0, 0}},
      {{1, 2, 3, 4}, {5, -3.154322f, 0, -0.22417068f}},
      {{1, 0, 0, 0, 0, 0, 0, 0},
       {0.5f, 0.98078525f, 0.9238795f, 0.83146954f, 0.70710677f, 0.55557024f, 0.3826834f,
        0.19509023f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in.size() << " points");
    expect_bits(run_forward(c.in), c.out);
  }
}

TEST_F(DctTest, InverseGivesTheExactWorkedResults) {
  struct Case {
    std::vector<float> in;
    std::vector<float> out;
  };
  // X[0] enters unhalved: {2, 1, 0, 0} gives 2 + cos(pi(2n+1)/8), starting at 2.9238796.
  const std::vector<Case> cases = {
      {{1, 0, 0, 0}, {1, 1, 1, 1}},
      {{1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}},
      {{0, 1, 0, 0}, {0.9238795f, 0.3826834f, -0.3826834f, -0.9238795f}},
      {{2, 1, 0, 0}, {2.9238796f, 2.3826835f, 1.6173166f, 1.0761205f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in.size() << " points");
    expect_bits(run_inverse(c.in), c.out);
  }
  // (P − Q)·SQRT_TWO − (P + Q) lands one unit in the last place below c3.
  const std::vector<float> out = run_inverse({0, 1, 0, 0});
  EXPECT_EQ(bits(out[1]), 0x3EC3EF14u);
  // Shows that the lower bit above comes from the arithmetic and not from the table: a kernel that
  // returned this entry directly would fail the check.
  EXPECT_EQ(bits(cosine_table(1)[1]), 0x3EC3EF15u);
}

// Against a direct O(N²) double evaluation of each definition. The running
// subtractions sum the rounding errors of the lower levels, so the error grows
// with sqrt(N): the bound is 2·sqrt(N) float epsilons of the result's size
// (about 2.5 times the largest error seen).
TEST_F(DctTest, BothTransformsMatchTheirDefinitionAtEveryDegree) {
  for (int degree = MIN_DEGREE; degree <= MAX_DEGREE; ++degree) {
    SCOPED_TRACE(::testing::Message() << "degree " << degree);
    const std::size_t n = std::size_t{1} << degree;
    const std::vector<float> x = random_block(n, 1000u + static_cast<std::uint32_t>(degree));
    // At degree 12 this is 2·64·2^-23 = 2^-16, about 1.5e-5 of the largest result.
    const double relative_bound =
        2.0 * std::sqrt(static_cast<double>(n)) * std::numeric_limits<float>::epsilon();

    const std::vector<double> forward_expected = direct_forward(x);
    const std::vector<float> forward_actual = run_forward(x);
    const double forward_bound = relative_bound * largest_magnitude(forward_expected);
    for (std::size_t k = 0; k < n; ++k) {
      ASSERT_NEAR(forward_actual[k], forward_expected[k], forward_bound) << "forward, k = " << k;
    }

    const std::vector<double> inverse_expected = direct_inverse(x);
    const std::vector<float> inverse_actual = run_inverse(x);
    const double inverse_bound = relative_bound * largest_magnitude(inverse_expected);
    for (std::size_t k = 0; k < n; ++k) {
      ASSERT_NEAR(inverse_actual[k], inverse_expected[k], inverse_bound) << "inverse, n = " << k;
    }
  }
}

// The two sqrt(N) error growths multiply: the bound is N/2 float epsilons of
// the result's scale N/2 (the largest error seen is about a quarter of it).
TEST_F(DctTest, InverseOfForwardScalesByHalfTheSize) {
  for (int degree = MIN_DEGREE; degree <= MAX_DEGREE; ++degree) {
    SCOPED_TRACE(::testing::Message() << "degree " << degree);
    const std::size_t n = std::size_t{1} << degree;
    const std::vector<float> x = random_block(n, 2000u + static_cast<std::uint32_t>(degree));
    // For example {1, 1, 1, 1} goes to {2, 0, 0, 0} and comes back as {2, 2, 2, 2}, which is N/2 =
    // 2 times the input.
    const std::vector<float> y = run_inverse(run_forward(x));
    const double half = static_cast<double>(n) / 2.0;
    // One factor of half is the result's scale, the other the growth of the error. At 4096 points
    // the bound is 2048·2048·2^-23 = 0.5, beside results of 2048 times the input.
    const double bound = half * half * std::numeric_limits<float>::epsilon();
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_NEAR(y[i], half * x[i], bound) << "i = " << i;
    }
  }
}

TEST_F(DctTest, ForwardWritesOnlyItsStridedSlots) {
  constexpr int degree = 6;
  constexpr std::size_t n = std::size_t{1} << degree;
  constexpr int stride = 3;
  const std::vector<float> x = random_block(n, 7);
  const std::vector<float> contiguous = run_forward(x);

  const float sentinel = std::numeric_limits<float>::quiet_NaN();
  // 3·64 + 5 = 197 slots, of which the last one written is 189; the rest catch writes in the gaps
  // or past the end.
  std::vector<float> out(stride * n + 5, sentinel);
  std::vector<float> in = x;
  std::vector<float> work(n);
  forward_dct(out.data(), stride, in.data(), work.data(), degree);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // The second condition matters for slots 192 and 195: they are multiples of the stride but lie
    // past the 64 results, so they must still hold the sentinel.
    if (i % stride == 0 && i / stride < n) {
      EXPECT_EQ(bits(out[i]), bits(contiguous[i / stride])) << "slot " << i;
    } else {
      EXPECT_EQ(bits(out[i]), bits(sentinel)) << "slot " << i;
    }
  }
}

TEST_F(DctTest, InverseReadsOnlyItsStridedInputAndLeavesItUnchanged) {
  constexpr int degree = 6;
  constexpr std::size_t n = std::size_t{1} << degree;
  constexpr int stride = 2;
  const std::vector<float> x = random_block(n, 11);
  const std::vector<float> contiguous = run_inverse(x);

  // The gaps hold not-a-number: reading one would poison the output.
  std::vector<float> in(stride * n, std::numeric_limits<float>::quiet_NaN());
  for (std::size_t k = 0; k < n; ++k) {
    in[k * stride] = x[k];
  }
  // Taken after the gaps are set, so the last check covers them as well as the coefficients.
  const std::vector<float> in_before = in;
  std::vector<float> out(n);
  std::vector<float> work(n);
  inverse_dct(out.data(), in.data(), stride, work.data(), degree);
  // The strided call must round exactly as the contiguous one does, not just come close.
  expect_bits(out, contiguous);
  expect_bits(in, in_before);
}

TEST_F(DctTest, TransformsAllocateNothing) {
  constexpr int degree = MAX_DEGREE;
  constexpr std::size_t n = std::size_t{1} << degree;
  std::vector<float> in = random_block(n, 5);
  std::vector<float> out(n);
  std::vector<float> work(n);
  // The vectors are built before this reading, so that only the two transforms run between it and
  // the check. The inverse goes first because it leaves `in` unchanged for the forward call.
  const std::size_t before = test_support::allocation_count();
  inverse_dct(out.data(), in.data(), 1, work.data(), degree);
  forward_dct(out.data(), 1, in.data(), work.data(), degree);
  EXPECT_EQ(test_support::allocation_count(), before);
}

TEST_F(DctTest, FastTransformsMatchTheReferenceBitForBit) {
  for (int degree = MIN_DEGREE; degree <= MAX_DEGREE; ++degree) {
    const std::size_t n = std::size_t{1} << degree;
    for (int kind = 0; kind < INPUT_KINDS; ++kind) {
      for (std::uint32_t trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(::testing::Message() << "degree " << degree << ", kind " << kind << ", trial " << trial);
        const std::vector<float> x = input_of_kind(n, 100u * trial + static_cast<std::uint32_t>(degree), kind);
        // Strides run 1, 2, 3, 1, 2, 3, 1, 2 over the eight trials, so each input kind meets all
        // three at every degree.
        const int stride = 1 + static_cast<int>(trial % 3);
        std::vector<float> strided(n * static_cast<std::size_t>(stride), 0.0f);
        for (std::size_t k = 0; k < n; ++k) {
          strided[k * static_cast<std::size_t>(stride)] = x[k];
        }
        // Both outputs start as zeros, so the slots between strides can be compared too: a stray
        // write by one version alone shows up as a difference.
        std::vector<float> fast(strided.size());
        std::vector<float> reference(strided.size());
        std::vector<float> work(n);

        // Refilled from x before the reference runs, so both versions start from the same input
        // even if a transform overwrites its own.
        std::vector<float> in = x;
        forward_dct(fast.data(), stride, in.data(), work.data(), degree);
        in = x;
        forward_dct_reference(reference.data(), stride, in.data(), work.data(), degree);
        for (std::size_t i = 0; i < fast.size(); ++i) {
          ASSERT_TRUE(same_value(fast[i], reference[i])) << "forward, slot " << i;
        }

        // The inverse writes its results without gaps, so only the first n slots are compared; the
        // buffers are reused from the forward check.
        inverse_dct(fast.data(), strided.data(), stride, work.data(), degree);
        inverse_dct_reference(reference.data(), strided.data(), stride, work.data(), degree);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(same_value(fast[i], reference[i])) << "inverse, n = " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tamrak
