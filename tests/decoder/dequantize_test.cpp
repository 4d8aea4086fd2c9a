#include "decoder/dequantize.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tamrak {
namespace {

// f0..f5 = 13, 15, 17, 19, 21, 23 (anchors 2, 1, 0.5, 0.25, 0.125, 0.0625),
// selector 2 (factor 2).
constexpr std::uint32_t WORKED_WEIGHT_CODE = 0xAF59C5ED;
// All six fields 15 (every anchor 1.0), selector 0.
constexpr std::uint32_t FLAT_WEIGHT_CODE = 0x1EF7BDEF;

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// N/128, 3N/128, 3N/64, 3N/32, 3N/16, 3N/8, 3N/4 with the fraction dropped.
std::array<std::int32_t, 7> points_for(int degree) {
  const std::int32_t n = 1 << degree;
  return {n / 128, 3 * n / 128, 3 * n / 64, 3 * n / 32, 3 * n / 16, 3 * n / 8, 3 * n / 4};
}

// A state with the block degree in force set by hand and a weight table with
// `room` entries, and as many products unless `products` is false (then
// every block multiplies out its weights afresh).
DecoderState state_for(int degree, std::size_t room, bool products = true) {
  DecoderState state;
  state.current_degree = degree;
  state.block_size = 1u << degree;
  state.division_points = points_for(degree);
  state.weight_table.assign(room, 0.0f);
  if (products) state.weight_products.assign(room, 0.0);
  return state;
}

std::vector<float> dequantize(DecoderState& state, const std::vector<std::int32_t>& q,
                              std::uint32_t weight_code, std::int32_t scale_code) {
  std::vector<float> out(q.size());
  const int count = static_cast<int>(state.block_size);
  EXPECT_EQ(dequantize_block(state, out.data(), q.data(), count, weight_code, scale_code), count);
  return out;
}

// The weighting curve from its definition: anchors 2^((15 − f_i)/2) at the
// division points, w6 = 1, linear between them, flat outside, times the
// selector's factor at every sixteenth position.
double curve(const std::array<std::int32_t, 7>& d, std::uint32_t weight_code, std::size_t k) {
  std::array<double, 7> w{};
  for (int i = 0; i < 6; ++i) {
    const double field = static_cast<double>((weight_code >> (5 * i)) & 31u);
    w[static_cast<std::size_t>(i)] = std::exp2((15.0 - field) / 2.0);
  }
  w[6] = 1.0;
  const auto at = static_cast<std::int64_t>(k);
  double value = 1.0;
  if (at < d[0]) {
    value = w[0];
  } else {
    for (std::size_t i = 1; i < 7; ++i) {
      if (at < d[i]) {
        value = w[i - 1] + (w[i] - w[i - 1]) * static_cast<double>(at - d[i - 1]) /
                               static_cast<double>(d[i] - d[i - 1]);
        break;
      }
    }
  }
  if (k % 16 == 15) {
    value *= 1.0 + static_cast<double>(weight_code >> 30) * 0.5;
  }
  return value;
}

std::vector<std::int32_t> random_coefficients(std::size_t n, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<std::int32_t> q(n);
  for (std::int32_t& v : q) {
    v = static_cast<std::int32_t>(engine() % 4001) - 2000;
  }
  return q;
}

TEST(DequantizeTest, WorkedBlockOf256) {
  DecoderState state = state_for(8, 256);
  ASSERT_EQ(state.division_points, (std::array<std::int32_t, 7>{2, 6, 12, 24, 48, 96, 192}));
  const std::vector<float> plus_three =
      dequantize(state, std::vector<std::int32_t>(256, 3), WORKED_WEIGHT_CODE, 1000);
  const std::vector<float> minus_seven =
      dequantize(state, std::vector<std::int32_t>(256, -7), WORKED_WEIGHT_CODE, 1000);

  const struct {
    std::size_t k;
    float for_plus_three;
    float for_minus_seven;
  } rows[] = {
      {0, 132.58252f, -309.35922f},     {1, 132.58252f, -309.35922f},
      {2, 132.58252f, -309.35922f},     {3, 151.52289f, -353.5534f},
      {6, 265.16504f, -618.71844f},     {15, 303.04578f, -707.1068f},
      {23, 979.07086f, -2284.4988f},    {24, 1060.6602f, -2474.8738f},
      {31, 620.8742f, -1448.7065f},     {96, 4242.6406f, -9899.495f},
      {127, 363.00668f, -847.0156f},    {191, 133.89005f, -312.4101f},
      {192, 265.16504f, -618.71844f},   {207, 132.58252f, -309.35922f},
      {255, 0.26516506f, -0.61871845f},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(bits(plus_three[row.k]), bits(row.for_plus_three))
        << "k = " << row.k << ": " << plus_three[row.k];
    EXPECT_EQ(bits(minus_seven[row.k]), bits(row.for_minus_seven))
        << "k = " << row.k << ": " << minus_seven[row.k];
  }
}

// Every coefficient of every block size, against the curve's definition. The
// bound allows the three float roundings (curve, reciprocal, output).
TEST(DequantizeTest, MatchesTheCurveAtEveryCoefficient) {
  const std::uint32_t weight_codes[] = {WORKED_WEIGHT_CODE, FLAT_WEIGHT_CODE, 0x00000000,
                                        0xFFFFFFFF, 0x5A3C96E1, 0x83D2F40B};
  const std::int32_t scale_codes[] = {1, 1000, 65535};
  for (int degree = 5; degree <= 12; ++degree) {
    const std::size_t n = std::size_t{1} << degree;
    DecoderState state = state_for(degree, n);
    const std::vector<std::int32_t> q = random_coefficients(n, static_cast<std::uint32_t>(degree));
    for (const std::uint32_t weight_code : weight_codes) {
      for (const std::int32_t scale_code : scale_codes) {
        SCOPED_TRACE(::testing::Message() << "degree " << degree << ", weight code 0x" << std::hex
                                          << weight_code << std::dec << ", scale " << scale_code);
        const std::vector<float> out = dequantize(state, q, weight_code, scale_code);
        const double base = std::sqrt(2.0 / static_cast<double>(n)) * scale_code;
        const double relative_bound = 3.0 * std::numeric_limits<float>::epsilon();
        for (std::size_t k = 0; k < n; ++k) {
          const double divisor = k == n - 1 ? scale_code : curve(state.division_points, weight_code, k);
          const double expected = base * q[k] / divisor;
          ASSERT_NEAR(out[k], expected, relative_bound * std::abs(expected)) << "k = " << k;
        }
      }
    }
  }
}

// With every anchor 1.0 only the factor positions and the last coefficient
// differ from F·q; the factor 1 + selector/2 divides every sixteenth entry.
TEST(DequantizeTest, SelectorScalesEverySixteenthCoefficientOnly) {
  const struct {
    std::uint32_t selector;
    float factor;
  } cases[] = {{0, 1.0f}, {1, 1.5f}, {2, 2.0f}, {3, 2.5f}};
  constexpr std::int32_t scale = 777;
  const std::vector<std::int32_t> q = random_coefficients(64, 9);
  DecoderState state = state_for(6, 64);
  const double base = std::sqrt(2.0 / 64.0) * scale;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "selector " << c.selector);
    const std::vector<float> out = dequantize(state, q, FLAT_WEIGHT_CODE | (c.selector << 30), scale);
    for (std::size_t k = 0; k < 64; ++k) {
      float reciprocal = 1.0f;
      if (k == 63) {
        reciprocal = static_cast<float>(1.0 / scale);
      } else if (k % 16 == 15) {
        reciprocal = static_cast<float>(1.0 / c.factor);
      }
      const float expected = static_cast<float>(base * reciprocal * q[k]);
      EXPECT_EQ(bits(out[k]), bits(expected)) << "k = " << k;
    }
  }
}

TEST(DequantizeTest, FlatStartCoversTheEntriesBelowTheFirstPoint) {
  // f0 = 13 gives w0 = 2, f1 = 15 gives w1 = 1: entry 0 is w0 for degree 6
  // (first point 0, no flat start) and for degree 7 (first point 1).
  constexpr std::uint32_t weight_code = FLAT_WEIGHT_CODE - 2;
  const std::vector<std::int32_t> q(128, 4);
  for (const int degree : {6, 7}) {
    SCOPED_TRACE(::testing::Message() << "degree " << degree);
    const std::size_t n = std::size_t{1} << degree;
    DecoderState state = state_for(degree, n);
    const std::vector<float> out =
        dequantize(state, std::vector<std::int32_t>(q.begin(), q.begin() + static_cast<long>(n)),
                   weight_code, 100);
    const double base = std::sqrt(2.0 / static_cast<double>(n)) * 100.0;
    EXPECT_EQ(bits(out[0]), bits(static_cast<float>(base * 0.5 * 4)));
    if (degree == 7) {
      EXPECT_EQ(bits(out[1]), bits(out[0]));  // the first segment starts at w0
    } else {
      EXPECT_GT(out[1], out[0]);  // already on the way from w0 to w1
    }
  }
}

TEST(DequantizeTest, ZeroCoefficientsGiveZeros) {
  DecoderState state = state_for(9, 512);
  const std::vector<float> out = dequantize(state, std::vector<std::int32_t>(512, 0), WORKED_WEIGHT_CODE, 4321);
  for (std::size_t k = 0; k < out.size(); ++k) {
    ASSERT_EQ(bits(out[k]), 0u) << "k = " << k;
  }
}

// Scale 0: the base factor is 0 and the last reciprocal infinite, so the last
// output is not-a-number for every coefficient and the others are zeros.
TEST(DequantizeTest, ScaleZeroLeavesNotANumberAtTheLastCoefficientOnly) {
  DecoderState state = state_for(8, 256);
  for (const std::int32_t value : {0, 5, -5}) {
    SCOPED_TRACE(::testing::Message() << "coefficient " << value);
    const std::vector<float> out =
        dequantize(state, std::vector<std::int32_t>(256, value), WORKED_WEIGHT_CODE, 0);
    EXPECT_TRUE(std::isnan(out[255]));
    for (std::size_t k = 0; k < 255; ++k) {
      ASSERT_EQ(out[k], 0.0f) << "k = " << k;
    }
  }
}

// Degree 5 has the points 0, 0, 1, 3, 6, 12, 24: the first segment has zero
// width, writes nothing and divides by nothing, so entry 0 already lies on the
// second segment. Nothing beyond the 32 entries is touched.
TEST(DequantizeTest, DegreeFiveStaysWithinItsBlockAndNeverDividesByZero) {
  constexpr std::size_t n = 32;
  constexpr std::size_t room = 64;
  const float sentinel = -12345.0f;
  DecoderState state = state_for(5, room);
  ASSERT_EQ(state.division_points, (std::array<std::int32_t, 7>{0, 0, 1, 3, 6, 12, 24}));
  std::fill(state.weight_table.begin(), state.weight_table.end(), sentinel);
  const std::vector<std::int32_t> q = random_coefficients(room, 5);
  std::vector<float> out(room, sentinel);

  std::feclearexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(dequantize_block(state, out.data(), q.data(), static_cast<int>(n), WORKED_WEIGHT_CODE, 1000),
            static_cast<int>(n));
  EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO));
  EXPECT_FALSE(std::fetestexcept(FE_INVALID));

  const double base = std::sqrt(2.0 / 32.0) * 1000.0;
  // Entry 0 carries w1 = 1 (from f1 = 15), entry 1 w2 = 0.5.
  EXPECT_EQ(bits(out[0]), bits(static_cast<float>(base * 1.0 * q[0])));
  EXPECT_EQ(bits(out[1]), bits(static_cast<float>(base * 2.0 * q[1])));
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_TRUE(std::isfinite(out[k])) << "k = " << k;
  }
  for (std::size_t k = n; k < room; ++k) {
    EXPECT_EQ(out[k], sentinel) << "out[" << k << "]";
    EXPECT_EQ(state.weight_table[k], sentinel) << "weight_table[" << k << "]";
  }
}

// Every kernel level, with the weight products kept and without, against
// the plain one without, bit for bit: random weight codes (every selector),
// scale codes from 0 to the largest, coefficients up to the 16-bit extremes,
// degrees 5 to 12; the weight tables end equal too.
TEST(DequantizeTest, EveryKernelLevelMatchesThePlainOneBitForBit) {
  std::mt19937 engine(17);
  const std::int32_t scales[] = {0, 1, 2, 1000, 4800, 65535};
  for (int degree = 5; degree <= 12; ++degree) {
    const std::size_t n = std::size_t{1} << degree;
    for (int trial = 0; trial < 12; ++trial) {
      const std::uint32_t weight_code = static_cast<std::uint32_t>(engine());
      const std::int32_t scale_code = scales[trial % 6];
      SCOPED_TRACE(::testing::Message() << "degree " << degree << ", weight code " << weight_code
                                        << ", scale code " << scale_code);
      std::vector<std::int32_t> q(n);
      for (std::int32_t& v : q) {
        const std::uint32_t r = static_cast<std::uint32_t>(engine());
        v = (r & 3u) == 0 ? ((r & 4u) != 0 ? 32767 : -32768) : static_cast<std::int32_t>(r % 65536) - 32768;
      }
      DecoderState plain = state_for(degree, n, false);
      plain.kernels = &kernel_table(KernelLevel::PLAIN);
      const std::vector<float> expected = dequantize(plain, q, weight_code, scale_code);
      for (const KernelLevel level : {KernelLevel::PLAIN, KernelLevel::AVX2}) {
        if (!kernel_level_supported(level)) continue;
        for (const bool products : {false, true}) {
          SCOPED_TRACE(::testing::Message() << kernel_level_name(level) << ", products " << products);
          DecoderState fast = state_for(degree, n, products);
          fast.kernels = &kernel_table(level);
          const std::vector<float> actual = dequantize(fast, q, weight_code, scale_code);
          for (std::size_t k = 0; k < n; ++k) {
            ASSERT_TRUE(bits(actual[k]) == bits(expected[k]) ||
                        (std::isnan(actual[k]) && std::isnan(expected[k])))
                << "k = " << k;
            ASSERT_EQ(bits(fast.weight_table[k]), bits(plain.weight_table[k])) << "table, k = " << k;
          }
        }
      }
    }
  }
}

// One state through blocks whose sizes and codes change, repeat and come
// back gives what a fresh state gives for each block.
TEST(DequantizeTest, ReusedWeightsMatchAFreshStateWhateverTheOrder) {
  struct Block {
    int degree;
    std::uint32_t weight_code;
    std::int32_t scale_code;
  };
  const Block blocks[] = {{8, WORKED_WEIGHT_CODE, 1000}, {8, WORKED_WEIGHT_CODE, 1000},
                          {8, WORKED_WEIGHT_CODE, 999},  {8, FLAT_WEIGHT_CODE, 999},
                          {11, FLAT_WEIGHT_CODE, 999},   {8, FLAT_WEIGHT_CODE, 999},
                          {8, WORKED_WEIGHT_CODE, 1000}, {8, WORKED_WEIGHT_CODE, 1000},
                          // The scale alone changing block after block, through 0 (a
                          // not-a-number last coefficient) and back, then the curve.
                          {11, WORKED_WEIGHT_CODE, 4800}, {11, WORKED_WEIGHT_CODE, 4801},
                          {11, WORKED_WEIGHT_CODE, 0},    {11, WORKED_WEIGHT_CODE, 65535},
                          {11, WORKED_WEIGHT_CODE, 1},    {11, WORKED_WEIGHT_CODE, 4801},
                          {11, FLAT_WEIGHT_CODE, 4801},   {11, FLAT_WEIGHT_CODE, 4800}};
  std::mt19937 engine(5);
  for (const KernelLevel level : {KernelLevel::PLAIN, KernelLevel::AVX2}) {
    if (!kernel_level_supported(level)) continue;
    DecoderState reused = state_for(11, 2048);
    reused.kernels = &kernel_table(level);
    int index = 0;
    for (const Block& b : blocks) {
      SCOPED_TRACE(::testing::Message() << kernel_level_name(level) << ", block " << index++);
      reused.current_degree = b.degree;
      reused.block_size = 1u << b.degree;
      reused.division_points = points_for(b.degree);
      std::vector<std::int32_t> q(reused.block_size);
      for (std::int32_t& v : q) v = static_cast<std::int32_t>(engine() % 2001) - 1000;
      DecoderState fresh = state_for(b.degree, reused.block_size);
      fresh.kernels = &kernel_table(level);
      const std::vector<float> expected = dequantize(fresh, q, b.weight_code, b.scale_code);
      const std::vector<float> actual = dequantize(reused, q, b.weight_code, b.scale_code);
      for (std::size_t k = 0; k < q.size(); ++k) {
        ASSERT_EQ(bits(actual[k]), bits(expected[k])) << "k = " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tamrak
