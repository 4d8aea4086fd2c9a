#pragma once
// One record's packet, both stages in one call: the entropy stage
// (packet_record.h) then the synthesis stage (block_schedule.h).

#include <cstdint>

#include "bitstream/bit_stream.h"
#include "decoder/block_schedule.h"
#include "decoder/decoder_state.h"
#include "decoder/packet_record.h"
#include "format/file_records.h"

namespace tamrak {

// Decodes the packet whose bits start at the stream's position (the packet
// header already read). 0: decoded, sample_count × channel_count samples
// written to `samples`; 1: failed packet or unknown transform; −1: refused
// kind of packet. state.event tells why, where there is more to say than
// the result (decode_event.h); it is cleared at the start.
int decode_packet(DecoderState& state, PacketRecord& record, BitStream& stream,
                  const PacketHeader& header, std::int16_t* samples);
// The same with the samples as float before rounding, divided by 32768.
int decode_packet_float(DecoderState& state, PacketRecord& record, BitStream& stream,
                        const PacketHeader& header, float* samples);
int decode_lossy_packet(DecoderState& state, PacketRecord& record, BitStream& stream,
                        const PacketHeader& header, std::int16_t* samples);

}  // namespace tamrak
