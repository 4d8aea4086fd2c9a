/*
 * Builds the constant kernel records and picks one by level. The synthesis functions here join an
 * overlap step and an inverse DCT behind one signature, so a caller need not know how a level
 * divides that work. In each, the overlap must come first, because the transform reads what it
 * wrote.
 */
#include "decoder/kernel_table.h"

#include "decoder/block_reconstruction.h"
#include "decoder/clipped_count.h"
#include "decoder/coefficients.h"
#include "decoder/dequantize.h"
#include "decoder/dequantize_avx2.h"
#include "transform/cosine_tables.h"
#include "transform/dct.h"
#include "transform/dct_avx2.h"

namespace tamrak {
namespace {

void closing_overlap(float* x, const float* held, const float* y, int degree) {
  // Each pass writes a pair, so degree must be at least 1. With held[0] = 5 and y[1] = 2, x[0] is
  // 3 and x[1] is 7.
  const std::size_t n = std::size_t{1} << degree;
  for (std::size_t i = 0; i < n; i += 2) {
    const float h = held[i];
    const float v = y[i + 1];
    x[i] = h - v;
    x[i + 1] = h + v;
  }
}

void middle_synthesis_plain(float* samples, float* x, float* lap, float* z, int degree) {
  butterfly_overlap(x, lap, z, static_cast<unsigned>(degree));
  // The overlap has finished with z by now, so its storage can be handed to the transform.
  inverse_dct(samples, x, 1, z, degree);
}

void closing_synthesis_plain(float* samples, float* x, const float* held, float* y, int degree) {
  closing_overlap(x, held, y, degree);
  inverse_dct(samples, x, 1, y, degree);
}

// The initialisers are positional and must follow the field order of KernelTable; one left off the
// end would be a null pointer.
constexpr KernelTable PLAIN_KERNELS{
    KernelLevel::PLAIN,   weight_segment_plain,    reciprocals_plain,
    weight_products_plain, scale_products_plain,   rebuild_coefficients_tiled,
    inverse_odd_rotations, middle_synthesis_plain, closing_synthesis_plain,
    floats_to_pcm16,       count_clipped_plain,
};

#if TAMRAK_HAVE_AVX2_KERNELS

// From MIN_SPLIT_INVERSE_DCT_DEGREE up, the overlap's result goes straight
// into the inverse DCT's first split: its even half into `samples`, its odd
// half scaled into `x`, which the rest of the inverse DCT takes as scratch.
void middle_synthesis_avx2(float* samples, float* x, float* lap, float* z, int degree) {
  const auto d = static_cast<unsigned>(degree);
  if (degree >= MIN_SPLIT_INVERSE_DCT_DEGREE) {
    // The cosine table is the one for half the block: degree 10 means 1024 samples, two halves of
    // 512 and table degree 9.
    butterfly_overlap_split_avx2(samples, x, lap, z, cosine_table(degree - 1), d);
    inverse_dct_of_split_avx2(samples, x, degree);
    return;
  }
  butterfly_overlap_avx2(x, lap, z, d);
  inverse_dct_avx2(samples, x, z, degree);
}

void closing_synthesis_avx2(float* samples, float* x, const float* held, float* y, int degree) {
  if (degree >= MIN_SPLIT_INVERSE_DCT_DEGREE) {
    closing_overlap_split_avx2(samples, x, held, y, cosine_table(degree - 1),
                               static_cast<unsigned>(degree));
    inverse_dct_of_split_avx2(samples, x, degree);
    return;
  }
  // Short blocks share the portable overlap loop; only their transform uses AVX2.
  closing_overlap(x, held, y, degree);
  inverse_dct_avx2(samples, x, y, degree);
}

constexpr KernelTable AVX2_KERNELS{
    KernelLevel::AVX2,          weight_segment_avx2,   reciprocals_avx2,
    weight_products_avx2,       scale_products_avx2,   rebuild_coefficients_tiled,
    inverse_odd_rotations_avx2, middle_synthesis_avx2, closing_synthesis_avx2,
    floats_to_pcm16_avx2,       count_clipped_avx2,
};

#endif

}  // namespace

const KernelTable& kernel_table(KernelLevel level) {
#if TAMRAK_HAVE_AVX2_KERNELS
  // Asking for AVX2 is not enough: the processor must support it too, otherwise the plain record
  // is returned, and its level field tells the caller so.
  if (level == KernelLevel::AVX2 && kernel_level_supported(KernelLevel::AVX2)) return AVX2_KERNELS;
#else
  static_cast<void>(level);
#endif
  return PLAIN_KERNELS;
}

}  // namespace tamrak
