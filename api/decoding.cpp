/*
 * Prepares one decoding context for a stream, decodes single packets with it and turns the
 * decoder's outcome into public Results. setup_decoding comes first: it leaves its verdict in
 * context.info.decodable, which decode_with consults before it touches the bit reader. The event
 * left in context.state explains a failure, in setup as in a packet.
 */
#include "api/decoding.h"

namespace tamrak {
namespace {

constexpr std::uint32_t READ_BUFFER_SIZE = 32768;

// Failed setup is judged by its event alone. The later checks apply to a stream that did set up,
// and their order decides which reason is reported when several hold.
Result decodable_kind(const DecoderState& state, int setup) {
  const SoundInfo& info = state.info;
  if (setup != 0) {
    return is_out_of_memory(state.event.kind) ? Result::OUT_OF_MEMORY : Result::NOT_LAPPED_STREAM;
  }
  if (info.transform_code == TRANSFORM_LOSSLESS) return Result::REFUSED_LOSSLESS;
  if (info.transform_code == TRANSFORM_LAPPED_0X105 && info.channel_count == 2) {
    return Result::REFUSED_STEREO_0X105;
  }
  if (info.coder_code == CODER_NEMESIS) return Result::REFUSED_NEMESIS;
  return Result::OK;
}

}  // namespace

int setup_decoding(DecodingContext& context, const SoundInfo& info) {
  context.info = StreamInfo{};
  context.info.transform_code = info.transform_code;
  context.info.coder_code = info.coder_code;
  context.info.channel_count = info.channel_count;
  context.info.sample_rate = info.sample_rate;
  context.info.position_degree = info.position_degree;
  context.info.lap_factor = info.lap_factor;
  context.info.bits_per_sample = info.bits_per_sample;
  context.state.info = info;
  if (bit_stream_init(context.bits, READ_BUFFER_SIZE) != 0) {
    context.info.decodable = Result::OUT_OF_MEMORY;
    return 1;
  }
  // This can be 0 while decodable holds one of the REFUSED results, so the return value alone does
  // not tell that packets will decode.
  const int setup = decoder_setup(context.state);
  context.info.decodable = decodable_kind(context.state, setup);
  return setup;
}

Result packet_result(int result, const DecodeEvent& event) {
  if (result == 0) return Result::OK;
  switch (event.kind) {
    case EventKind::REFUSED_LOSSLESS:
      return Result::REFUSED_LOSSLESS;
    case EventKind::REFUSED_STEREO_0X105:
      return Result::REFUSED_STEREO_0X105;
    case EventKind::REFUSED_NEMESIS:
      return Result::REFUSED_NEMESIS;
    case EventKind::PACKET_TOO_LARGE:
      return Result::PACKET_TOO_LARGE;
    case EventKind::STREAM_REFUSED:
      return Result::NOT_LAPPED_STREAM;
    case EventKind::OUT_OF_MEMORY_DECODER_BUFFERS:
    case EventKind::OUT_OF_MEMORY_ROTATION_TABLE:
    case EventKind::OUT_OF_MEMORY_PACKET_BUFFERS:
    case EventKind::OUT_OF_MEMORY_ENTROPY_MODEL:
      return Result::OUT_OF_MEMORY;
    case EventKind::NONE:
      break;
  }
  // Reached by a failure that recorded no event.
  return Result::PACKET_FAILED;
}

Result decode_with(DecodingContext& context, const PacketHeader& header,
                   std::span<std::int16_t> samples, std::size_t& values_written) {
  values_written = 0;
  // Only these two verdicts stop here; the REFUSED kinds go on to decode_packet, whose event gives
  // the result.
  if (context.info.decodable == Result::NOT_LAPPED_STREAM ||
      context.info.decodable == Result::OUT_OF_MEMORY) {
    return context.info.decodable;
  }
  const SoundInfo& info = context.state.info;
  const std::uint32_t sample_count = packet_sample_count(header);
  // Widened before the multiplication so that it cannot wrap at 32 bits: 2048 samples in 2
  // channels make 4096 values.
  const std::uint64_t values = std::uint64_t{sample_count} * info.channel_count;
  const bool decodable_size = packet_shape(info, sample_count).coefficients <= MAX_PACKET_COEFFICIENTS;
  // A packet over the coefficient limit skips this check, since a larger buffer would not help its
  // caller.
  if (decodable_size && values > samples.size()) return Result::BUFFER_TOO_SMALL;
  const int result =
      decode_packet(context.state, context.record, context.bits, header, samples.data());
  if (result == 0) values_written = static_cast<std::size_t>(values);
  return packet_result(result, context.state.event);
}

}  // namespace tamrak
