#include "bitstream/bit_stream.h"

#include <cstring>

#include "support/allocate.h"

namespace tamrak {

int bit_stream_init(BitStream& stream, std::uint32_t size) {
  stream.bits_left = 0;
  stream.word = 0;
  stream.bytes_left = 0;
  stream.cursor = nullptr;
  stream.file = nullptr;
  stream.symbol_decoder = nullptr;
  stream.zero_run_left = 0;
  stream.current_tree = nullptr;
  stream.tree_set.reset();

  // A size within 3 of 2^32 cannot be rounded up to a 32-bit multiple of 4.
  const std::uint64_t rounded = (static_cast<std::uint64_t>(size) + 3) & ~std::uint64_t{3};
  if (rounded > UINT32_MAX || !allocate_zeroed(stream.buffer, static_cast<std::size_t>(rounded))) {
    // An empty buffer makes every refill report no data.
    stream.buffer.clear();
    stream.buffer_size = 0;
    return 1;
  }
  stream.buffer_size = static_cast<std::uint32_t>(rounded);
  return 0;
}

void bit_stream_attach(BitStream& stream, std::FILE* file) { stream.file = file; }

std::uint32_t read_source(BitStream& stream, std::uint8_t* destination, std::uint32_t count) {
  if (stream.file == nullptr || count == 0) return 0;
  return static_cast<std::uint32_t>(std::fread(destination, 1, count, stream.file));
}

void reset_bits(BitStream& stream) {
  stream.bits_left = 0;
  stream.bytes_left = 0;
}

int load_word_refill(BitStream& stream) {
  if (stream.bits_left != 0) return 0;
  if (stream.bytes_left == 0) {
    if (stream.buffer.empty()) return 1;
    stream.cursor = stream.buffer.data();
    const std::uint32_t got = read_source(stream, stream.buffer.data(), stream.buffer_size);
    if (got == 0) return 1;
    // Only the file's end gives a short block: complete its last word with
    // zero bytes. buffer_size is a multiple of 4, so the padded count fits.
    const std::uint32_t padded = (got + 3) & ~std::uint32_t{3};
    std::memset(stream.buffer.data() + got, 0, padded - got);
    stream.bytes_left = padded;
  }
  const std::uint8_t* c = stream.cursor;
  stream.word = (std::uint32_t{c[0]} << 24) | (std::uint32_t{c[1]} << 16) |
                (std::uint32_t{c[2]} << 8) | std::uint32_t{c[3]};
  stream.cursor = c + 4;
  stream.bytes_left -= 4;
  stream.bits_left = 32;
  return 0;
}

int get_bit(BitStream& stream) {
  if (load_word(stream) != 0) return 1;
  const int bit = (stream.word & 0x80000000u) != 0 ? -1 : 0;
  stream.word <<= 1;
  --stream.bits_left;
  return bit;
}

std::uint32_t get_bits(BitStream& stream, int n) {
  std::uint32_t result = 0;
  while (n > 0) {
    if (load_word(stream) != 0) return result;
    const int k = n < stream.bits_left ? n : stream.bits_left;
    if (k == 32) {
      // Only possible for a whole fresh word; a 32-bit shift would be undefined.
      result = stream.word;
      stream.word = 0;
      stream.bits_left = 0;
      return result;
    }
    result = (result << k) | (stream.word >> (32 - k));
    stream.word <<= k;
    stream.bits_left -= k;
    n -= k;
  }
  return result;
}

}  // namespace tamrak
