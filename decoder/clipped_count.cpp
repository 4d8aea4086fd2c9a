#include "decoder/clipped_count.h"

#include <algorithm>

#if TAMRAK_HAVE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace tamrak {

// Counted in 16 bits within runs of at most 65535 samples, which the
// compiler turns into several samples an instruction (a 64-bit count would
// widen every comparison first).
std::uint64_t count_clipped_plain(const std::int16_t* samples, std::size_t count) {
  constexpr std::size_t RUN = 65535;
  std::uint64_t clipped = 0;
  for (std::size_t start = 0; start < count; start += RUN) {
    const std::size_t end = std::min(count, start + RUN);
    std::uint16_t in_run = 0;
    for (std::size_t i = start; i < end; ++i) {
      in_run = static_cast<std::uint16_t>(in_run + ((samples[i] == -32768) | (samples[i] == 32767)));
    }
    clipped += in_run;
  }
  return clipped;
}

#if TAMRAK_HAVE_AVX2_KERNELS

// Sixteen samples an instruction: each lane's count (the comparisons' all-ones
// subtracted) stays below 2^15 within a run of 32767 steps, so the pairwise
// sums of the lanes as signed 16-bit values are exact.
TAMRAK_TARGET_AVX2 std::uint64_t count_clipped_avx2(const std::int16_t* samples, std::size_t count) {
  constexpr std::size_t LANES = 16;
  constexpr std::size_t RUN = 32767 * LANES;
  const __m256i low = _mm256_set1_epi16(-32768);
  const __m256i high = _mm256_set1_epi16(32767);
  std::uint64_t clipped = 0;
  std::size_t i = 0;
  while (count - i >= LANES) {
    const std::size_t end = i + std::min(RUN, (count - i) / LANES * LANES);
    __m256i lanes = _mm256_setzero_si256();
    for (; i < end; i += LANES) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i));
      const __m256i at_bound = _mm256_or_si256(_mm256_cmpeq_epi16(v, low), _mm256_cmpeq_epi16(v, high));
      lanes = _mm256_sub_epi16(lanes, at_bound);
    }
    const __m256i pairs = _mm256_madd_epi16(lanes, _mm256_set1_epi16(1));
    const __m128i fours = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    const __m128i twos = _mm_add_epi32(fours, _mm_unpackhi_epi64(fours, fours));
    const __m128i one = _mm_add_epi32(twos, _mm_shuffle_epi32(twos, _MM_SHUFFLE(1, 1, 1, 1)));
    clipped += static_cast<std::uint32_t>(_mm_cvtsi128_si32(one));
  }
  return clipped + count_clipped_plain(samples + i, count - i);
}

#else

std::uint64_t count_clipped_avx2(const std::int16_t* samples, std::size_t count) {
  return count_clipped_plain(samples, count);
}

#endif

}  // namespace tamrak
