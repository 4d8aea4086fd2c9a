#pragma once
// The synthesis stage of packet decoding: the block schedule of one packet
// record, through dequantization, the transforms and rounding, into
// interleaved 16-bit samples, the record's coefficients first assembled from
// their bytes where that has not been done. Needs only the synthesis context (the stream's
// information block and the context's own buffers), never the bit stream, so
// the records of one stream can be synthesized on several threads, one
// context each.

#include <cstdint>

#include "decoder/decoder_state.h"
#include "decoder/packet_record.h"

namespace tamrak {

// Writes record.sample_count × channel_count samples to `samples` (which
// may be null for a packet of no samples). `state` must have been set up
// (decoder_setup) for the stream the record was read from. 0: done; 1: a
// rotation table or the coefficient buffer could not be allocated (event
// OUT_OF_MEMORY_ROTATION_TABLE or OUT_OF_MEMORY_PACKET_BUFFERS).
int synthesize_packet(DecoderState& state, PacketRecord& record, std::int16_t* samples);
// The same samples as float before rounding, divided by 32768.
int synthesize_packet_float(DecoderState& state, PacketRecord& record, float* samples);

}  // namespace tamrak
