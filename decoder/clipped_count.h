#pragma once
// Counting the clipped samples of a packet: those at -32768 or 32767, where
// the PCM rule's clamp may have put them. Counted where the samples are made,
// while they are still in the cache.

#include <cstddef>
#include <cstdint>

#include "support/kernel_level.h"

namespace tamrak {

// Samples of samples[0, count) equal to -32768 or 32767.
std::uint64_t count_clipped_plain(const std::int16_t* samples, std::size_t count);
// The same with AVX2 (call only where the processor has it; a build without
// AVX2 kernels counts plainly).
std::uint64_t count_clipped_avx2(const std::int16_t* samples, std::size_t count);

}  // namespace tamrak
