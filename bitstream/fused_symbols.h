#pragma once
// The coefficient-byte decoder's fast path: the same bytes, bits, trees and
// stream state as fill_symbol_bytes (symbol_decoder.h), from one loop that
// keeps the bit register in locals and walks and counts each code in a single
// pass down its tree.

#include <cstdint>

#include "bitstream/symbol_decoder.h"

namespace tamrak {

std::uint32_t fill_symbol_bytes_fused(BitStream& stream, std::uint8_t* destination,
                                      std::uint32_t count);

}  // namespace tamrak
