#pragma once
// Most-significant-bit-first reader over the input, buffered in large blocks
// and read as 32-bit big-endian words. It also carries the state of the
// symbol decoder (symbol_decoder.h): the entropy model of the packets it
// reads.
//
// The input is one of three sources: a FILE* read sequentially from its
// current position (the plain converter's path), or a memory span or a file
// descriptor read by position (pread), so that several readers can each read
// their own part of one input at the same time.
//
// Invariants: bits_left is 0..32; while it is above 0 the low 32 - bits_left
// bits of `word` are zero; bytes_left is a multiple of 4.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "bitstream/huffman_tree.h"

namespace tamrak {

// Reads up to `count` bytes at `position` of the caller's input: the count
// read (fewer only at its end), or -1 when reading failed.
using PositionedRead = std::int64_t (*)(void* context, std::uint64_t position,
                                        std::uint8_t* destination, std::uint32_t count);

// Where the bytes come from. `position` is the next byte of a memory,
// descriptor or reader source; a FILE* source reads from the file's own
// position. `read_failed` is set when a read of the source fails (a read
// error, not the end); what was read before stays valid.
struct ByteSource {
  std::FILE* file = nullptr;             // not owned
  std::span<const std::uint8_t> memory;  // not owned
  int descriptor = -1;                   // not owned
  std::uint64_t position = 0;
  PositionedRead reader = nullptr;
  void* reader_context = nullptr;        // not owned
  bool read_failed = false;
};

struct BitStream;

constexpr std::uint32_t FIRST_REFILL_BYTES = 256;
using SymbolDecoder = std::uint32_t (*)(BitStream& stream, std::uint8_t* destination,
                                        std::uint32_t count);

struct BitStream {
  std::int32_t bits_left = 0;
  std::uint32_t word = 0;
  std::uint32_t buffer_size = 0;
  std::uint32_t bytes_left = 0;
  // Bytes the first refill after the buffer is dropped asks for, each next
  // one twice as many up to buffer_size: FIRST_REFILL_BYTES for a source
  // read by system calls, so that a packet of a few bytes reads a few bytes,
  // not a whole buffer; by default the whole buffer.
  std::uint32_t first_refill = UINT32_MAX;
  std::uint32_t refill_size = UINT32_MAX;  // of the next refill
  std::vector<std::uint8_t> buffer;
  const std::uint8_t* cursor = nullptr;
  ByteSource source;
  SymbolDecoder symbol_decoder = nullptr;
  std::uint32_t zero_run_left = 0;
  HuffmanTree* current_tree = nullptr;
  std::unique_ptr<HuffmanTreeSet> tree_set;
};

// Sets the stream up with a read-ahead buffer of `size` bytes rounded up to a
// multiple of 4. Gives 0, or 1 when the buffer cannot be allocated (every read
// then reports no data).
int bit_stream_init(BitStream& stream, std::uint32_t size);
// Selects the source; the next bit comes from it (at `position` for memory
// and descriptors). Buffered bits are dropped; the symbol model is kept.
void bit_stream_attach(BitStream& stream, std::FILE* file);
void bit_stream_attach_memory(BitStream& stream, std::span<const std::uint8_t> memory,
                              std::uint64_t position);
void bit_stream_attach_descriptor(BitStream& stream, int descriptor, std::uint64_t position);
void bit_stream_attach_reader(BitStream& stream, PositionedRead reader, void* context,
                              std::uint64_t position);
// Reads up to `count` bytes from the source; fewer only at its end, or on a
// read error, which reads as the end and sets source.read_failed.
std::uint32_t read_source(BitStream& stream, std::uint8_t* destination, std::uint32_t count);
// Drops the register and every buffered byte; the next bit comes from the
// source's position at the next load.
void reset_bits(BitStream& stream);
// Drops the buffered bits and moves a memory or descriptor source to
// `position` (a FILE* source is seeked there).
void bit_stream_seek(BitStream& stream, std::uint64_t position);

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
