#pragma once
// Most-significant-bit-first writer into memory, the mirror of BitStream:
// bits are gathered into a 32-bit register and stored as big-endian words, so
// the bytes read back through a BitStream give the same bits in the same
// order.
//
// Invariants: bits_used is 0..31; the low 32 - bits_used bits of `word` are
// zero; `bytes` holds whole words only (its size is a multiple of 4).

#include <cstdint>
#include <vector>

namespace tamrak {

struct BitWriter {
  std::vector<std::uint8_t> bytes;  // completed words, big-endian
  std::uint32_t word = 0;           // pending bits, the first at bit 31
  std::int32_t bits_used = 0;       // pending bits in `word`
};

// Appends one bit: 0 for zero, 1 for any other value.
void put_bit(BitWriter& writer, std::uint32_t bit);
// Appends the low n bits of `value` (n 0..32), most significant first.
void put_bits(BitWriter& writer, std::uint32_t value, int n);
// Completes the pending word with zero bits (nothing when none is pending).
// A BitStream reading the bytes then sees the written bits followed by the
// same zero fill it gives at the end of a file.
void flush_bits(BitWriter& writer);
// Bits written so far, pending ones included.
std::uint64_t bits_written(const BitWriter& writer);

}  // namespace tamrak
