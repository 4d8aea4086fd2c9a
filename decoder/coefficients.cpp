#include "decoder/coefficients.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamrak {

namespace {

constexpr std::size_t TILE = 16;

inline std::int32_t coefficient(std::uint8_t high, std::uint8_t low) {
  const std::int32_t h = static_cast<std::int8_t>(high);
  const std::int32_t l = low;
  const std::int32_t sign = l >= 128 ? -1 : 0;
  return (h ^ sign) * 256 + l;
}

// Rows [j0, j0 + rows) of columns [k0, k1), one value at a time.
void rebuild_part(const std::uint8_t* high, const std::uint8_t* low, std::size_t block,
                  std::size_t entries, std::int32_t* out, std::size_t j0, std::size_t rows,
                  std::size_t k0, std::size_t k1) {
  for (std::size_t k = k0; k < k1; ++k) {
    std::int32_t* column = out + k * block;
    for (std::size_t j = j0; j < j0 + rows; ++j) {
      column[j] = coefficient(high[j * entries + k], low[j * entries + k]);
    }
  }
}

#if defined(__SSE2__)

// Transposes 16 rows of 16 bytes in place: afterwards m[c] holds column c.
inline void transpose_bytes(__m128i m[16]) {
  __m128i a[16];
  // Rows 2i and 2i+1 interleaved: a[i] columns 0-7, a[i + 8] columns 8-15.
  for (int i = 0; i < 8; ++i) {
    a[i] = _mm_unpacklo_epi8(m[2 * i], m[2 * i + 1]);
    a[i + 8] = _mm_unpackhi_epi8(m[2 * i], m[2 * i + 1]);
  }
  // Four rows per column: b[h + i] rows 4i-4i+3 of columns h..h+3, b[h + 4 + i]
  // of columns h+4..h+7.
  __m128i b[16];
  for (int h = 0; h < 16; h += 8) {
    for (int i = 0; i < 4; ++i) {
      b[h + i] = _mm_unpacklo_epi16(a[h + 2 * i], a[h + 2 * i + 1]);
      b[h + 4 + i] = _mm_unpackhi_epi16(a[h + 2 * i], a[h + 2 * i + 1]);
    }
  }
  // Eight rows per column: for columns q..q+3, c[q] rows 0-7 and c[q + 1]
  // rows 8-15 of columns q, q+1; c[q + 2], c[q + 3] the same of q+2, q+3.
  __m128i c[16];
  for (int q = 0; q < 16; q += 4) {
    c[q] = _mm_unpacklo_epi32(b[q], b[q + 1]);
    c[q + 1] = _mm_unpacklo_epi32(b[q + 2], b[q + 3]);
    c[q + 2] = _mm_unpackhi_epi32(b[q], b[q + 1]);
    c[q + 3] = _mm_unpackhi_epi32(b[q + 2], b[q + 3]);
  }
  for (int q = 0; q < 16; q += 4) {
    m[q] = _mm_unpacklo_epi64(c[q], c[q + 1]);
    m[q + 1] = _mm_unpackhi_epi64(c[q], c[q + 1]);
    m[q + 2] = _mm_unpacklo_epi64(c[q + 2], c[q + 3]);
    m[q + 3] = _mm_unpackhi_epi64(c[q + 2], c[q + 3]);
  }
}

// One tile: rows j0..j0+15 of columns k0..k0+15.
inline void rebuild_tile(const std::uint8_t* high, const std::uint8_t* low, std::size_t block,
                         std::size_t entries, std::int32_t* out, std::size_t j0, std::size_t k0) {
  __m128i h[16];
  __m128i l[16];
  for (std::size_t r = 0; r < TILE; ++r) {
    const std::size_t at = (j0 + r) * entries + k0;
    h[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high + at));
    l[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + at));
  }
  transpose_bytes(h);
  transpose_bytes(l);
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t c = 0; c < TILE; ++c) {
    // The high byte with the low byte's sign taken off, then each pair of
    // bytes as one 16-bit value, widened with its sign.
    const __m128i top = _mm_xor_si128(h[c], _mm_cmplt_epi8(l[c], zero));
    const __m128i first = _mm_unpacklo_epi8(l[c], top);
    const __m128i second = _mm_unpackhi_epi8(l[c], top);
    auto* column = reinterpret_cast<__m128i*>(out + (k0 + c) * block + j0);
    _mm_storeu_si128(column, _mm_srai_epi32(_mm_unpacklo_epi16(first, first), 16));
    _mm_storeu_si128(column + 1, _mm_srai_epi32(_mm_unpackhi_epi16(first, first), 16));
    _mm_storeu_si128(column + 2, _mm_srai_epi32(_mm_unpacklo_epi16(second, second), 16));
    _mm_storeu_si128(column + 3, _mm_srai_epi32(_mm_unpackhi_epi16(second, second), 16));
  }
}

#else

inline void rebuild_tile(const std::uint8_t* high, const std::uint8_t* low, std::size_t block,
                         std::size_t entries, std::int32_t* out, std::size_t j0, std::size_t k0) {
  rebuild_part(high, low, block, entries, out, j0, TILE, k0, k0 + TILE);
}

#endif

}  // namespace

void rebuild_coefficients_plain(const std::uint8_t* bytes, std::size_t block, std::size_t entries,
                                std::int32_t* out) {
  const std::uint8_t* high = bytes;
  const std::uint8_t* low = bytes + block * entries;
  for (std::size_t k = 0; k < entries; ++k) {
    for (std::size_t j = 0; j < block; ++j) {
      out[k * block + j] = coefficient(high[j * entries + k], low[j * entries + k]);
    }
  }
}

void rebuild_coefficients_tiled(const std::uint8_t* bytes, std::size_t block, std::size_t entries,
                                std::int32_t* out) {
  const std::uint8_t* high = bytes;
  const std::uint8_t* low = bytes + block * entries;
  const std::size_t whole_columns = entries - entries % TILE;
  for (std::size_t j0 = 0; j0 < block; j0 += TILE) {
    const std::size_t rows = block - j0 < TILE ? block - j0 : TILE;
    if (rows == TILE) {
      for (std::size_t k0 = 0; k0 < whole_columns; k0 += TILE) {
        rebuild_tile(high, low, block, entries, out, j0, k0);
      }
      rebuild_part(high, low, block, entries, out, j0, rows, whole_columns, entries);
    } else {
      rebuild_part(high, low, block, entries, out, j0, rows, 0, entries);
    }
  }
}

}  // namespace tamrak
