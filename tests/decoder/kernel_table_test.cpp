// The kernel tables: each level's record is the one asked for where the
// processor runs it, and its block synthesis gives the bits of the plain
// steps it stands for (butterflies, overlap, the reference inverse DCT).

#include "decoder/kernel_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "tests/transform/block_steps.h"
#include "tests/transform/test_values.h"

namespace tamrak {
namespace {

using testing::closing_block_by_steps;
using testing::input_of_kind;
using testing::INPUT_KINDS;
using testing::middle_block_by_steps;
using testing::same_value;

TEST(KernelTable, EachLevelGivesItsOwnRecordWhereTheProcessorRunsIt) {
  EXPECT_EQ(kernel_table(KernelLevel::PLAIN).level, KernelLevel::PLAIN);
  const KernelLevel avx2 = kernel_table(KernelLevel::AVX2).level;
  EXPECT_EQ(avx2, kernel_level_supported(KernelLevel::AVX2) ? KernelLevel::AVX2 : KernelLevel::PLAIN);
  EXPECT_EQ(&kernel_table(best_kernel_level()), &kernel_table(kernel_level_from_name(nullptr)));
}

// Middle and closing blocks of every degree a block has, at every level,
// against the plain steps (tests/transform/block_steps.h).
TEST(KernelTable, BlockSynthesisMatchesThePlainStepsAtEveryLevel) {
  for (const KernelLevel level : {KernelLevel::PLAIN, KernelLevel::AVX2}) {
    if (!kernel_level_supported(level)) continue;
    const KernelTable& kernels = kernel_table(level);
    for (int degree = 5; degree <= 12; ++degree) {
      const auto d = static_cast<unsigned>(degree);
      const std::size_t n = std::size_t{1} << degree;
      for (int kind = 0; kind < INPUT_KINDS; ++kind) {
        SCOPED_TRACE(::testing::Message() << kernel_level_name(level) << ", degree " << degree
                                          << ", kind " << kind);
        const std::vector<float> values = input_of_kind(n, 19u * d, kind);
        const std::vector<float> lap = input_of_kind(n, 23u * d + 5u, kind);
        std::vector<float> x(n);
        std::vector<float> expected_lap = lap;
        std::vector<float> expected = middle_block_by_steps(values, expected_lap, degree);
        std::vector<float> z = values;
        std::vector<float> new_lap = lap;
        std::vector<float> out(n);
        kernels.middle_synthesis(out.data(), x.data(), new_lap.data(), z.data(), degree);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(same_value(out[i], expected[i])) << "middle out " << i;
          ASSERT_TRUE(same_value(new_lap[i], expected_lap[i])) << "lap " << i;
        }

        expected = closing_block_by_steps(values, lap, degree);
        std::vector<float> y = values;
        const std::vector<float> held = lap;
        kernels.closing_synthesis(out.data(), x.data(), held.data(), y.data(), degree);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(same_value(out[i], expected[i])) << "closing out " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tamrak
