#pragma once
// What the two public levels share: one decoding context (synthesis state,
// packet record, bit reader with its entropy model) and the translation of
// the decoder's results and events into public Results.

#include <cstdint>
#include <span>

#include "bitstream/bit_stream.h"
#include "decoder/decoder_state.h"
#include "decoder/packet.h"
#include "format/file_records.h"
#include "api/stream_api.h"

namespace tamrak {

struct DecodingContext {
  DecoderState state;
  PacketRecord record;
  BitStream bits;
  StreamInfo info;
};

// Reads nothing: sets up `context` for `info` and fills context.info from
// it, with `decodable` worked out. Gives decoder_setup's result (0 set up;
// 1 refused or out of memory) or 1 when the read buffer cannot be had.
int setup_decoding(DecodingContext& context, const SoundInfo& info);

// The public result of decode_packet's `result` and event.
Result packet_result(int result, const DecodeEvent& event);

// Decodes the packet of `header` whose bits the context's reader is
// positioned at, into `samples`: checks the buffer (BUFFER_TOO_SMALL, with
// nothing read) except for packets too large to decode at all.
Result decode_with(DecodingContext& context, const PacketHeader& header,
                   std::span<std::int16_t> samples, std::size_t& values_written);

}  // namespace tamrak
