/*
 * Serialises packets into a MIO image held in memory. Each packet is checked against the sound
 * information, its markers, codes and pairs are laid down, and its coefficients are rearranged
 * into bytes for the symbol encoder; the padded result is appended as a record. One symbol encoder
 * serves the whole file, so packets must be added in stream order, and the first needs fresh_model
 * because beginning a file prepares no model.
 */
#include "encoder/packet_writer.h"

namespace tamrak {
namespace {

void put_pair(BitWriter& writer, const ParameterPair& pair) {
  put_bits(writer, pair.weight_code, 32);
  put_bits(writer, pair.scale_code, 16);
}

// Runs before the first bit is written. The pair count guards the unchecked indexing in
// write_packet_bits, and the code check, which must come before it, keeps each entry to at most 8
// block pairs.
bool consistent(const PacketContent& packet, const SoundInfo& info) {
  const std::uint64_t positions = packet_positions(packet.sample_count, info.position_degree);
  const std::uint64_t entries = positions * info.channel_count;
  if (packet.degree_codes.size() != entries) return false;
  for (std::uint8_t u : packet.degree_codes) {
    if (u > 3) return false;
  }
  if (packet.pairs.size() != packet_pair_count(packet.degree_codes, info.channel_count)) {
    return false;
  }
  if (packet.coefficients.size() != entries << info.position_degree) return false;
  for (std::int32_t v : packet.coefficients) {
    if (v < -32768 || v > 32767) return false;
  }
  return true;
}

}  // namespace

std::uint64_t packet_positions(std::uint32_t sample_count, std::uint32_t position_degree) {
  const std::uint64_t block = std::uint64_t{1} << position_degree;
  // The 64-bit block widens the sum, so a count near 2^32 cannot wrap. With degree 10, 1025
  // samples need 2048 / 1024 = 2 positions.
  return (sample_count + block - 1) / block;
}

std::size_t packet_pair_count(std::span<const std::uint8_t> degree_codes,
                              std::uint32_t channel_count) {
  if (channel_count == 0 || degree_codes.empty()) return 0;
  std::size_t pairs = channel_count;  // the final closing pairs
  for (std::size_t i = 0; i < degree_codes.size(); ++i) {
    pairs += std::size_t{1} << degree_codes[i];
    // With two channels and codes 0, 1, 1, 1, the total starts at 2, the blocks add 1 + 2 + 2 + 2,
    // and channel 0's change from 0 to 1 adds one: 10 pairs.
    if (i >= channel_count && degree_codes[i] != degree_codes[i - channel_count]) ++pairs;
  }
  return pairs;
}

std::vector<std::uint8_t> coefficient_bytes(std::span<const std::int32_t> coefficients,
                                            std::uint32_t position_degree) {
  const std::size_t count = coefficients.size();
  const std::size_t block = std::size_t{1} << position_degree;
  const std::size_t entries = count / block;
  std::vector<std::uint8_t> bytes(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t value = coefficients[i];
    const std::int32_t low = value & 0xFF;
    const std::int32_t sign = low >= 128 ? -1 : 0;
    // The value -1 has low byte 255 and high part -1, which the XOR turns into 0. Values from -128
    // to 127 all get a high byte of 0 this way, which favours long zero runs.
    const std::int32_t high = ((value - low) >> 8) ^ sign;
    // With 4 rows and 2 columns, coefficient 5 is row 1 of column 1 and lands at 1 × 2 + 1 = 3.
    const std::size_t at = (i % block) * entries + i / block;  // row j, column k
    bytes[at] = static_cast<std::uint8_t>(high);
    bytes[count + at] = static_cast<std::uint8_t>(low);
  }
  return bytes;
}

int write_packet_bits(BitWriter& writer, SymbolEncoder& symbols, const PacketContent& packet,
                      const SoundInfo& info, std::span<const std::uint8_t> lookahead) {
  if (!consistent(packet, info)) return 1;
  const std::uint32_t channels = info.channel_count;
  put_bit(writer, packet.first_marker);
  std::size_t next_pair = 0;
  for (std::size_t i = 0; i < packet.degree_codes.size(); ++i) {
    const std::uint8_t u = packet.degree_codes[i];
    put_bits(writer, u, 2);
    if (i >= channels && u != packet.degree_codes[i - channels]) {
      put_pair(writer, packet.pairs[next_pair++]);
    }
    for (int b = 0; b < (1 << u); ++b) put_pair(writer, packet.pairs[next_pair++]);
  }
  while (next_pair < packet.pairs.size()) put_pair(writer, packet.pairs[next_pair++]);
  put_bit(writer, packet.second_marker);

  if (packet.fresh_model && reset_symbol_encoder(symbols) != 0) return 1;
  std::vector<std::uint8_t> data = coefficient_bytes(packet.coefficients, info.position_degree);
  // Taken before the look-ahead is appended, so those bytes can only lengthen a zero run and are
  // not coded here.
  const std::size_t count = data.size();
  data.insert(data.end(), lookahead.begin(), lookahead.end());
  return encode_symbols(symbols, writer, data, count) == 0 ? 0 : 1;
}

void mio_file_begin(MioFileWriter& file, const SoundInfo& info) {
  file.info = info;
  file.bytes.assign(FIRST_RECORD_OFFSET, 0);
  sound_info_to_bytes(info, file.bytes.data() + SOUND_INFO_OFFSET);
}

void mio_file_add_raw_record(MioFileWriter& file, std::span<const std::uint8_t> payload,
                             std::uint32_t payload_length) {
  RecordHeader header;
  set_record_payload_length(header, payload_length);
  file.bytes.insert(file.bytes.end(), header.bytes.begin(), header.bytes.end());
  file.bytes.insert(file.bytes.end(), payload.begin(), payload.end());
}

int mio_file_add_packet(MioFileWriter& file, const PacketContent& packet,
                        std::span<const std::uint8_t> lookahead) {
  PacketHeader header;
  set_packet_fields(header, packet.fresh_model, packet.sample_count);
  BitWriter writer;
  // The header goes in first, so the payload length taken after the flush covers it and the
  // padding.
  writer.bytes.assign(header.bytes.begin(), header.bytes.end());
  if (write_packet_bits(writer, file.symbols, packet, file.info, lookahead) != 0) return 1;
  flush_bits(writer);
  mio_file_add_raw_record(file, writer.bytes, static_cast<std::uint32_t>(writer.bytes.size()));
  return 0;
}

int write_mio_file(std::vector<std::uint8_t>& out, const SoundInfo& info,
                   std::span<const PacketContent> packets, bool carry_runs) {
  MioFileWriter file;
  mio_file_begin(file, info);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // Gathers the packets up to the next fresh one, whose reset would drop owed zeros; one run may
    // span several packets.
    std::vector<std::uint8_t> lookahead;
    // Only the packets that keep the model can take owed zeros.
    for (std::size_t j = i + 1; carry_runs && j < packets.size() && !packets[j].fresh_model; ++j) {
      const auto more = coefficient_bytes(packets[j].coefficients, info.position_degree);
      lookahead.insert(lookahead.end(), more.begin(), more.end());
    }
    if (mio_file_add_packet(file, packets[i], lookahead) != 0) return 1;
  }
  out = std::move(file.bytes);
  return 0;
}

}  // namespace tamrak
