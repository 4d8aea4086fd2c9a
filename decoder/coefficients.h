#pragma once
// A packet's coefficients from its coefficient bytes. The bytes come row by
// row: the high byte of row j (0..B-1), column k (0..E-1) at j × E + k, the
// low byte K = B × E further on. The high byte travels XORed with the low
// byte's sign extension, so a coefficient is the 16-bit value of the bytes
// (high ^ (low >= 128 ? 0xFF : 0), low). Coefficients are stored column
// after column: column k's B values from k × B.

#include <cstddef>
#include <cstdint>

namespace tamrak {

// The plain reference: one coefficient at a time, column by column.
void rebuild_coefficients_plain(const std::uint8_t* bytes, std::size_t block, std::size_t entries,
                                std::int32_t* out);

// The same values, transposed in tiles of 16 × 16 (with SSE2 where the
// processor has it), so that reads and writes both stay within the cache.
// Every kernel level runs it: an AVX2 form taking two tiles per pass
// measured slower, so none is kept.
void rebuild_coefficients_tiled(const std::uint8_t* bytes, std::size_t block, std::size_t entries,
                                std::int32_t* out);

}  // namespace tamrak
