#pragma once
// Test streams: information blocks and packets of random but well-formed
// content for the packet writer.

#include <cstdint>
#include <random>
#include <vector>

#include "format/file_records.h"
#include "encoder/packet_writer.h"

namespace tamrak::testing {

inline SoundInfo stream_info(std::uint32_t channels, std::uint32_t degree,
                             std::uint32_t transform = TRANSFORM_LAPPED, std::int32_t coder = -1) {
  SoundInfo info;
  info.transform_code = transform;
  info.coder_code = coder;
  info.channel_count = channels;
  info.sample_rate = 44100;
  info.position_degree = degree;
  info.lap_factor = 1;
  info.bits_per_sample = 16;
  return info;
}

// A packet of `sample_count` samples per channel with the given degree codes
// (E of them), random parameter pairs and sparse random coefficients.
inline PacketContent random_packet(const SoundInfo& info, std::uint32_t sample_count,
                                   std::vector<std::uint8_t> codes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  PacketContent packet;
  packet.sample_count = sample_count;
  packet.degree_codes = std::move(codes);
  packet.pairs.resize(packet_pair_count(packet.degree_codes, info.channel_count));
  for (ParameterPair& pair : packet.pairs) {
    // Mid-range weight fields keep most samples away from the clamp.
    pair.weight_code = 0;
    for (int f = 0; f < 6; ++f) pair.weight_code |= (10 + rng() % 11) << (5 * f);
    pair.weight_code |= (rng() % 4) << 30;
    pair.scale_code = static_cast<std::uint16_t>(20 + rng() % 400);
  }
  packet.coefficients.resize(packet.degree_codes.size() << info.position_degree);
  std::uniform_int_distribution<int> value(-600, 600);
  for (std::int32_t& v : packet.coefficients) v = (rng() % 3 == 0) ? value(rng) : 0;
  return packet;
}

// Random degree codes for a packet of `sample_count` samples.
inline std::vector<std::uint8_t> random_codes(const SoundInfo& info, std::uint32_t sample_count,
                                              std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> codes(packet_positions(sample_count, info.position_degree) *
                                  info.channel_count);
  for (std::uint8_t& u : codes) u = static_cast<std::uint8_t>(rng() % 4);
  return codes;
}

}  // namespace tamrak::testing
