#include "transform/cosine_tables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tests/transform/test_values.h"

namespace tamrak {
namespace {

using testing::bits;

class CosineTablesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { build_cosine_tables(); }
};

TEST_F(CosineTablesTest, ConstantsHaveTheirBitPatterns) {
  EXPECT_EQ(bits(cos_quarter_pi), 0x3F3504F3u);
  EXPECT_EQ(bits(sqrt_two), 0x3FB504F3u);
}

TEST_F(CosineTablesTest, TableEndsHaveTheirBitPatterns) {
  struct Case {
    int degree;
    int index;
    std::uint32_t pattern;
  };
  const Case cases[] = {
      {1, 0, 0x3F6C835E},    {1, 1, 0x3EC3EF15},    {2, 0, 0x3F7B14BE},
      {2, 1, 0x3F54DB31},    {2, 3, 0x3E47C5C2},    {11, 0, 0x3F7FFFFF},
      {11, 2047, 0x39C90FDA},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(cosine_table(c.degree)[c.index]), c.pattern)
        << "degree " << c.degree << " entry " << c.index;
  }
}

// Each entry is cos((2i+1)·pi/(4·2^d)) rounded to float, however the angle is
// reached.
TEST_F(CosineTablesTest, EveryEntryIsTheRoundedCosineOfItsAngle) {
  for (int degree = MIN_COSINE_TABLE_DEGREE; degree <= MAX_COSINE_TABLE_DEGREE; ++degree) {
    const int n = 1 << degree;
    const float* table = cosine_table(degree);
    for (int i = 0; i < n; ++i) {
      const double angle = (2.0 * i + 1.0) * std::numbers::pi / (4.0 * n);
      ASSERT_EQ(bits(table[i]), bits(static_cast<float>(std::cos(angle))))
          << "degree " << degree << " entry " << i;
    }
  }
}

TEST_F(CosineTablesTest, RebuildingChangesNothing) {
  std::vector<std::uint32_t> before;
  for (int degree = MIN_COSINE_TABLE_DEGREE; degree <= MAX_COSINE_TABLE_DEGREE; ++degree) {
    for (int i = 0; i < (1 << degree); ++i) {
      before.push_back(bits(cosine_table(degree)[i]));
    }
  }
  build_cosine_tables();
  std::size_t at = 0;
  for (int degree = MIN_COSINE_TABLE_DEGREE; degree <= MAX_COSINE_TABLE_DEGREE; ++degree) {
    for (int i = 0; i < (1 << degree); ++i) {
      ASSERT_EQ(bits(cosine_table(degree)[i]), before[at++]) << "degree " << degree << " entry " << i;
    }
  }
  EXPECT_EQ(bits(cos_quarter_pi), 0x3F3504F3u);
  EXPECT_EQ(bits(sqrt_two), 0x3FB504F3u);
}

}  // namespace
}  // namespace tamrak
