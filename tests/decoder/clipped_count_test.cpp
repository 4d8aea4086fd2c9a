// The clipped-sample count: every kernel level gives the count of a plain
// comparison of each sample, for every length and alignment, for samples
// next to the bounds, and for runs long enough to fill the kernels' narrow
// per-lane counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "decoder/clipped_count.h"
#include "decoder/kernel_table.h"

namespace tamrak {
namespace {

std::uint64_t counted_one_by_one(const std::int16_t* samples, std::size_t count) {
  std::uint64_t clipped = 0;
  for (std::size_t i = 0; i < count; ++i) clipped += samples[i] == -32768 || samples[i] == 32767;
  return clipped;
}

void expect_every_level(const std::vector<std::int16_t>& samples, std::size_t offset,
                        std::size_t count) {
  const std::int16_t* at = samples.data() + offset;
  const std::uint64_t expected = counted_one_by_one(at, count);
  EXPECT_EQ(count_clipped_plain(at, count), expected);
  for (const KernelLevel level : {KernelLevel::PLAIN, KernelLevel::AVX2}) {
    EXPECT_EQ(kernel_table(level).count_clipped(at, count), expected) << kernel_level_name(level);
  }
  if (kernel_level_supported(KernelLevel::AVX2)) {
    EXPECT_EQ(count_clipped_avx2(at, count), expected);
  }
}

TEST(ClippedCount, EveryLevelCountsTheBoundsOnly) {
  // The bounds and their neighbours, which must not count.
  const std::int16_t values[] = {-32768, 32767, -32767, 32766, 0, -1, 1, 32767, -32768};
  std::mt19937 rng(5);
  std::vector<std::int16_t> samples(1000);
  for (auto& v : samples) v = values[rng() % std::size(values)];
  for (std::size_t offset = 0; offset < 17; ++offset) {
    for (std::size_t count = 0; count + offset <= 200; ++count) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << ", count " << count);
      expect_every_level(samples, offset, count);
    }
  }
  expect_every_level(samples, 3, 997);
}

TEST(ClippedCount, LongRunsOfClippedSamples) {
  // All at a bound, and one in three: past the 16-bit counts' runs (65535
  // samples of the plain count, 32767 steps of sixteen of the vector one).
  const std::size_t count = 2 * 32767 * 16 + 2 * 65535 + 37;
  std::vector<std::int16_t> all(count);
  for (std::size_t i = 0; i < count; ++i) all[i] = i % 2 == 0 ? 32767 : -32768;
  expect_every_level(all, 0, count);
  expect_every_level(all, 1, count - 1);
  EXPECT_EQ(kernel_table(best_kernel_level()).count_clipped(all.data(), count), count);
  std::vector<std::int16_t> some(count);
  for (std::size_t i = 0; i < count; ++i) some[i] = i % 3 == 0 ? -32768 : static_cast<std::int16_t>(i);
  expect_every_level(some, 0, count);
}

}  // namespace
}  // namespace tamrak
