/*
 * Converts the file's fixed-size records between raw bytes and numbers, with the four
 * little-endian helpers doing the multi-byte access. The information block is translated whole in
 * both directions, while record and packet headers stay raw and are read or patched in place.
 * Nothing here checks lengths or values, so callers must supply enough bytes and judge the fields
 * themselves.
 */
#include "format/file_records.h"

#include <cstring>

namespace tamrak {

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would reach
// the sign bit.
std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

std::uint16_t read_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void write_le32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

void write_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

SoundInfo sound_info_from_bytes(const std::uint8_t* bytes) {
  SoundInfo info;
  info.unexamined_word_0 = read_le32(bytes + 0);
  info.transform_code = read_le32(bytes + 4);
  // The word is two's complement: FF FF FF FF gives -1, CODER_HUFFMAN.
  info.coder_code = static_cast<std::int32_t>(read_le32(bytes + 8));
  info.channel_count = read_le32(bytes + 12);
  info.sample_rate = read_le32(bytes + 16);
  info.unexamined_word_5 = read_le32(bytes + 20);
  info.position_degree = read_le32(bytes + 24);
  info.unexamined_word_7 = read_le32(bytes + 28);
  info.lap_factor = read_le32(bytes + 32);
  info.bits_per_sample = read_le32(bytes + 36);
  return info;
}

void sound_info_to_bytes(const SoundInfo& info, std::uint8_t* bytes) {
  write_le32(bytes + 0, info.unexamined_word_0);
  write_le32(bytes + 4, info.transform_code);
  write_le32(bytes + 8, static_cast<std::uint32_t>(info.coder_code));
  write_le32(bytes + 12, info.channel_count);
  write_le32(bytes + 16, info.sample_rate);
  write_le32(bytes + 20, info.unexamined_word_5);
  write_le32(bytes + 24, info.position_degree);
  write_le32(bytes + 28, info.unexamined_word_7);
  write_le32(bytes + 32, info.lap_factor);
  write_le32(bytes + 36, info.bits_per_sample);
}

std::uint32_t record_payload_length(const RecordHeader& header) {
  return read_le32(header.bytes.data() + 8);
}

void set_record_payload_length(RecordHeader& header, std::uint32_t length) {
  write_le32(header.bytes.data() + 8, length);
}

// Only bit 0 of byte 1 counts; its other bits are ignored.
bool packet_fresh_model(const PacketHeader& header) { return (header.bytes[1] & 1) != 0; }

std::uint32_t packet_sample_count(const PacketHeader& header) {
  return read_le32(header.bytes.data() + 4);
}

// The other seven bits of byte 1 and bytes 0, 2 and 3 keep their values: 0xFE with a fresh model
// becomes 0xFF.
void set_packet_fields(PacketHeader& header, bool fresh_model, std::uint32_t sample_count) {
  header.bytes[1] = static_cast<std::uint8_t>((header.bytes[1] & ~1u) | (fresh_model ? 1u : 0u));
  write_le32(header.bytes.data() + 4, sample_count);
}

}  // namespace tamrak
