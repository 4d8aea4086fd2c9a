#include "bitstream/gamma.h"

namespace tamrak {

namespace {

// Reads the index as the four (data, continue) pairs that follow a code's
// leading 1 bit and stores the value and length of the code that ends first.
constexpr std::array<GammaEntry, 256> make_gamma_table() {
  std::array<GammaEntry, 256> table{};
  for (int index = 0; index < 256; ++index) {
    GammaEntry entry{0xFF, 0xFF};
    unsigned value = 1;
    for (int pair = 0; pair < 4; ++pair) {
      const unsigned data = (index >> (7 - 2 * pair)) & 1;
      const unsigned more = (index >> (6 - 2 * pair)) & 1;
      value = 2 * value + data;
      if (more == 0) {
        entry = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(2 * (pair + 1))};
        break;
      }
    }
    table[index] = entry;
  }
  return table;
}

}  // namespace

constexpr std::array<GammaEntry, 256> GAMMA_TABLE = make_gamma_table();
static_assert(GAMMA_TABLE[0x54].value == 16 && GAMMA_TABLE[0x54].length == 8);
static_assert(GAMMA_TABLE[0x55].value == 0xFF && GAMMA_TABLE[0x55].length == 0xFF);

std::uint32_t read_gamma(BitStream& stream) {
  if (load_word(stream) != 0) return 0;
  const std::uint32_t lead = stream.word & 0x80000000u;
  stream.word <<= 1;
  --stream.bits_left;
  if (lead == 0) return 1;
  if (load_word(stream) != 0) return 0;

  // One look-up when the code ends within the register's top byte.
  if ((stream.word & 0x55000000u) != 0x55000000u && stream.bits_left > 7) {
    const GammaEntry entry = GAMMA_TABLE[stream.word >> 24];
    stream.word <<= entry.length;
    stream.bits_left -= entry.length;
    return entry.value;
  }

  // Pair by pair. After p pairs `step` is 2^p, so step + data is the value;
  // both wrap modulo 2^32 for codes of more than 31 pairs.
  std::uint32_t word = stream.word;
  std::int32_t bits_left = stream.bits_left;
  std::uint32_t step = 2;
  std::uint32_t data = 0;
  for (;;) {
    std::uint32_t data_bit;
    std::uint32_t more_bit;
    if (bits_left > 1) {
      data_bit = word >> 31;
      more_bit = (word >> 30) & 1;
      word <<= 2;
      bits_left -= 2;
    } else {
      // The pair straddles two words (or starts a fresh one).
      stream.word = word;
      stream.bits_left = bits_left;
      if (load_word(stream) != 0) return 0;
      data_bit = stream.word >> 31;
      stream.word <<= 1;
      --stream.bits_left;
      if (load_word(stream) != 0) return 0;
      more_bit = stream.word >> 31;
      stream.word <<= 1;
      --stream.bits_left;
      word = stream.word;
      bits_left = stream.bits_left;
    }
    data = 2 * data + data_bit;
    if (more_bit == 0) break;
    step *= 2;
  }
  stream.word = word;
  stream.bits_left = bits_left;
  return step + data;
}

}  // namespace tamrak
