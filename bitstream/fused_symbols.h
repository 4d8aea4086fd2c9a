#pragma once
// The coefficient-byte decoder's fast path: the same bytes, bits, trees and
// stream state as fill_symbol_bytes (symbol_decoder.h), from one loop that
// keeps the bit register in locals and walks and counts each code in a single
// pass down its tree.

#include <cstdint>

#include "bitstream/symbol_decoder.h"

namespace tamrak {

// Walks each tree while it is young, as young trees decode fastest, and
// through a decode table once it has counted enough codes; installs
// fill_symbol_bytes_kept for the reads that follow (until the model is
// reset), as reads of a model past its first packet.
std::uint32_t fill_symbol_bytes_fused(BitStream& stream, std::uint8_t* destination,
                                      std::uint32_t count);
// The same bytes through the trees' decode tables, which it makes the trees
// keep from then on (until the model is reset).
std::uint32_t fill_symbol_bytes_kept(BitStream& stream, std::uint8_t* destination,
                                     std::uint32_t count);

}  // namespace tamrak
