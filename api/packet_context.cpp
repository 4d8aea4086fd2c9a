// The packet level: a DecodingContext fed one payload at a time from memory.

#include <algorithm>
#include <new>

#include "api/decoding.h"
#include "api/stream_api.h"

namespace tamrak {

struct PacketContext {
  DecodingContext decoding;
};

// This body sits below the struct because default_delete needs the complete type to run the
// DecodingContext destructor.
void PacketContextDeleter::operator()(PacketContext* context) const {
  std::default_delete<PacketContext>()(context);
}

namespace {

bool read_packet_header(std::span<const std::uint8_t> payload, PacketHeader& header) {
  // packet_decode relies on this test: its subspan past the header is valid only for a payload of
  // at least PACKET_HEADER_SIZE bytes. A payload of exactly that size passes and leaves an empty
  // body.
  if (payload.size() < PACKET_HEADER_SIZE) return false;
  std::copy_n(payload.begin(), PACKET_HEADER_SIZE, header.bytes.begin());
  return true;
}

}  // namespace

Result packet_context_create(PacketContextHandle& context, const StreamInfo& info) {
  // Any context the handle held is gone from here on, so a failed call leaves the handle empty
  // rather than holding the old one.
  context.reset();
  std::unique_ptr<PacketContext> c;
  try {
    c = std::make_unique<PacketContext>();
  } catch (const std::bad_alloc&) {
    return Result::OUT_OF_MEMORY;
  }
  SoundInfo sound;
  sound.transform_code = info.transform_code;
  sound.coder_code = info.coder_code;
  sound.channel_count = info.channel_count;
  sound.sample_rate = info.sample_rate;
  sound.position_degree = info.position_degree;
  sound.lap_factor = info.lap_factor;
  sound.bits_per_sample = info.bits_per_sample;
  setup_decoding(c->decoding, sound);
  const Result kind = c->decoding.info.decodable;
  // Just these two outcomes fail the creation, and c then frees the context. Any other value of
  // decodable, a refusal included, still hands out a context with OK.
  if (kind == Result::NOT_LAPPED_STREAM || kind == Result::OUT_OF_MEMORY) return kind;
  context.reset(c.release());
  return Result::OK;
}

Result packet_sample_values(const PacketContext& context, std::span<const std::uint8_t> payload,
                            std::uint64_t& sample_values) {
  sample_values = 0;
  PacketHeader header;
  if (!read_packet_header(payload, header)) return Result::PACKET_FAILED;
  // The count is widened before the multiplication so the product is formed in 64 bits. It covers
  // all channels: 1024 samples in 2 channels give 2048.
  sample_values =
      std::uint64_t{packet_sample_count(header)} * context.decoding.info.channel_count;
  return Result::OK;
}

Result packet_decode(PacketContext& context, std::span<const std::uint8_t> payload,
                     std::span<std::int16_t> samples, std::size_t& values_written) {
  values_written = 0;
  PacketHeader header;
  if (!read_packet_header(payload, header)) return Result::PACKET_FAILED;
  DecodingContext& d = context.decoding;
  bit_stream_attach_memory(d.bits, payload.subspan(PACKET_HEADER_SIZE), 0);
  return decode_with(d, header, samples, values_written);
}

}  // namespace tamrak
