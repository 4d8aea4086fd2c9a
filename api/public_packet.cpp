// The public packet level: one decoding context fed one payload at a time
// from memory.

#include <algorithm>
#include <memory>
#include <new>

#include "api/public_common.h"
#include "bitstream/bit_stream.h"
#include "decoder/decoder_state.h"
#include "decoder/packet.h"
#include "decoder/packet_record.h"

using namespace tamrak;

// Everything one caller's decoding needs between calls. packet_decode changes the state, record
// and bits in place, so one context must not be used by two calls at the same time.
struct TamrakPacketContext {
  DecoderState state;
  PacketRecord record;
  BitStream bits;
  int decodable = TAMRAK_NOT_LAPPED_STREAM;
};

namespace {

bool read_packet_header(const std::uint8_t* payload, std::size_t size, PacketHeader& header) {
  // The size test also keeps payload_size - PACKET_HEADER_SIZE in tamrak_packet_decode from
  // wrapping below zero.
  if (payload == nullptr || size < PACKET_HEADER_SIZE) return false;
  std::copy_n(payload, PACKET_HEADER_SIZE, header.bytes.begin());
  return true;
}

}  // namespace

extern "C" {

int tamrak_packet_context_create(TamrakPacketContext** context, const TamrakInfo* info) noexcept {
  if (context == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *context = nullptr;
  if (info == nullptr) return TAMRAK_INVALID_ARGUMENT;
  // An exception leaving a noexcept function would end the program, so all of them are caught here
  // and reported as out of memory.
  try {
    auto c = std::make_unique<TamrakPacketContext>();
    SoundInfo& sound = c->state.info;
    sound.transform_code = info->transform_code;
    sound.coder_code = info->coder_code;
    sound.channel_count = info->channel_count;
    sound.sample_rate = info->sample_rate;
    sound.position_degree = info->position_degree;
    sound.lap_factor = info->lap_factor;
    sound.bits_per_sample = info->bits_per_sample;
    if (bit_stream_init(c->bits, READ_BUFFER_SIZE) != 0) return TAMRAK_OUT_OF_MEMORY;
    // Set-up receives only the state, so the fields of state.info have to be filled in before this
    // call. On failure the event left in the state tells a lack of memory from a block that is not
    // accepted, and the unique_ptr frees the context on return.
    if (decoder_setup(c->state) != 0) {
      return is_out_of_memory(c->state.event.kind) ? TAMRAK_OUT_OF_MEMORY : TAMRAK_NOT_LAPPED_STREAM;
    }
    c->decodable = TAMRAK_OK;
    *context = c.release();
    return TAMRAK_OK;
  } catch (...) {
    return TAMRAK_OUT_OF_MEMORY;
  }
}

// Null is accepted, since delete does nothing with it.
void tamrak_packet_context_free(TamrakPacketContext* context) noexcept { delete context; }

int tamrak_packet_sample_values(const TamrakPacketContext* context, const std::uint8_t* payload,
                                std::size_t payload_size, std::uint64_t* sample_values) noexcept {
  // Cleared ahead of the argument checks, so a caller that passed a valid pointer reads 0 after
  // any failure.
  if (sample_values != nullptr) *sample_values = 0;
  if (context == nullptr || sample_values == nullptr || payload == nullptr) {
    return TAMRAK_INVALID_ARGUMENT;
  }
  PacketHeader header;
  if (!read_packet_header(payload, payload_size, header)) return TAMRAK_PACKET_FAILED;
  *sample_values = std::uint64_t{packet_sample_count(header)} * context->state.info.channel_count;
  return TAMRAK_OK;
}

int tamrak_packet_decode(TamrakPacketContext* context, const std::uint8_t* payload,
                         std::size_t payload_size, std::int16_t* samples, std::size_t capacity,
                         std::size_t* values_written, std::int32_t* event) noexcept {
  if (values_written != nullptr) *values_written = 0;
  if (event != nullptr) *event = TAMRAK_EVENT_NONE;
  // Null samples are allowed with a capacity of 0; a packet of decodable size that holds any
  // values then gives TAMRAK_BUFFER_TOO_SMALL.
  if (context == nullptr || payload == nullptr || (samples == nullptr && capacity != 0)) {
    return TAMRAK_INVALID_ARGUMENT;
  }
  PacketHeader header;
  if (!read_packet_header(payload, payload_size, header)) return TAMRAK_PACKET_FAILED;
  TamrakPacketContext& c = *context;
  const SoundInfo& info = c.state.info;
  const std::uint32_t frames = packet_sample_count(header);
  const std::uint64_t values = std::uint64_t{frames} * info.channel_count;
  const bool decodable_size = packet_shape(info, frames).coefficients <= MAX_PACKET_COEFFICIENTS;
  // With 1024 frames in 2 channels, values is 2048 and a capacity of 2000 is turned down. This
  // happens before the bit stream or decoder state is touched, so the same packet can be passed
  // again with a larger buffer. A packet above the coefficient limit skips this test, because a
  // larger buffer would not help it, and its result comes from decode_packet.
  if (decodable_size && values > capacity) return TAMRAK_BUFFER_TOO_SMALL;
  bit_stream_attach_memory(c.bits, {payload + PACKET_HEADER_SIZE, payload_size - PACKET_HEADER_SIZE},
                           0);
  const int result = decode_packet(c.state, c.record, c.bits, header, samples);
  const DecodeEvent& e = c.state.event;
  if (event != nullptr) *event = public_event(e.kind);
  if (result == 0) {
    if (values_written != nullptr) *values_written = static_cast<std::size_t>(values);
    return TAMRAK_OK;
  }
  // A negative result is a refusal and a positive one a failure, which the event narrows down.
  // This test has to come first, as public_refusal would name any failure a refusal.
  if (result < 0) return public_refusal(e.kind);
  if (is_out_of_memory(e.kind)) return TAMRAK_OUT_OF_MEMORY;
  if (e.kind == EventKind::PACKET_TOO_LARGE) return TAMRAK_PACKET_TOO_LARGE;
  return TAMRAK_PACKET_FAILED;
}

}  // extern "C"
