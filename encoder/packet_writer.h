#pragma once
// The encoding direction of a packet and of the MIO layout the converter
// reads: marker bits, degree codes and parameter pairs, the coefficient byte
// matrix through the symbol encoder, and the records behind the information
// block at their fixed offsets.

#include <cstdint>
#include <span>
#include <vector>

#include "format/file_records.h"
#include "encoder/bit_writer.h"
#include "encoder/symbol_encoder.h"

namespace tamrak {

struct ParameterPair {
  std::uint32_t weight_code = 0;
  std::uint16_t scale_code = 0;
};

// One packet as the decoder consumes it. With B = 2^position_degree, P
// positions of B samples per channel cover sample_count, E = P × Ch and
// K = P × B × Ch.
struct PacketContent {
  std::uint32_t sample_count = 0;
  bool fresh_model = true;
  // E codes (0..3), position by position and channel by channel within one.
  std::vector<std::uint8_t> degree_codes;
  // The pairs in the order the decoder reads them: per position and channel,
  // a closing pair where the channel's code changes (not at position 0),
  // then 2^code block pairs; after the last position one final pair per
  // channel. packet_pair_count gives their number.
  std::vector<ParameterPair> pairs;
  // K values in -32768..32767, in the order the block schedule consumes them.
  std::vector<std::int32_t> coefficients;
  // 0 in every well-formed packet; set to 1 to build a damaged one.
  std::uint8_t first_marker = 0;
  std::uint8_t second_marker = 0;
};

// Positions per channel of a packet: sample_count rounded up to whole B.
std::uint64_t packet_positions(std::uint32_t sample_count, std::uint32_t position_degree);
// The number of parameter pairs that `degree_codes` calls for.
std::size_t packet_pair_count(std::span<const std::uint8_t> degree_codes,
                              std::uint32_t channel_count);

// The 2K coefficient bytes: high bytes then low bytes, row by row of the
// B × E matrix whose columns are runs of B consecutive coefficients. The
// high byte is the value's high byte XOR the low byte's sign extension.
std::vector<std::uint8_t> coefficient_bytes(std::span<const std::int32_t> coefficients,
                                            std::uint32_t position_degree);

// Appends the packet's bits (everything after its 8-byte header) to
// `writer`; the model is reset first when the packet asks for a fresh one.
// `lookahead` are the symbol bytes of the packets that follow under the same
// model: a zero run may then carry over into them as owed zeros. Gives 0, or
// 1 when the content is inconsistent (counts that do not match the codes,
// values out of range) or no model is prepared.
int write_packet_bits(BitWriter& writer, SymbolEncoder& symbols, const PacketContent& packet,
                      const SoundInfo& info, std::span<const std::uint8_t> lookahead = {});

// A whole MIO file: the information block at offset 132, then one record per
// packet from offset 188 (16-byte record header, 8-byte packet header, the
// packet's bits padded to whole 32-bit words).
struct MioFileWriter {
  SoundInfo info;
  std::vector<std::uint8_t> bytes;
  SymbolEncoder symbols;
};

void mio_file_begin(MioFileWriter& file, const SoundInfo& info);
// Appends one record. Gives 0, or 1 as write_packet_bits does.
int mio_file_add_packet(MioFileWriter& file, const PacketContent& packet,
                        std::span<const std::uint8_t> lookahead = {});
// Appends a record of raw payload bytes (packet header included), with a
// payload length field of its own choosing (for damaged files in tests).
void mio_file_add_raw_record(MioFileWriter& file, std::span<const std::uint8_t> payload,
                             std::uint32_t payload_length);

// Every packet in one go. With carry_runs, zero runs may continue from a
// packet into the next one that keeps the model, as owed zeros.
int write_mio_file(std::vector<std::uint8_t>& out, const SoundInfo& info,
                   std::span<const PacketContent> packets, bool carry_runs = false);

}  // namespace tamrak
