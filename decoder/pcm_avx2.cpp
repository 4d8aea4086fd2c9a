#include "decoder/block_reconstruction.h"
#include "support/kernel_level.h"

#if TAMRAK_HAVE_AVX2_KERNELS

#include <immintrin.h>

#include <cstddef>

namespace tamrak {
namespace {

// Eight samples as floats_to_pcm16 gives them, in float arithmetic that is
// exact at every step. The clamp to [-32768, 32767] comes first (it changes
// no result: the bounds round to themselves and everything beyond them
// clamps to them anyway). The minimum and the maximum each return their
// second operand when either is not-a-number: the minimum with 32767 takes
// the sample second and keeps a NaN, the maximum with -32768 then takes the
// bound second, so NaN lands on -32768. Then, with t the clamped
// value x truncated towards zero, f = x − t is exact (|t| ≤ |x| < 2|t|, or
// t = 0) and so is 2f, and truncating 2f gives ±1 (the sign of x) exactly
// when |f| ≥ 0.5: t plus that is x rounded half away from zero, an integer
// of at most 16 bits, exact in float and in the conversion.
TAMRAK_TARGET_AVX2 inline __m256i eight_rounded(const float* samples) {
  constexpr int TRUNCATE = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  const __m256 x = _mm256_max_ps(_mm256_min_ps(_mm256_set1_ps(32767.0f), _mm256_loadu_ps(samples)),
                                 _mm256_set1_ps(-32768.0f));
  const __m256 whole = _mm256_round_ps(x, TRUNCATE);
  const __m256 fraction = _mm256_sub_ps(x, whole);
  const __m256 carry = _mm256_round_ps(_mm256_add_ps(fraction, fraction), TRUNCATE);
  return _mm256_cvttps_epi32(_mm256_add_ps(whole, carry));
}

TAMRAK_TARGET_AVX2 inline __m128i eight_samples(const float* samples) {
  const __m256i r = eight_rounded(samples);
  return _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
}

TAMRAK_TARGET_AVX2 void convert(std::int16_t* out, int stride, const float* samples, int count) {
  int i = 0;
  if (stride == 1) {
    for (; i + 16 <= count; i += 16) {
      // The packing works within 128-bit halves: samples 0-3, 8-11, 4-7,
      // 12-15, put back in order by 64-bit quarters.
      const __m256i v = _mm256_packs_epi32(eight_rounded(samples + i), eight_rounded(samples + i + 8));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                          _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    if (i + 8 <= count) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), eight_samples(samples + i));
      i += 8;
    }
  } else if (stride == 2) {
    // Eight samples into one channel of eight frames: those frames' 16
    // values are read, the channel's lanes replaced, all written back, the
    // other channel's unchanged. The last frame's values reach one value
    // past its own, into the next frame, so that frame must be one of these.
    // Each 32-bit result lies within 16 bits, so its low half is the sample.
    for (; i + 8 < count; i += 8) {
      const __m256i r = eight_rounded(samples + i);
      auto* o = reinterpret_cast<__m256i*>(out + 2 * static_cast<std::ptrdiff_t>(i));
      _mm256_storeu_si256(o, _mm256_blend_epi16(r, _mm256_loadu_si256(o), 0xAA));
    }
  } else {
    for (; i + 8 <= count; i += 8) {
      const __m128i v = eight_samples(samples + i);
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
