// Gamma codes: the look-up table against the code's definition, and
// read_gamma on the fast path, the slow path, across words and at the end of
// the data.

#include "bitstream/gamma.h"

#include <gtest/gtest.h>

#include <bit>
#include <ostream>
#include <string>

#include "tests/bitstream/file_stream.h"

namespace tamrak {
namespace {

using testing::bits_to_bytes;
using testing::FileStream;

TEST(GammaTable, TellingRows) {
  struct Row {
    int first, last, value, length;
  };
  const Row rows[] = {
      {0x00, 0x3F, 2, 2},  {0x80, 0xBF, 3, 2},  {0x40, 0x4F, 4, 4},   {0xC0, 0xCF, 6, 4},
      {0x50, 0x53, 8, 6},  {0x54, 0x54, 16, 8}, {0xF4, 0xF4, 28, 8},  {0xFE, 0xFE, 31, 8},
      {0x55, 0x55, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF},
  };
  for (const Row& r : rows) {
    for (int i = r.first; i <= r.last; ++i) {
      EXPECT_EQ(GAMMA_TABLE[i].value, r.value) << "index " << i;
      EXPECT_EQ(GAMMA_TABLE[i].length, r.length) << "index " << i;
    }
  }
}

TEST(GammaTable, EveryShortCodeAndNothingElse) {
  // Build the table the other way round: from each value 2..31, the 2p bits
  // of its pairs fix the top of every index that starts with them.
  std::array<GammaEntry, 256> expected;
  expected.fill({0xFF, 0xFF});
  for (unsigned v = 2; v <= 31; ++v) {
    const int pairs = std::bit_width(v) - 1;
    unsigned prefix = 0;
    for (int p = pairs - 1; p >= 0; --p) prefix = (prefix << 2) | (((v >> p) & 1) << 1) | (p > 0);
    const int free_bits = 8 - 2 * pairs;
    for (unsigned rest = 0; rest < (1u << free_bits); ++rest) {
      expected[(prefix << free_bits) | rest] = {static_cast<std::uint8_t>(v),
                                                static_cast<std::uint8_t>(2 * pairs)};
    }
  }
  int open_codes = 0;
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(GAMMA_TABLE[i].value, expected[i].value) << "index " << i;
    EXPECT_EQ(GAMMA_TABLE[i].length, expected[i].length) << "index " << i;
    if (expected[i].length == 0xFF) {
      EXPECT_EQ(i & 0x55, 0x55) << "index " << i;
      ++open_codes;
    }
  }
  EXPECT_EQ(open_codes, 16);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct GammaCase {
  const char* name;
  int skip;           // bits consumed before the code
  std::string code;   // the code's bits
  bool data_ends;     // nothing follows the code (else a run of 1 bits)
  std::uint32_t value;
  int consumed;       // bits consumed in all, skip included (when data follows)
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GammaCase& c, std::ostream* os) { *os << c.name; }

class ReadGamma : public ::testing::TestWithParam<GammaCase> {};

TEST_P(ReadGamma, ValueAndBitsConsumed) {
  const GammaCase& c = GetParam();
  std::string pattern = std::string(c.skip, '0') + c.code;
  if (!c.data_ends) pattern += std::string(40, '1');
  FileStream f(bits_to_bytes(pattern));
  BitStream& s = f.stream();
  ASSERT_EQ(get_bits(s, c.skip), 0u);
  EXPECT_EQ(read_gamma(s), c.value);
  if (c.data_ends) {
    // Everything was consumed: the next read finds no data.
    EXPECT_EQ(get_bit(s), 1);
  } else {
    const long consumed = (s.cursor - s.buffer.data()) * 8 - s.bits_left;
    EXPECT_EQ(consumed, c.consumed);
  }
}

const std::string ALL_ONES_31 = "1" + repeat("11", 30) + "10";
const std::string ALL_ZEROS_31 = "1" + repeat("01", 30) + "00";

INSTANTIATE_TEST_SUITE_P(
    Codes, ReadGamma,
    ::testing::Values(
        GammaCase{"One", 0, "0", false, 1, 1},
        GammaCase{"Two", 0, "100", false, 2, 3},
        GammaCase{"Three", 0, "110", false, 3, 3},
        GammaCase{"SixteenThroughTable", 0, "1 01 01 01 00", false, 16, 9},
        GammaCase{"ThirtyOneThroughTable", 0, "1 11 11 11 10", false, 31, 9},
        GammaCase{"ThirtySevenSlowPath", 0, "1 01 01 11 01 10", false, 37, 11},
        GammaCase{"ThirtyTwoSlowPath", 0, "1 01 01 01 01 00", false, 32, 11},
        // Seven bits after the leading 1 are one too few for the table,
        // whose row 0x54 (16) would take a zero from below the register's
        // end for the fourth pair's continue bit.
        GammaCase{"ThirtyTwoWithSevenBitsLeft", 24, "1 01 01 01 01 00", false, 32, 35},
        GammaCase{"EightWithSevenBitsLeft", 24, "1 01 01 00", false, 8, 31},
        GammaCase{"SixteenWithEightBitsLeftThroughTable", 23, "1 01 01 01 00", false, 16, 32},
        GammaCase{"FiveWithFiveBitsLeft", 27, "1 01 10", false, 5, 32},
        GammaCase{"FiveWithTwoBitsLeftStraddles", 30, "1 01 10", false, 5, 35},
        GammaCase{"FiveWithOneBitLeft", 31, "1 01 10", false, 5, 36},
        GammaCase{"FiveWithThreeBitsLeft", 29, "1 01 10", false, 5, 34},
        GammaCase{"ThirtyOneAllOnesWraps", 0, ALL_ONES_31, false, 0xFFFFFFFFu, 63},
        GammaCase{"ThirtyOneAllZeros", 0, ALL_ZEROS_31, false, 0x80000000u, 63},
        GammaCase{"LastThirtyTwoDataBitsAllOnes", 3, "1 01" + repeat("11", 31) + "10", false,
                  0xFFFFFFFFu, 3 + 67},
        GammaCase{"DataEndsAfterLeadingOne", 31, "1", true, 0, 32},
        GammaCase{"DataEndsAfterWholePairs", 27, "1 01 11", true, 0, 32},
        GammaCase{"DataEndsWithinPair", 28, "1 01 1", true, 0, 32}),
    [](const ::testing::TestParamInfo<GammaCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamrak
