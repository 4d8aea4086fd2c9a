#pragma once
// One record's packet: parameter section, coefficient bytes, block schedule.

#include <cstdint>

#include "bitstream/bit_stream.h"
#include "decoder/decoder_state.h"
#include "driver/file_records.h"

namespace tamrak {

// Upper bound on one packet's coefficients (sample_count rounded up to whole
// positions, times the channel count). At 2^23 a packet's buffers take about
// 64 MiB; real streams use packets of a few thousand samples.
constexpr std::uint64_t MAX_PACKET_COEFFICIENTS = std::uint64_t{1} << 23;

// 0: decoded, sample_count × channel_count samples written to `samples`;
// 1: failed packet or unknown transform; −1: refused kind of packet.
int decode_packet(DecoderState& state, BitStream& stream, const PacketHeader& header,
                  std::int16_t* samples);
int decode_lossy_packet(DecoderState& state, BitStream& stream, const PacketHeader& header,
                        std::int16_t* samples);

}  // namespace tamrak
