#pragma once
// Gamma codes, the mirror of read_gamma: the value 1 is a single 0 bit; a
// value v >= 2 with 2^p <= v < 2^(p+1) is a 1 bit followed by p pairs, each
// a bit of v below its leading 1 (most significant first) and a continue bit
// (1 when another pair follows). 1 + 2p bits in all.

#include <cstdint>

#include "encoder/bit_writer.h"

namespace tamrak {

// Appends the code of `value` (1 .. 2^32 - 1; 0 has no code and writes
// nothing). Gives the number of bits written.
int put_gamma(BitWriter& writer, std::uint32_t value);

}  // namespace tamrak
