#pragma once
// The entropy stage of packet decoding: the parameter section and the
// coefficient bytes read from the bit stream with the stream's entropy
// model, into a self-contained packet record. The record is all the
// synthesis stage (block_schedule.h) needs besides the information block;
// that stage assembles the coefficients from their bytes, so that the work
// along a chain of packets that keep the model is the reading alone.
//
// Packets whose header keeps the model must pass through this stage in
// stream order on the one BitStream that carries the model; a packet that
// starts a fresh model can be read on any BitStream.

#include <cstdint>
#include <vector>

#include "bitstream/bit_stream.h"
#include "decoder/decode_event.h"
#include "format/file_records.h"
#include "decoder/kernel_table.h"

namespace tamrak {

// Upper bound on one packet's coefficients (sample_count rounded up to whole
// positions, times the channel count). At 2^23 a packet's buffers take about
// 64 MiB; real streams use packets of a few thousand samples.
constexpr std::uint64_t MAX_PACKET_COEFFICIENTS = std::uint64_t{1} << 23;

// One packet's dimensions: positions of B samples per channel.
struct PacketShape {
  std::uint64_t rounded_length = 0;  // L: sample_count rounded up to whole positions
  std::uint64_t positions = 0;       // P
  std::uint64_t entries = 0;         // E = P × Ch
  std::uint64_t coefficients = 0;    // K = L × Ch
  std::uint64_t max_pairs = 0;       // most parameter pairs a packet can carry
};

PacketShape packet_shape(const SoundInfo& info, std::uint32_t sample_count);

// The buffers only grow: a record reused for packet after packet allocates
// only when a packet is larger than every one before it.
struct PacketRecord {
  std::uint32_t sample_count = 0;
  PacketShape shape;
  std::vector<std::uint8_t> degree_codes;   // E, position by position, channel by channel
  std::vector<std::uint32_t> weight_codes;  // pair_count used, in schedule order
  std::vector<std::int32_t> scale_codes;    // pair_count used
  std::size_t pair_count = 0;
  std::vector<std::int32_t> coefficients;   // K, column after column, once assembled
  std::vector<std::uint8_t> symbol_bytes;   // 2K: the coefficient bytes as read
  bool coefficients_assembled = false;      // coefficients holds this packet's
  std::uint64_t capacity = 0;               // samples per channel the read buffers hold
};

// Reads one lapped-transform packet's bits (from the stream's position, after
// the 8-byte packet header) into `record`; resets the model first when the
// header asks for a fresh one. 0: record complete; 1: failed packet (a
// marker bit set, the data ended, or an event: PACKET_TOO_LARGE,
// OUT_OF_MEMORY_PACKET_BUFFERS, OUT_OF_MEMORY_ENTROPY_MODEL); −1: refused
// (REFUSED_NEMESIS). `event` is set for every event, left alone otherwise.
int read_packet_record(PacketRecord& record, const SoundInfo& info, BitStream& stream,
                       const PacketHeader& header, DecodeEvent& event);

// The coefficients of a complete record from its bytes, as the block
// schedule takes them, column by column, with `kernels`; once per record
// read. Their buffer is made
// here, off the entropy stage, and only grows: false when it cannot be
// allocated.
bool assemble_coefficients(PacketRecord& record, const SoundInfo& info, const KernelTable& kernels);

}  // namespace tamrak
