// Every kernel level the processor runs against the plain reference, bit for
// bit, over ordinary and extreme inputs.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/kernel_level.h"
#include "tests/transform/block_steps.h"
#include "tests/transform/test_values.h"
#include "transform/cosine_tables.h"
#include "transform/dct.h"
#include "transform/dct_avx2.h"
#include "transform/lapped_transform.h"

namespace tamrak {
namespace {

using testing::closing_block_by_steps;
using testing::input_of_kind;
using testing::INPUT_KINDS;
using testing::middle_block_by_steps;
using testing::same_value;

// Degrees are base-two logarithms of the block length, so the DCT tests run from n = 4 to n =
// 4096.
constexpr int MIN_DEGREE = 2;
constexpr int MAX_DEGREE = 12;

// GTEST_SKIP returns from the function it stands in. As a macro it leaves the test body itself;
// inside a helper function it would end just the helper and the test would go on to call the AVX2
// kernels.
#define SKIP_WITHOUT_AVX2()                                                      \
  if (!kernel_level_supported(KernelLevel::AVX2)) {                             \
    GTEST_SKIP() << "this processor or build has no AVX2 kernels";             \
  }

TEST(KernelLevels, PlainIsAlwaysSupportedAndNamesRoundTrip) {
  EXPECT_TRUE(kernel_level_supported(KernelLevel::PLAIN));
  EXPECT_EQ(kernel_level_from_name("plain"), KernelLevel::PLAIN);
  // No name at all means the best level. "avx2" is expected to give the best level too, so on a
  // processor without AVX2 the name must fall back to a supported level instead of failing.
  EXPECT_EQ(kernel_level_from_name(nullptr), best_kernel_level());
  EXPECT_EQ(kernel_level_from_name("avx2"), best_kernel_level());
  EXPECT_TRUE(kernel_level_supported(best_kernel_level()));
}

TEST(KernelLevels, Avx2DctPairMatchesTheReferenceBitForBit) {
  SKIP_WITHOUT_AVX2();
  for (int degree = MIN_DEGREE; degree <= MAX_DEGREE; ++degree) {
    const std::size_t n = std::size_t{1} << degree;
    for (int kind = 0; kind < INPUT_KINDS; ++kind) {
      for (std::uint32_t trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(::testing::Message() << "degree " << degree << ", kind " << kind << ", trial " << trial);
        // The seed differs for each degree and trial because degree stays far below 1000: degree
        // 12 in trial 3 gives 3012. A failure can be repeated from the trace alone.
        const std::vector<float> x = input_of_kind(n, 1000u * trial + static_cast<std::uint32_t>(degree), kind);
        std::vector<float> fast(n);
        std::vector<float> reference(n);
        // All four transforms below get this buffer in turn and it is not cleared between them, so
        // a result that depended on leftover contents could show up as a mismatch.
        std::vector<float> work(n);

        // The forward transforms take a writable input, so each one gets a fresh copy of x.
        // Without the second copy the reference might start from values the AVX2 kernel had
        // changed.
        std::vector<float> in = x;
        forward_dct_avx2(fast.data(), in.data(), work.data(), degree);
        in = x;
        forward_dct_reference(reference.data(), 1, in.data(), work.data(), degree);
        for (std::size_t i = 0; i < n; ++i) {
          // same_value compares bits, so +0 and -0 count as different, while two not-a-number
          // values match whatever their payloads. The assertion ends the test at the first
          // difference.
          ASSERT_TRUE(same_value(fast[i], reference[i])) << "forward, slot " << i;
        }

        // The inverse starts from x again, not from the forward result, so both directions meet
        // the raw extreme inputs and an error in one cannot hide in the other.
        inverse_dct_avx2(fast.data(), x.data(), work.data(), degree);
        inverse_dct_reference(reference.data(), x.data(), 1, work.data(), degree);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(same_value(fast[i], reference[i])) << "inverse, n = " << i;
        }
      }
    }
  }
}

TEST(KernelLevels, Avx2RotationsMatchThePlainKernelBitForBit) {
  SKIP_WITHOUT_AVX2();
  for (unsigned degree = 4; degree <= 12; ++degree) {
    const std::size_t n = std::size_t{1} << degree;
    // One table serves both kernels for every kind and trial of this degree, so a difference
    // between the results comes from the rotations and not from their factors.
    const RotationTable table = build_rotation_table(degree);
    for (int kind = 0; kind < INPUT_KINDS; ++kind) {
      for (std::uint32_t trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(::testing::Message() << "degree " << degree << ", kind " << kind << ", trial " << trial);
        const std::vector<float> x = input_of_kind(n, 31u * degree + trial, kind);
        // The rotations work in place, so each kernel needs its own copy of the same input.
        std::vector<float> plain = x;
        std::vector<float> fast = x;
        inverse_odd_rotations(plain.data(), table.data(), degree);
        inverse_odd_rotations_avx2(fast.data(), table.data(), degree);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(same_value(fast[i], plain[i])) << "entry " << i;
        }
      }
    }
  }
}

// The one-pass butterfly and overlap at every level against butterfly_halves,
// overlap_pairs and a copy, the steps it replaces.
TEST(KernelLevels, ButterflyOverlapMatchesTheStepsItReplaces) {
  for (const KernelLevel level : {KernelLevel::PLAIN, KernelLevel::AVX2}) {
    // The plain level is tested here as well, so an unsupported level is passed over instead of
    // skipping the whole test.
    if (!kernel_level_supported(level)) continue;
    for (unsigned degree = 1; degree <= 12; ++degree) {
      const std::size_t n = std::size_t{1} << degree;
      for (int kind = 0; kind < INPUT_KINDS; ++kind) {
        SCOPED_TRACE(::testing::Message() << kernel_level_name(level) << ", degree " << degree
                                          << ", kind " << kind);
        // The two seeds never agree for the same degree (7 and 12 at degree 1), so the block and
        // the lap hold different values and a kernel that swapped them would be noticed.
        const std::vector<float> values = input_of_kind(n, 7u * degree, kind);
        const std::vector<float> lap = input_of_kind(n, 11u * degree + 1u, kind);

        // The expected result in separate steps: the butterfly turns the block into the new lap in
        // place, then the old lap and that new lap are combined into the output.
        std::vector<float> expected_lap = values;
        butterfly_halves(expected_lap.data(), degree);
        std::vector<float> expected_out(n);
        overlap_pairs(expected_out.data(), lap.data(), expected_lap.data(), degree);

        std::vector<float> out(n);
        // The kernel reads the old lap from this buffer and leaves the new one in it, so it starts
        // as a copy; lap itself must stay unchanged for the steps above.
        std::vector<float> new_lap = lap;
        const auto kernel = level == KernelLevel::AVX2 ? butterfly_overlap_avx2 : butterfly_overlap;
        kernel(out.data(), new_lap.data(), values.data(), degree);
        // Both results count: a wrong lap would leave this block's output correct and spoil the
        // next one.
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(same_value(out[i], expected_out[i])) << "out " << i;
          ASSERT_TRUE(same_value(new_lap[i], expected_lap[i])) << "lap " << i;
        }
      }
    }
  }
}


// The overlaps of middle and closing blocks written straight into the
// inverse DCT's first split, and the inverse DCT from there, against the
// plain overlap steps and the reference DCT.
TEST(KernelLevels, OverlapIntoTheSplitInverseDctMatchesTheStepsItReplaces) {
  SKIP_WITHOUT_AVX2();
#if TAMRAK_HAVE_AVX2_KERNELS
  // This body is compiled only where TAMRAK_HAVE_AVX2_KERNELS is nonzero, while the tests above
  // name their AVX2 kernels unconditionally. The degrees start at the smallest one the split
  // inverse DCT declares.
  for (int degree = MIN_SPLIT_INVERSE_DCT_DEGREE; degree <= MAX_DEGREE; ++degree) {
    const std::size_t n = std::size_t{1} << degree;
    const auto d = static_cast<unsigned>(degree);
    for (int kind = 0; kind < INPUT_KINDS; ++kind) {
      SCOPED_TRACE(::testing::Message() << "degree " << degree << ", kind " << kind);
      const std::vector<float> values = input_of_kind(n, 13u * d, kind);
      const std::vector<float> lap = input_of_kind(n, 17u * d + 3u, kind);

      // middle_block_by_steps is given this copy to update, and the kernel gets its own copy of
      // the same lap, so the two new laps can be compared afterwards.
      std::vector<float> expected_lap = lap;
      std::vector<float> expected = middle_block_by_steps(values, expected_lap, degree);
      std::vector<float> work(n);
      std::vector<float> new_lap = lap;
      std::vector<float> out(n);
      // The first call leaves the split in out and work, and the second finishes the inverse DCT
      // from those two buffers, so nothing may touch them in between. The cosine table passed is
      // the one for degree - 1, not for degree.
      butterfly_overlap_split_avx2(out.data(), work.data(), new_lap.data(), values.data(),
                                   cosine_table(degree - 1), d);
      inverse_dct_of_split_avx2(out.data(), work.data(), degree);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(same_value(out[i], expected[i])) << "out " << i;
        ASSERT_TRUE(same_value(new_lap[i], expected_lap[i])) << "lap " << i;
      }

      // A closing block; the held half-block stays as it was.
      expected = closing_block_by_steps(values, lap, degree);
      // Being const, this can be passed only as a pointer to const, so the compiler itself holds
      // the kernel to leaving the lap alone and no comparison is needed below. out and work still
      // hold the middle block's values and must be overwritten.
      const std::vector<float> held = lap;
      closing_overlap_split_avx2(out.data(), work.data(), held.data(), values.data(),
                                 cosine_table(degree - 1), d);
      inverse_dct_of_split_avx2(out.data(), work.data(), degree);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(same_value(out[i], expected[i])) << "closing out " << i;
      }
    }
  }
#endif
}

}  // namespace
}  // namespace tamrak
