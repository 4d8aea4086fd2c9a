#pragma once
// Coefficient bytes, the mirror of the symbol decoder (symbol_decoder.h). The
// encoder keeps the decoder's model step for step, through the same tree
// functions (huffman_tree.h): one adaptive tree per preceding byte, a byte not
// yet in its tree sent as the escape code and 8 raw bits (the raw bits alone
// while the tree is empty), and every 0 byte followed by the length of the
// zero run it starts, through the shared length tree (escape + gamma code for
// a new length). The context after a run is 0.
//
// Usage: reset_symbol_encoder where the decoder calls reset_symbol_model
// (before the first packet, and for every packet that asks for a fresh
// model), then encode_symbols for each packet's bytes into that packet's
// BitWriter. The bits decode back with read_symbols, split into calls of any
// sizes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "bitstream/huffman_tree.h"
#include "encoder/bit_writer.h"

namespace tamrak {

// The longest run one length code can carry: the decoder takes a length of
// 0x7FFFFFFF for its end marker.
constexpr std::uint32_t MAX_RUN_LENGTH = 0x7FFFFFFE;

struct SymbolEncoder {
  // How zero runs are cut into run codes: 0 (the default) codes every run
  // whole; n > 0 splits longer runs into codes of at most n zeros each, every
  // piece after the first sent as a new 0 byte in context 0. Set by the
  // caller at any time; kept by reset_symbol_encoder.
  std::uint32_t max_run = 0;
  // Zeros that a run code has already covered but that lie past the bytes
  // coded so far: the data of the next encode_symbols call must begin with
  // them (the decoder owes them to its next read).
  std::uint32_t zero_run_left = 0;
  HuffmanTree* current_tree = nullptr;    // tree for the next byte
  std::unique_ptr<HuffmanTreeSet> tree_set;  // made by the first reset
};

// Makes the tree set on first use, empties every tree, clears owed zeros and
// selects context 0. Gives 0, or 1 when the tree set cannot be allocated.
int reset_symbol_encoder(SymbolEncoder& encoder);

// Codes data[0, count) as the next bytes of the stream. The bytes of `data`
// past `count` are look-ahead: a zero run that reaches the end of the coded
// bytes may run on into them (within max_run), and the zeros it covers there
// become owed. Gives 0; 1 when no model has been prepared; 2 when count
// exceeds data.size() or the data does not begin with the zeros owed by the
// previous call. Nothing is written on an error.
int encode_symbols(SymbolEncoder& encoder, BitWriter& writer, std::span<const std::uint8_t> data,
                   std::size_t count);
// The same with no look-ahead: codes all of `data`; a run ends with it.
int encode_symbols(SymbolEncoder& encoder, BitWriter& writer, std::span<const std::uint8_t> data);

// One byte (0..255) through `tree`, counted as the decoder counts it: the
// mirror of read_tree_byte.
void write_tree_byte(BitWriter& writer, HuffmanTree& tree, std::uint32_t byte);
// One run length (1..MAX_RUN_LENGTH) through the length tree: the mirror of
// read_tree_length.
void write_tree_length(BitWriter& writer, HuffmanTree& tree, std::uint32_t length);
// Slot of the leaf holding `symbol`, or -1 when the tree has none.
int find_symbol_slot(const HuffmanTree& tree, std::uint32_t symbol);
// Appends the code of the node in `slot`: the branch bits from the root down.
void put_tree_code(BitWriter& writer, const HuffmanTree& tree, int slot);

}  // namespace tamrak
