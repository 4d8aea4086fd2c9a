// Coefficients from the coefficient bytes: worked values, and the tiled
// transpose against the plain one over every shape a packet can take.

#include "decoder/coefficients.h"
#include "decoder/kernel_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tamrak {
namespace {

TEST(Coefficients, WorkedValues) {
  // (high, low) as sent, and the coefficient they make: the high byte is
  // XORed with the low byte's sign extension before the two are joined.
  struct Case {
    std::uint8_t high;
    std::uint8_t low;
    std::int32_t value;
  };
  const Case cases[] = {
      {0x00, 0x00, 0},     {0x00, 0x05, 5},     {0xFF, 0x05, -251},   {0x00, 0x80, -128},
      {0x01, 0x80, -384},  {0xFF, 0xFF, 255},   {0x00, 0xFF, -1},     {0x80, 0x00, -32768},
      {0x80, 0xFF, 32767}, {0x7F, 0x7F, 32639}, {0x7F, 0x80, -32640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.high) + ", " + std::to_string(c.low));
    // One row of two columns, the case in column 1: the high bytes first.
    const std::uint8_t bytes[4] = {0x00, c.high, 0x00, c.low};
    std::int32_t plain[2] = {7, 7};
    std::int32_t tiled[2] = {7, 7};
    rebuild_coefficients_plain(bytes, 1, 2, plain);
    rebuild_coefficients_tiled(bytes, 1, 2, tiled);
    EXPECT_EQ(plain[0], 0);
    EXPECT_EQ(plain[1], c.value);
    EXPECT_EQ(tiled[1], c.value);
  }
}

TEST(Coefficients, ColumnsFollowOneAnother) {
  // Two rows of three columns: row j, column k holds 10 j + k in its low byte.
  const std::uint8_t bytes[12] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 10, 11, 12};
  std::vector<std::int32_t> out(6);
  rebuild_coefficients_tiled(bytes, 2, 3, out.data());
  EXPECT_EQ(out, (std::vector<std::int32_t>{0, 10, 1, 11, 2, 12}));
}

TEST(Coefficients, TiledMatchesPlainForEveryShapeAndKernelLevel) {
  // Blocks of 2^0 to 2^12 rows (tiles whole, cut and absent) and column
  // counts around one and two tile widths, over random bytes and
  // all-extreme bytes.
  std::mt19937 rng(21);
  for (int degree = 0; degree <= 12; ++degree) {
    const std::size_t block = std::size_t{1} << degree;
    for (std::size_t entries : {1u, 2u, 15u, 16u, 17u, 32u, 33u, 48u, 64u}) {
      if (block * entries > (1u << 17)) continue;
      SCOPED_TRACE("block " + std::to_string(block) + ", entries " + std::to_string(entries));
      std::vector<std::uint8_t> bytes(2 * block * entries);
      for (int fill = 0; fill < 3; ++fill) {
        for (auto& b : bytes) {
          b = fill == 0 ? static_cast<std::uint8_t>(rng()) : fill == 1 ? 0x80 : 0x7F;
        }
        // One value past the end of each output shows any write beyond it.
        std::vector<std::int32_t> plain(block * entries + 1, -7);
        rebuild_coefficients_plain(bytes.data(), block, entries, plain.data());
        for (const KernelLevel level : {KernelLevel::PLAIN, KernelLevel::AVX2}) {
          if (!kernel_level_supported(level)) continue;
          SCOPED_TRACE(kernel_level_name(level));
          std::vector<std::int32_t> leveled(block * entries + 1, -7);
          kernel_table(level).rebuild_coefficients(bytes.data(), block, entries, leveled.data());
          ASSERT_EQ(leveled, plain);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tamrak
