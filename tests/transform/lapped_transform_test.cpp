/*
 * Checks the rotation tables, the in-place inverse rotations, the pair butterfly and the overlap
 * against closed forms, worked numbers and a forward cascade defined here. The table tests
 * recompute the angles from prefix lengths of cosine vectors. The rotation tests then feed such
 * tables to inverse_odd_rotations and look at the untouched even entries, the kept length and the
 * round trip. The cascade and the closed-form test both rely on groups_of and on entry k of group
 * g standing at 7 * g + k, so a change of table layout has to reach both.
 */
#include "transform/lapped_transform.h"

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

namespace tamrak {
namespace {

// The degrees at which the rotations are exercised, 16 to 4096 entries. Some table tests start
// lower, at degree 1.
constexpr unsigned MIN_BLOCK_DEGREE = 4;
constexpr unsigned MAX_BLOCK_DEGREE = 12;

using testing::bits;
using testing::random_block;

// Counts the spacings 2, 16, 128, ... that are below the block size. Degree 5 (32 entries) has 2
// and 16, so two groups; degree 4 has one, because 16 is not below 16. Degree 1 has none and is
// raised to one, since its table still holds a filled group.
std::size_t groups_of(unsigned degree) {
  std::size_t groups = 0;
  for (std::size_t e = 2; e < (std::size_t{1} << degree); e *= 8) {
    ++groups;
  }
  return std::max<std::size_t>(groups, 1);
}

// The forward cascade that inverse_odd_rotations undoes, written from its
// definition: level 0 first, and within each chain from the lowest pair up,
// (v_j, v_j+1) → (c·v_j − s·v_j+1, s·v_j + c·v_j+1). Carried in double.
void forward_odd_rotations(std::vector<double>& x, const RotationTable& table, unsigned degree) {
  const std::size_t n = std::size_t{1} << degree;
  const std::size_t groups = groups_of(degree);
  for (std::size_t g = 0; g < groups; ++g) {
    // The spacing between members grows eightfold per level: 2, 16, 128, 1024.
    const std::size_t e = 2 * static_cast<std::size_t>(std::pow(8.0, static_cast<double>(g)));
    const std::size_t members = n / e;
    // A chain has eight members, except at a last level with fewer left. Degree 5 has 16 members
    // at level 0, making two chains of eight, and 2 members at level 1, making one chain of two
    // that uses table[7] alone.
    const std::size_t r = std::min<std::size_t>(8, members);
    for (std::size_t chain = 0; chain < members / r; ++chain) {
      // The last member of each full chain is a member of the next level, which is why the levels
      // cannot be swapped. At degree 5 the level 0 chains end at x[15] and x[31], and these two
      // form the level 1 chain.
      auto member = [&](std::size_t i) -> double& { return x[e * (chain * r + i + 1) - 1]; };
      for (std::size_t j = 0; j + 1 < r; ++j) {
        const double s = table[7 * g + j].sine;
        const double c = table[7 * g + j].cosine;
        // Both values are read before either is stored, because the second formula needs the old
        // first value. The new member j + 1 is then the first value of the next pair.
        const double a = member(j);
        const double b = member(j + 1);
        member(j) = c * a - s * b;
        member(j + 1) = s * a + c * b;
      }
    }
  }
}

// Takes the squares and their sum in double, so that the measurement adds hardly any rounding of
// its own to the float values under test.
double odd_length(const std::vector<float>& x) {
  double sum = 0.0;
  for (std::size_t i = 1; i < x.size(); i += 2) {
    sum += static_cast<double>(x[i]) * x[i];
  }
  return std::sqrt(sum);
}

TEST(RotationTableTest, HasRoomForEightEntriesPerGroupAndFillsSevenPerGroup) {
  struct Case {
    unsigned degree;
    std::size_t room;
    std::size_t filled;
  };
  const Case cases[] = {
      {1, 8, 7},   {4, 16, 7},  {5, 16, 14},  {6, 16, 14},  {7, 24, 14},
      {8, 24, 21}, {10, 32, 21}, {11, 32, 28}, {12, 32, 28},
  };
  // Filled entries lie at the front without gaps and the rest must be exactly zero. Degree 7 has
  // room for three groups but fills two, since spacing 128 is not below its 128 entries: 14
  // filled, 10 zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "degree " << c.degree);
    const RotationTable table = build_rotation_table(c.degree);
    ASSERT_EQ(table.size(), c.room);
    for (std::size_t i = 0; i < c.room; ++i) {
      const bool zero = table[i].sine == 0.0f && table[i].cosine == 0.0f;
      EXPECT_EQ(zero, i >= c.filled) << "entry " << i;
    }
  }
}

TEST(RotationTableTest, DegreeFiveHasTheWorkedEntries) {
  const RotationTable table = build_rotation_table(5);
  ASSERT_EQ(table.size(), 16u);
  // Group 0 has spacing 2, so phi = pi/32 and the sine is 1 / sqrt(1 + cos²(pi/32)) = 1 /
  // 1.410813. Comparing bits also catches a change in the last place.
  EXPECT_EQ(bits(table[0].sine), bits(0.7088113f));
  EXPECT_EQ(bits(table[0].cosine), bits(0.70539814f));
  // Group 1 has spacing 16, phi = pi/4: theta = atan2(1, cos(pi/4)).
  EXPECT_EQ(bits(table[7].sine), bits(0.8164966f));
  EXPECT_EQ(bits(table[7].cosine), bits(0.57735026f));
}

TEST(RotationTableTest, FirstAngleIsCloseToFortyFiveDegrees) {
  struct Case {
    unsigned degree;
    double degrees;
    double tolerance;
  };
  // The first angle is atan2(1, cos(pi/N)), slightly above 45 degrees because the cosine is
  // slightly below 1. At degree 8 the cosine of pi/256 is about 7.5e-5 short of 1, which adds
  // about 0.0022 degrees.
  const Case cases[] = {{8, 45.0022, 5e-5}, {12, 45.00001, 5e-6}};
  for (const Case& c : cases) {
    const RotationTable table = build_rotation_table(c.degree);
    const double angle = std::atan2(static_cast<double>(table[0].sine),
                                    static_cast<double>(table[0].cosine)) *
                         180.0 / std::numbers::pi;
    EXPECT_NEAR(angle, c.degrees, c.tolerance) << "degree " << c.degree;
  }
}

// Entry k of group g turns (|(w_0..w_k)|, w_k+1) onto one axis, with
// w_i = cos(i·e_g·pi / 2N); checked against that closed form. Every entry of
// the degrees the rotations serve is a unit vector within 6e-8.
TEST(RotationTableTest, EveryEntryRotatesThePrefixLengthOfItsCosineVector) {
  for (unsigned degree = 1; degree <= MAX_BLOCK_DEGREE; ++degree) {
    SCOPED_TRACE(::testing::Message() << "degree " << degree);
    const RotationTable table = build_rotation_table(degree);
    const double n = std::ldexp(1.0, static_cast<int>(degree));
    for (std::size_t g = 0; g < groups_of(degree); ++g) {
      const double e = 2.0 * std::pow(8.0, static_cast<double>(g));
      double prefix = 1.0;  // squared length of (w_0 .. w_k)
      for (std::size_t k = 0; k < 7; ++k) {
        const double w_next = std::cos(static_cast<double>(k + 1) * e * std::numbers::pi / (2.0 * n));
        // The next cosine can be zero or negative, which atan2 handles and a plain quotient would
        // not. At degree 5, group 1, k = 2 it is cos(3·pi/4), so the angle exceeds 90 degrees and
        // the table's cosine is negative.
        const double theta = std::atan2(std::sqrt(prefix), w_next);
        const RotationParam p = table[7 * g + k];
        EXPECT_NEAR(p.sine, std::sin(theta), 2e-7) << "entry " << 7 * g + k;
        EXPECT_NEAR(p.cosine, std::cos(theta), 2e-7) << "entry " << 7 * g + k;
        const double unit = static_cast<double>(p.sine) * p.sine + static_cast<double>(p.cosine) * p.cosine;
        if (degree >= MIN_BLOCK_DEGREE) {
          EXPECT_NEAR(unit, 1.0, 6e-8) << "entry " << 7 * g + k;
        }
        // Added after the checks, because entry k needs the length up to w_k while w_next is
        // already w_k+1.
        prefix += w_next * w_next;
      }
    }
  }
}

TEST(InverseOddRotationsTest, DegreeFiveSpreadsTheLastCoefficientOverBothLevels) {
  const RotationTable table = build_rotation_table(5);
  std::vector<float> x(32, 0.0f);
  // A single one in the last entry is a member of both levels, so the whole result can be worked
  // out by hand.
  x[31] = 1.0f;
  inverse_odd_rotations(x.data(), table.data(), 5);

  // Level 1 leaves (x15, x31) = (0.8164966, 0.57735026); level 0 spreads each
  // over its chain along w_0 / |w_0| with phi_0 = pi/32.
  std::vector<double> w(8);
  double length = 0.0;
  for (std::size_t i = 0; i < 8; ++i) {
    w[i] = std::cos(static_cast<double>(i) * std::numbers::pi / 32.0);
    length += w[i] * w[i];
  }
  length = std::sqrt(length);
  for (std::size_t i = 0; i < 8; ++i) {
    // Indices 1 to 15 are the first chain and 17 to 31 the second; they differ just in the share
    // that level 1 gave to their last member.
    EXPECT_NEAR(x[2 * i + 1], 0.8164966 * w[i] / length, 1e-7) << "x[" << 2 * i + 1 << "]";
    EXPECT_NEAR(x[2 * i + 17], 0.57735026 * w[i] / length, 1e-7) << "x[" << 2 * i + 17 << "]";
  }
  const struct {
    std::size_t index;
    double value;
  } worked[] = {{1, 0.313382}, {3, 0.31187296}, {15, 0.24224761}, {17, 0.22159453}, {31, 0.17129491}};
  for (const auto& c : worked) {
    EXPECT_NEAR(x[c.index], c.value, 1e-7) << "x[" << c.index << "]";
  }
  // Comparing bits with 0 also rejects a negative zero, which would pass a comparison of values.
  for (std::size_t i = 0; i < 32; i += 2) {
    EXPECT_EQ(bits(x[i]), 0u) << "x[" << i << "]";
  }
}

TEST(InverseOddRotationsTest, KeepsEvenEntriesAndTheLengthOfTheOddOnes) {
  for (unsigned degree = MIN_BLOCK_DEGREE; degree <= MAX_BLOCK_DEGREE; ++degree) {
    SCOPED_TRACE(::testing::Message() << "degree " << degree);
    const std::size_t n = std::size_t{1} << degree;
    const RotationTable table = build_rotation_table(degree);
    const std::vector<float> before = random_block(n, degree);
    std::vector<float> x = before;
    inverse_odd_rotations(x.data(), table.data(), degree);
    for (std::size_t i = 0; i < n; i += 2) {
      ASSERT_EQ(bits(x[i]), bits(before[i])) << "x[" << i << "]";
    }
    const double length = odd_length(before);
    // Rotations keep the length up to rounding, hence a tolerance relative to the length itself.
    EXPECT_NEAR(odd_length(x), length, 1e-6 * length);
    // A kernel that did nothing would pass both checks above; this one rules it out.
    EXPECT_NE(x, before);
  }
}

// Undoing the forward cascade returns the input: this pins the order of the
// levels and of the pairs within a chain, which overlap in shared members.
TEST(InverseOddRotationsTest, UndoesTheForwardCascade) {
  for (unsigned degree = MIN_BLOCK_DEGREE; degree <= MAX_BLOCK_DEGREE; ++degree) {
    SCOPED_TRACE(::testing::Message() << "degree " << degree);
    const std::size_t n = std::size_t{1} << degree;
    const RotationTable table = build_rotation_table(degree);
    const std::vector<float> original = random_block(n, 100 + degree);
    // The forward cascade runs in double and is rounded to float once, at the end, so the
    // tolerance below mostly has to cover the float arithmetic of the inverse.
    std::vector<double> forward(original.begin(), original.end());
    forward_odd_rotations(forward, table, degree);
    std::vector<float> x(forward.begin(), forward.end());
    inverse_odd_rotations(x.data(), table.data(), degree);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_NEAR(x[i], original[i], 2e-6) << "x[" << i << "]";
    }
  }
}

TEST(ButterflyHalvesTest, HalvesSumAndDifferenceOfEachPair) {
  // The pair (3, 1) gives (4/2, 2/2) = (2, 1) and (-2, 5) gives (3/2, -7/2). These are exact in
  // float, so plain equality is right.
  std::vector<float> x = {3, 1, -2, 5};
  butterfly_halves(x.data(), 2);
  EXPECT_EQ(x, (std::vector<float>{2, 1, 1.5f, -3.5f}));
}

TEST(OverlapPairsTest, CombinesEvenHeldWithOddCurrent) {
  // The unused entries are not-a-number: reading one would poison the result.
  const float unused = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> held = {10, unused, 20, unused};
  const std::vector<float> current = {unused, 1, unused, 2};
  // One slot more than the block of four: the fifth must keep its -1, which shows that nothing is
  // written past the end.
  std::vector<float> out(5, -1.0f);
  overlap_pairs(out.data(), held.data(), current.data(), 2);
  EXPECT_EQ(out, (std::vector<float>{11, 9, 22, 18, -1}));
}

TEST(BlockKernelsTest, AllocateNothing) {
  constexpr unsigned degree = MAX_BLOCK_DEGREE;
  const RotationTable table = build_rotation_table(degree);
  std::vector<float> x = random_block(std::size_t{1} << degree, 3);
  std::vector<float> out(x.size());
  // Counted after the table and the vectors exist, so that their own allocations stay out of the
  // comparison.
  const std::size_t before = test_support::allocation_count();
  inverse_odd_rotations(x.data(), table.data(), degree);
  butterfly_halves(x.data(), degree);
  // Both inputs are read-only, so one block can serve as both; the values do not matter here.
  overlap_pairs(out.data(), x.data(), x.data(), degree);
  EXPECT_EQ(test_support::allocation_count(), before);
}

}  // namespace
}  // namespace tamrak
