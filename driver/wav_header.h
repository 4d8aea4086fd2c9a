#pragma once
// The 44-byte header of the 16-bit PCM WAV files the converter writes, its
// numbers little-endian whatever the host's order.

#include <array>
#include <cstdint>
#include <cstring>

namespace tamrak {

constexpr std::uint32_t WAV_HEADER_SIZE = 44;

struct WavHeader {
  std::uint16_t channel_count = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_alignment = 0;
  std::uint32_t data_size = 0;
};

// Fills the format fields from the stream's channel count and rate; the size
// fields stay 0 until the end of the run.
inline WavHeader wav_header_for(std::uint32_t channel_count, std::uint32_t sample_rate) {
  WavHeader header;
  header.channel_count = static_cast<std::uint16_t>(channel_count);
  header.sample_rate = sample_rate;
  header.byte_rate = sample_rate * channel_count * 2u;  // 32-bit, as the field holds it
  header.block_alignment = static_cast<std::uint16_t>(channel_count * 2u);
  return header;
}

// The 44 header bytes, RIFF size = data size + 36.
inline std::array<std::uint8_t, WAV_HEADER_SIZE> wav_header_bytes(const WavHeader& header) {
  std::array<std::uint8_t, WAV_HEADER_SIZE> b{};
  const auto put = [&b](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  std::memcpy(b.data() + 0, "RIFF", 4);
  put(4, header.data_size + 36u, 4);
  std::memcpy(b.data() + 8, "WAVE", 4);
  std::memcpy(b.data() + 12, "fmt ", 4);
  put(16, 16, 4);
  put(20, 1, 2);  // PCM
  put(22, header.channel_count, 2);
  put(24, header.sample_rate, 4);
  put(28, header.byte_rate, 4);
  put(32, header.block_alignment, 2);
  put(34, 16, 2);  // bits per sample
  std::memcpy(b.data() + 36, "data", 4);
  put(40, header.data_size, 4);
  return b;
}

// The 64-bit form of the same file, for data past what a RIFF size field
// holds: "RF64", a ds64 chunk with the 64-bit sizes, the same format chunk,
// and a data chunk whose 32-bit size is 0xFFFFFFFF.
constexpr std::uint32_t RF64_HEADER_SIZE = 80;

inline std::array<std::uint8_t, RF64_HEADER_SIZE> rf64_header_bytes(const WavHeader& header,
                                                                     std::uint64_t data_size) {
  std::array<std::uint8_t, RF64_HEADER_SIZE> b{};
  const auto put = [&b](std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const auto wav = wav_header_bytes(header);
  std::memcpy(b.data() + 0, "RF64", 4);
  put(4, 0xFFFFFFFFu, 4);
  std::memcpy(b.data() + 8, "WAVE", 4);
  std::memcpy(b.data() + 12, "ds64", 4);
  put(16, 28, 4);
  put(20, data_size + RF64_HEADER_SIZE - 8, 8);  // the RIFF size
  put(28, data_size, 8);
  const std::uint64_t frame_bytes = header.block_alignment;
  put(36, frame_bytes == 0 ? 0 : data_size / frame_bytes, 8);  // frames
  put(44, 0, 4);                                                // no table
  std::memcpy(b.data() + 48, wav.data() + 12, 24);              // "fmt " and its 16 bytes
  std::memcpy(b.data() + 72, "data", 4);
  put(76, 0xFFFFFFFFu, 4);
  return b;
}

}  // namespace tamrak
