/*
 * Decodes one packet by running the entropy stage, then the synthesis stage on the record it
 * filled. One template serves 16-bit and float output, so both take the same path through the
 * transform check. decode_packet and decode_packet_float clear the event and reset the bit reader
 * first; decode_lossy_packet goes straight to the two stages, leaving both to its caller.
 */
#include "decoder/packet.h"

#include <type_traits>

namespace tamrak {
namespace {

template <class Sample>
int decode_lossy(DecoderState& state, PacketRecord& record, BitStream& stream,
                 const PacketHeader& header, Sample* samples) {
  const int read = read_packet_record(record, state.info, stream, header, state.event);
  // Failure (1) and refusal (-1) pass through unchanged, and synthesis never sees an incomplete
  // record.
  if (read != 0) return read;
  if constexpr (std::is_same_v<Sample, float>) {
    return synthesize_packet_float(state, record, samples);
  } else {
    return synthesize_packet(state, record, samples);
  }
}

template <class Sample>
int decode_any(DecoderState& state, PacketRecord& record, BitStream& stream,
               const PacketHeader& header, Sample* samples) {
  // The entropy stage sets the event only when it has one, so a leftover would be taken for this
  // packet's.
  state.event = {};
  reset_bits(stream);
  switch (state.info.transform_code) {
    case TRANSFORM_LAPPED:
      return decode_lossy(state, record, stream, header, samples);
    case TRANSFORM_LAPPED_0X105:
      // No stage combines channels: mono decodes like 5, stereo is refused.
      if (state.info.channel_count == 2) {
        state.event = {EventKind::REFUSED_STEREO_0X105, 0};
        return -1;
      }
      return decode_lossy(state, record, stream, header, samples);
    case TRANSFORM_LOSSLESS:
      // Only 8 and 16 bits count as a refusal with an event; 24, for example, gives a plain 1.
      if (state.info.bits_per_sample == 8 || state.info.bits_per_sample == 16) {
        state.event = {EventKind::REFUSED_LOSSLESS, 0};
        return -1;
      }
      return 1;
    default:
      return 1;
  }
}

}  // namespace

int decode_lossy_packet(DecoderState& state, PacketRecord& record, BitStream& stream,
                        const PacketHeader& header, std::int16_t* samples) {
  return decode_lossy(state, record, stream, header, samples);
}

int decode_packet(DecoderState& state, PacketRecord& record, BitStream& stream,
                  const PacketHeader& header, std::int16_t* samples) {
  return decode_any(state, record, stream, header, samples);
}
int decode_packet_float(DecoderState& state, PacketRecord& record, BitStream& stream,
                        const PacketHeader& header, float* samples) {
  return decode_any(state, record, stream, header, samples);
}

}  // namespace tamrak
