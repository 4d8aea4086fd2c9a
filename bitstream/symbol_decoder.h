#pragma once
// Coefficient bytes: one adaptive Huffman tree per preceding byte, escapes
// followed by 8 raw bits, and zero runs whose lengths come from a shared
// length tree (escape + gamma code). Zeros that do not fit a request are owed
// to the next one.

#include <cstdint>

#include "bitstream/bit_stream.h"

namespace tamrak {

constexpr std::uint32_t SYMBOL_END = 0x7FFFFFFF;

// Makes the tree set on first use, empties every tree, clears owed zeros,
// selects context 0 and installs the fast decoder (fill_symbol_bytes_fused,
// which gives what fill_symbol_bytes gives). Gives 0, or 1 when the tree set
// cannot be allocated; no decoder is installed then.
int reset_symbol_model(BitStream& stream);
// Writes the zeros a run left owed to the previous request, as many as fit
// in `count`, and gives how many it wrote.
std::uint32_t take_owed_zeros(BitStream& stream, std::uint8_t* destination, std::uint32_t count);

// Runs the installed decoder; 0 bytes when none is installed.
std::uint32_t read_symbols(BitStream& stream, std::uint8_t* destination, std::uint32_t count);
// The plain decoder: the reference the fast one is checked against.
std::uint32_t fill_symbol_bytes(BitStream& stream, std::uint8_t* destination, std::uint32_t count);
std::uint32_t read_tree_byte(BitStream& stream, HuffmanTree& tree);
std::uint32_t read_tree_length(BitStream& stream, HuffmanTree& tree);

}  // namespace tamrak
