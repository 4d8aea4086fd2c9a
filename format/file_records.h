#pragma once
// The records of a MIO file. All numbers are little-endian; records are
// decoded from and encoded to raw bytes explicitly, so nothing depends on the
// host's layout or byte order.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tamrak {

constexpr std::uint32_t SOUND_INFO_OFFSET = 132;
constexpr std::uint32_t SOUND_INFO_SIZE = 40;
constexpr std::uint32_t FIRST_RECORD_OFFSET = 188;
constexpr std::uint32_t RECORD_HEADER_SIZE = 16;
constexpr std::uint32_t PACKET_HEADER_SIZE = 8;

constexpr std::uint32_t TRANSFORM_LAPPED = 5;
constexpr std::uint32_t TRANSFORM_LAPPED_0X105 = 0x105;
constexpr std::uint32_t TRANSFORM_LOSSLESS = 0x03020000;
constexpr std::int32_t CODER_HUFFMAN = -1;
constexpr std::int32_t CODER_HUFFMAN_ALT = -4;
constexpr std::int32_t CODER_NEMESIS = -16;

// The sound information block: ten 32-bit words at offset 132. Words 0, 5
// and 7 are carried along but never examined.
struct SoundInfo {
  std::uint32_t unexamined_word_0 = 0;
  std::uint32_t transform_code = 0;
  std::int32_t coder_code = 0;
  std::uint32_t channel_count = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t unexamined_word_5 = 0;
  std::uint32_t position_degree = 0;
  std::uint32_t unexamined_word_7 = 0;
  std::uint32_t lap_factor = 0;
  std::uint32_t bits_per_sample = 0;
};

// 16 bytes in front of every record's payload; only the payload length is used.
struct RecordHeader {
  std::array<std::uint8_t, RECORD_HEADER_SIZE> bytes{};
};

// The first 8 bytes of a payload.
struct PacketHeader {
  std::array<std::uint8_t, PACKET_HEADER_SIZE> bytes{};
};

std::uint32_t read_le32(const std::uint8_t* p);
std::uint16_t read_le16(const std::uint8_t* p);
void write_le32(std::uint8_t* p, std::uint32_t v);
void write_le16(std::uint8_t* p, std::uint16_t v);

// Decodes the 40 bytes of the information block.
SoundInfo sound_info_from_bytes(const std::uint8_t* bytes);
// Encodes the information block (used by the encoder and the tests).
void sound_info_to_bytes(const SoundInfo& info, std::uint8_t* bytes);

std::uint32_t record_payload_length(const RecordHeader& header);
void set_record_payload_length(RecordHeader& header, std::uint32_t length);

bool packet_fresh_model(const PacketHeader& header);
std::uint32_t packet_sample_count(const PacketHeader& header);
void set_packet_fields(PacketHeader& header, bool fresh_model, std::uint32_t sample_count);

}  // namespace tamrak
