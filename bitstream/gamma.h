#pragma once
// Gamma codes: a 1 bit followed by (data, continue) bit pairs, or a single 0
// for the value 1. Values are built in wrapping unsigned 32-bit arithmetic.

#include <array>
#include <cstdint>

#include "bitstream/bit_stream.h"

namespace tamrak {

struct GammaEntry {
  std::uint8_t value;
  std::uint8_t length;
};

// Indexed by the 8 register bits that follow the leading 1 bit; (0xFF, 0xFF)
// where the code does not end within those bits.
extern const std::array<GammaEntry, 256> GAMMA_TABLE;

// One code's value (>= 1), or 0 when the data ends before the code does.
std::uint32_t read_gamma(BitStream& stream);

}  // namespace tamrak
