#pragma once
// Most-significant-bit-first reader over the input file, buffered in large
// blocks and read as 32-bit big-endian words. It also carries the state of
// the symbol decoder (symbol_decoder.h).
//
// Invariants: bits_left is 0..32; while it is above 0 the low 32 - bits_left
// bits of `word` are zero; bytes_left is a multiple of 4.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bitstream/huffman_tree.h"

namespace tamrak {

struct BitStream;
using SymbolDecoder = std::uint32_t (*)(BitStream& stream, std::uint8_t* destination,
                                        std::uint32_t count);

struct BitStream {
  std::int32_t bits_left = 0;
  std::uint32_t word = 0;
  std::uint32_t buffer_size = 0;
  std::uint32_t bytes_left = 0;
  std::vector<std::uint8_t> buffer;
  const std::uint8_t* cursor = nullptr;
  std::FILE* file = nullptr;  // not owned
  SymbolDecoder symbol_decoder = nullptr;
  std::uint32_t zero_run_left = 0;
  HuffmanTree* current_tree = nullptr;
  std::unique_ptr<HuffmanTreeSet> tree_set;
};

// Sets the stream up with a read-ahead buffer of `size` bytes rounded up to a
// multiple of 4. Gives 0, or 1 when the buffer cannot be allocated (every read
// then reports no data).
int bit_stream_init(BitStream& stream, std::uint32_t size);
void bit_stream_attach(BitStream& stream, std::FILE* file);
std::uint32_t read_source(BitStream& stream, std::uint8_t* destination, std::uint32_t count);
// Drops the register and every buffered byte; the next bit comes from the
// file's position at the next load.
void reset_bits(BitStream& stream);

// Refills the register from the buffer, and the buffer from the file, when
// the register is empty. 0: bits_left > 0. 1: no data (bits_left stays 0).
int load_word_refill(BitStream& stream);
inline int load_word(BitStream& stream) {
  if (stream.bits_left != 0) return 0;
  return load_word_refill(stream);
}

// 0 for a 0 bit, -1 for a 1 bit, +1 when no data is left.
int get_bit(BitStream& stream);
// n (0..32) bits, right-aligned; fewer when the data ends first.
std::uint32_t get_bits(BitStream& stream, int n);

}  // namespace tamrak
