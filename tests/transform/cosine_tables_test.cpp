/*
 * Checks the cosine tables at three levels: fixed bit patterns for the constants and a few
 * entries, a recomputation of each entry in double precision, and reads from eight threads at
 * once. Floats are compared through bits(), so an error of one unit in the last place fails. A
 * table of degree d holds 2^d entries.
 */
#include "transform/cosine_tables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "tests/transform/test_values.h"

namespace tamrak {
namespace {

using testing::bits;

class CosineTablesTest : public ::testing::Test {};

TEST_F(CosineTablesTest, ConstantsHaveTheirBitPatterns) {
  // The two patterns differ by 0x00800000, one exponent step: SQRT_TWO is exactly twice
  // COS_QUARTER_PI.
  EXPECT_EQ(bits(COS_QUARTER_PI), 0x3F3504F3u);
  EXPECT_EQ(bits(SQRT_TWO), 0x3FB504F3u);
}

TEST_F(CosineTablesTest, TableEndsHaveTheirBitPatterns) {
  struct Case {
    int degree;
    int index;
    std::uint32_t pattern;
  };
  // Degree 11, entry 0 is cos(pi/8192), about 1 − 7.4e-8, which rounds to the float just below 1
  // and not to 1 itself.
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
// reached; the store holds the same tables.
TEST_F(CosineTablesTest, EveryEntryIsTheRoundedCosineOfItsAngle) {
  const float* store = cosine_table_store();
  for (int degree = MIN_COSINE_TABLE_DEGREE; degree <= MAX_COSINE_TABLE_DEGREE; ++degree) {
    const int n = 1 << degree;
    const float* table = cosine_table(degree);
    // Compares addresses, not contents: both look-ups must lead to the same memory.
    ASSERT_EQ(cosine_table_in(store, degree), table) << "degree " << degree;
    for (int i = 0; i < n; ++i) {
      const double angle = (2.0 * i + 1.0) * std::numbers::pi / (4.0 * n);
      ASSERT_EQ(bits(table[i]), bits(static_cast<float>(std::cos(angle))))
          << "degree " << degree << " entry " << i;
    }
  }
}

// The first use may come from several threads at once: every one of them
// sees the finished tables.
TEST_F(CosineTablesTest, FirstUseFromManyThreadsSeesTheSameTables) {
  auto snapshot = [] {
    std::vector<std::uint32_t> entries;
    for (int degree = MIN_COSINE_TABLE_DEGREE; degree <= MAX_COSINE_TABLE_DEGREE; ++degree) {
      const float* table = cosine_table(degree);
      for (int i = 0; i < (1 << degree); ++i) entries.push_back(bits(table[i]));
    }
    return entries;
  };
  // Sized before any thread starts, so the references the threads hold stay valid; each thread
  // fills its own vector, and the joins come before any read.
  std::vector<std::vector<std::uint32_t>> seen(8);
  std::vector<std::thread> threads;
  for (auto& entries : seen) threads.emplace_back([&entries, &snapshot] { entries = snapshot(); });
  for (std::thread& t : threads) t.join();
  for (const auto& entries : seen) {
    // Degrees 1 to 11 give 2 + 4 + ... + 2048 = 4094 entries.
    ASSERT_EQ(entries.size(), std::size_t{4094});
    EXPECT_EQ(entries, seen[0]);
  }
  EXPECT_EQ(seen[0][0], 0x3F6C835Eu);  // degree 1, entry 0
}

}  // namespace
}  // namespace tamrak
