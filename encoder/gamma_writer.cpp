/*
 * Appends integers to a bit stream as gamma codes.
 */
#include "encoder/gamma_writer.h"

#include <bit>

namespace tamrak {

int put_gamma(BitWriter& writer, std::uint32_t value) {
  if (value == 0) return 0;
  if (value == 1) {
    put_bit(writer, 0);
    return 1;
  }
  // The value 5 (binary 101) has two pairs and goes out as 1, 01, 10.
  const int pairs = std::bit_width(value) - 1;
  put_bit(writer, 1);
  for (int p = pairs - 1; p >= 0; --p) {
    const std::uint32_t data = (value >> p) & 1;
    const std::uint32_t more = p > 0 ? 1 : 0;
    put_bits(writer, (data << 1) | more, 2);
  }
  return 1 + 2 * pairs;
}

}  // namespace tamrak
