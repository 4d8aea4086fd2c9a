#include "decoder/block_reconstruction.h"
#include "support/kernel_level.h"

#if TAMRAK_HAVE_AVX2_KERNELS

#include <immintrin.h>

#include <cstddef>

namespace tamrak {
namespace {

// Four samples per conversion, as floats_to_pcm16 computes them: d = x ± 0.5
// in double (x + 0.5 with the sign of x: the same value, and −0 gives −0.5,
// which truncates to 0 as 0.5 does), then the clamp and truncation. The
// maximum with −32768 comes first and keeps its second operand when d is
// not-a-number, so NaN lands on −32768 as in the plain kernel.
TAMRAK_TARGET_AVX2 inline __m128i four_samples(const float* samples) {
  const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(samples));
  const __m256d sign = _mm256_and_pd(x, _mm256_set1_pd(-0.0));
  const __m256d d = _mm256_add_pd(x, _mm256_or_pd(_mm256_set1_pd(0.5), sign));
  const __m256d low = _mm256_max_pd(d, _mm256_set1_pd(-32768.0));
  const __m256d clamped = _mm256_min_pd(low, _mm256_set1_pd(32767.0));
  return _mm256_cvttpd_epi32(clamped);
}

TAMRAK_TARGET_AVX2 void convert(std::int16_t* out, int stride, const float* samples, int count) {
  int i = 0;
  if (stride == 1) {
    for (; i + 8 <= count; i += 8) {
      const __m128i v = _mm_packs_epi32(four_samples(samples + i), four_samples(samples + i + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
  } else if (stride == 2) {
    // Eight samples into one channel of eight frames: those frames' 16
    // values are read, the channel's lanes replaced, all written back, the
    // other channel's unchanged. The last frame's values reach one value
    // past its own, into the next frame, so that frame must be one of these.
    for (; i + 8 < count; i += 8) {
      const __m128i v = _mm_packs_epi32(four_samples(samples + i), four_samples(samples + i + 4));
      auto* o = reinterpret_cast<__m256i*>(out + 2 * static_cast<std::ptrdiff_t>(i));
      const __m256i spread = _mm256_cvtepu16_epi32(v);
      _mm256_storeu_si256(o, _mm256_blend_epi16(_mm256_loadu_si256(o), spread, 0x55));
    }
  } else {
    for (; i + 8 <= count; i += 8) {
      const __m128i v = _mm_packs_epi32(four_samples(samples + i), four_samples(samples + i + 4));
      std::int16_t* o = out + static_cast<std::ptrdiff_t>(i) * stride;
      const std::ptrdiff_t s = stride;
      o[0] = static_cast<std::int16_t>(_mm_extract_epi16(v, 0));
      o[s] = static_cast<std::int16_t>(_mm_extract_epi16(v, 1));
      o[2 * s] = static_cast<std::int16_t>(_mm_extract_epi16(v, 2));
      o[3 * s] = static_cast<std::int16_t>(_mm_extract_epi16(v, 3));
      o[4 * s] = static_cast<std::int16_t>(_mm_extract_epi16(v, 4));
      o[5 * s] = static_cast<std::int16_t>(_mm_extract_epi16(v, 5));
      o[6 * s] = static_cast<std::int16_t>(_mm_extract_epi16(v, 6));
      o[7 * s] = static_cast<std::int16_t>(_mm_extract_epi16(v, 7));
    }
  }
  if (i < count) {
    floats_to_pcm16(out + static_cast<std::ptrdiff_t>(i) * stride, stride, samples + i, count - i);
  }
}

}  // namespace

void floats_to_pcm16_avx2(std::int16_t* out, int stride, const float* samples, int count) {
  convert(out, stride, samples, count);
}

}  // namespace tamrak

#else

namespace tamrak {

void floats_to_pcm16_avx2(std::int16_t* out, int stride, const float* samples, int count) {
  floats_to_pcm16(out, stride, samples, count);
}

}  // namespace tamrak

#endif
