#pragma once
// The packet sizes an input claims, read from its record headers without
// decoding. Four header bytes claim up to 2^32 - 1 samples and a few bytes of
// zero runs fill them, so an input of a few hundred bytes can make the
// decoder allocate, clear and synthesise tens of megabytes: a run of
// milliseconds for paths that a packet of a few thousand samples takes as
// well. The targets decline such inputs (returning -1 keeps them out of the
// corpus) and keep the packets claiming more than the decoder takes, which it
// refuses before allocating anything.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder/packet_record.h"
#include "format/file_records.h"

namespace tamrak::fuzz {

// Coefficients a packet may claim in a fuzz run: 16 positions of the largest
// block size, mono (8 stereo), many more of the smaller ones.
constexpr std::uint64_t MAX_FUZZ_COEFFICIENTS = std::uint64_t{1} << 16;

// What the records that start within the input claim, walked as the decoder
// walks them: from FIRST_RECORD_OFFSET, each next one behind the payload its
// header announces. The headers of a record cut off by the end of the input
// keep, where their bytes are missing, those of the record before, as the
// decoder's cursor does (so a last record of a few bytes can claim millions
// of samples). Packets beyond MAX_PACKET_COEFFICIENTS are left out (the
// decoder refuses them before allocating anything), and so is everything
// when the information block is one the decoder refuses.
struct Claims {
  std::uint64_t largest = 0;  // coefficients of the largest packet
  std::uint64_t total = 0;    // coefficients of all packets
};

inline Claims claims_of(const std::uint8_t* data, std::size_t size) {
  Claims claims;
  std::uint8_t info_bytes[SOUND_INFO_SIZE] = {};
  if (size > SOUND_INFO_OFFSET) {
    std::memcpy(info_bytes, data + SOUND_INFO_OFFSET,
                std::min<std::size_t>(SOUND_INFO_SIZE, size - SOUND_INFO_OFFSET));
  }
  const SoundInfo info = sound_info_from_bytes(info_bytes);
  if (info.position_degree < 8 || info.position_degree > 12 || info.channel_count < 1 ||
      info.channel_count > 2) {
    return claims;
  }
  RecordHeader record;
  PacketHeader packet;
  std::uint64_t at = FIRST_RECORD_OFFSET;
  while (at < size) {
    const std::size_t record_bytes = std::min<std::uint64_t>(RECORD_HEADER_SIZE, size - at);
    std::memcpy(record.bytes.data(), data + at, record_bytes);
    const std::uint64_t payload = at + record_bytes;
    std::memcpy(packet.bytes.data(), data + payload,
                std::min<std::uint64_t>(PACKET_HEADER_SIZE, size - payload));
    const std::uint64_t coefficients = packet_shape(info, packet_sample_count(packet)).coefficients;
    if (coefficients <= MAX_PACKET_COEFFICIENTS) {
      claims.largest = std::max(claims.largest, coefficients);
      claims.total += coefficients;
    }
    at = payload + record_payload_length(record);
  }
  return claims;
}

// False when a packet the decoder would take claims more than
// MAX_FUZZ_COEFFICIENTS coefficients.
inline bool claims_within_limit(const std::uint8_t* data, std::size_t size) {
  return claims_of(data, size).largest <= MAX_FUZZ_COEFFICIENTS;
}

}  // namespace tamrak::fuzz
