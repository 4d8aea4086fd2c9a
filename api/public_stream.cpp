// The public stream's entry points for reading, seeking, the record walk,
// where decoding ends and packet after packet (opening and settings:
// stream_open.cpp; the work: stream_decode.cpp, stream_seek.cpp,
// stream_records.cpp).

#include <cstdint>

#include "api/public_common.h"
#include "api/stream_decode.h"
#include "api/stream_records.h"
#include "api/stream_seek.h"
#include "api/stream_state.h"

using namespace tamrak;

namespace {

// The frame reads of either sample type: the argument check, and a failed
// allocation as a result.
template <class Sample>
int read_frames_checked(TamrakStream* stream, Sample* samples, std::uint64_t frames,
                        std::uint64_t* frames_read) noexcept {
  if (frames_read != nullptr) *frames_read = 0;
  // Room for no values (no frames, or a stream of no channels) may be null.
  if (stream == nullptr ||
      (samples == nullptr && frames != 0 && stream->state.info.channel_count != 0)) {
    return TAMRAK_INVALID_ARGUMENT;
  }
  std::uint64_t got = 0;
  int result = TAMRAK_OUT_OF_MEMORY;
  try {
    result = read_frames(*stream, samples, frames, got);
  } catch (...) {
  }
  if (frames_read != nullptr) *frames_read = got;
  return result;
}

}  // namespace

extern "C" {

int tamrak_read_s16(TamrakStream* stream, std::int16_t* samples, std::uint64_t frames,
                    std::uint64_t* frames_read) noexcept {
  return read_frames_checked(stream, samples, frames, frames_read);
}

int tamrak_read_f32(TamrakStream* stream, float* samples, std::uint64_t frames,
                    std::uint64_t* frames_read) noexcept {
  return read_frames_checked(stream, samples, frames, frames_read);
}

int tamrak_read_f32_clamped(TamrakStream* stream, float* samples, std::uint64_t frames,
                            std::uint64_t* frames_read) noexcept {
  std::uint64_t got = 0;
  const int result = read_frames_checked(stream, samples, frames, &got);
  if (frames_read != nullptr) *frames_read = got;
  if (got == 0) return result;
  constexpr float LOW = -1.0f;
  constexpr float HIGH = 32767.0f / 32768.0f;
  const std::uint64_t values = got * stream->state.info.channel_count;
  for (std::uint64_t i = 0; i < values; ++i) {
    const float v = samples[i];
    // A not-a-number sample fails both comparisons and becomes LOW, as the
    // PCM rule makes it -32768.
    samples[i] = v >= LOW ? (v <= HIGH ? v : HIGH) : LOW;
  }
  return result;
}

std::uint64_t tamrak_tell(const TamrakStream* stream) noexcept {
  return stream == nullptr ? 0 : position(*stream);
}

int tamrak_seek(TamrakStream* stream, std::uint64_t frame) noexcept {
  if (stream == nullptr) return TAMRAK_INVALID_ARGUMENT;
  try {
    return seek_to(*stream, frame);
  } catch (...) {
    return TAMRAK_OUT_OF_MEMORY;
  }
}

int tamrak_frames_claimed(TamrakStream* stream, std::uint64_t* frames) noexcept {
  if (frames != nullptr) *frames = 0;
  if (stream == nullptr || frames == nullptr) return TAMRAK_INVALID_ARGUMENT;
  try {
    if (const int walked = walk_to(*stream, UINT64_MAX); walked != TAMRAK_OK) return walked;
  } catch (...) {
    return TAMRAK_OUT_OF_MEMORY;
  }
  *frames = stream->index.frontier.frame;
  return TAMRAK_OK;
}

int tamrak_end(const TamrakStream* stream, TamrakEnd* end) noexcept {
  if (stream == nullptr || end == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *end = stream->end_certain ? stream->end : TamrakEnd{};
  return TAMRAK_OK;
}

std::uint64_t tamrak_first_record(const TamrakStream*) noexcept { return FIRST_RECORD_OFFSET; }

int tamrak_record_at(TamrakStream* stream, std::uint64_t offset, TamrakRecord* record) noexcept {
  if (stream == nullptr || record == nullptr) return TAMRAK_INVALID_ARGUMENT;
  return read_record(*stream, offset, *record);
}

int tamrak_decode_packet(TamrakStream* stream, TamrakPacket* packet) noexcept {
  if (stream == nullptr || packet == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *packet = TamrakPacket{};
  TamrakStream& s = *stream;
  s.packet_clipped = 0;
  try {
    CurrentPacket& p = s.current;
    if (!p.valid || p.consumed >= p.frames) {
      s.last_kind = SampleKind::S16;
      const int result = advance(s, Output::S16);
      if (result != TAMRAK_OK) {
        packet->record = s.stop.record;
        packet->record_index = s.stop.cursor.index;
        packet->event = s.stop.event;
        packet->event_value = s.stop.event_value;
        return result;
      }
    }
    // Threads may have made the packet as float for an earlier float read.
    if (const int made = make_current_as(s, SampleKind::S16); made != TAMRAK_OK) return made;
    const std::uint64_t frames = p.frames - p.consumed;
    const std::uint32_t channels = s.state.info.channel_count;
    packet->samples = frames == 0 ? nullptr : p.pcm + p.consumed * channels;
    packet->frames = frames;
    // The rest of a packet that frame reads began is counted here.
    s.packet_clipped =
        p.consumed == 0 ? p.clipped : clipped_in(s, packet->samples, frames * channels);
    packet->record_index = p.index;
    packet->record = p.record;
    p.consumed = p.frames;
    return TAMRAK_OK;
  } catch (...) {
    return TAMRAK_OUT_OF_MEMORY;
  }
}

int tamrak_clipped_samples(const TamrakStream* stream, std::uint64_t* clipped) noexcept {
  if (clipped != nullptr) *clipped = 0;
  if (stream == nullptr || clipped == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *clipped = stream->packet_clipped;
  return TAMRAK_OK;
}

}  // extern "C"
