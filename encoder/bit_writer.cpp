/*
 * Packs bits into a 32-bit word and appends each full word to the byte vector; flush_bits must
 * follow the last bit, or a partly filled word never reaches the bytes.
 */
#include "encoder/bit_writer.h"

namespace tamrak {

namespace {

void store_word(BitWriter& writer) {
  const std::uint32_t w = writer.word;
  writer.bytes.push_back(static_cast<std::uint8_t>(w >> 24));
  writer.bytes.push_back(static_cast<std::uint8_t>(w >> 16));
  writer.bytes.push_back(static_cast<std::uint8_t>(w >> 8));
  writer.bytes.push_back(static_cast<std::uint8_t>(w));
  writer.word = 0;
  writer.bits_used = 0;
}

}  // namespace

void put_bit(BitWriter& writer, std::uint32_t bit) {
  if (bit != 0) writer.word |= 0x80000000u >> writer.bits_used;
  if (++writer.bits_used == 32) store_word(writer);
}

void put_bits(BitWriter& writer, std::uint32_t value, int n) {
  // A value may straddle two words: with 28 bits pending, the 8 bits of 0xAB go in as 0xA, which
  // fills the word, and 0xB at the top of the next.
  while (n > 0) {
    const int room = 32 - writer.bits_used;
    const int k = n < room ? n : room;
    // The k bits below the n - k that come later, aligned under the pending ones.
    const std::uint32_t chunk = static_cast<std::uint32_t>(
        (static_cast<std::uint64_t>(value) >> (n - k)) & ((std::uint64_t{1} << k) - 1));
    writer.word |= static_cast<std::uint32_t>(static_cast<std::uint64_t>(chunk) << (room - k));
    writer.bits_used += k;
    n -= k;
    // Storing at once keeps `room` above 0; otherwise k would be 0 and the loop would not end.
    if (writer.bits_used == 32) store_word(writer);
  }
}

void flush_bits(BitWriter& writer) {
  if (writer.bits_used > 0) store_word(writer);
}

std::uint64_t bits_written(const BitWriter& writer) {
  return static_cast<std::uint64_t>(writer.bytes.size()) * 8 +
         static_cast<std::uint64_t>(writer.bits_used);
}

}  // namespace tamrak
