/*
 * Translates the decoder's events and the stream information block into the codes of the C
 * interface, and those result codes into text. Classification of a block rests on one ordered
 * series of tests in info_decodable; info_kind maps its answer to a kind, and fill_public_info
 * stores that kind beside the copied fields. Events take two routes: public_event for what is
 * reported beside a result, public_refusal for the result itself. Nothing here keeps state, so the
 * functions can be called in any order.
 */
#include "api/public_common.h"

#include "decoder/decoder_state.h"
#include "tamrak/version.h"

namespace tamrak {

std::int32_t public_event(EventKind kind) {
  switch (kind) {
    case EventKind::REFUSED_NEMESIS:
      return TAMRAK_EVENT_REFUSED_NEMESIS;
    case EventKind::PACKET_TOO_LARGE:
      return TAMRAK_EVENT_PACKET_TOO_LARGE;
    case EventKind::OUT_OF_MEMORY_DECODER_BUFFERS:
      return TAMRAK_EVENT_OUT_OF_MEMORY_DECODER_BUFFERS;
    case EventKind::OUT_OF_MEMORY_ROTATION_TABLE:
      return TAMRAK_EVENT_OUT_OF_MEMORY_ROTATION_TABLE;
    case EventKind::OUT_OF_MEMORY_PACKET_BUFFERS:
      return TAMRAK_EVENT_OUT_OF_MEMORY_PACKET_BUFFERS;
    case EventKind::OUT_OF_MEMORY_ENTROPY_MODEL:
      return TAMRAK_EVENT_OUT_OF_MEMORY_ENTROPY_MODEL;
    // These kinds are listed rather than left to a default, so a compiler that checks enum
    // switches can point out a kind added later. They share the return below the switch with any
    // value outside the enum.
    case EventKind::NONE:
    case EventKind::STREAM_REFUSED:
    case EventKind::REFUSED_LOSSLESS:
    case EventKind::REFUSED_STEREO_0X105:
      break;
  }
  return TAMRAK_EVENT_NONE;
}

int public_refusal(EventKind kind) {
  switch (kind) {
    case EventKind::REFUSED_LOSSLESS:
      return TAMRAK_REFUSED_LOSSLESS;
    case EventKind::REFUSED_STEREO_0X105:
      return TAMRAK_REFUSED_STEREO_0X105;
    // Every other kind lands here, even NONE or an out-of-memory event, so call this only once the
    // decoder has reported a refusal.
    default:
      return TAMRAK_REFUSED_NEMESIS;
  }
}

void fill_public_info(TamrakInfo& info, const SoundInfo& sound, bool whole) {
  info.sample_rate = sound.sample_rate;
  info.channel_count = sound.channel_count;
  info.transform_code = sound.transform_code;
  info.coder_code = sound.coder_code;
  info.position_degree = sound.position_degree;
  info.lap_factor = sound.lap_factor;
  info.bits_per_sample = sound.bits_per_sample;
  // The flag affects the kind alone; the fields above are copied even from a block that is not
  // whole.
  info.kind = info_kind(sound, whole);
}

int info_decodable(const SoundInfo& info) {
  // The order of the tests decides which reason is reported when several apply. Acceptance comes
  // first, so a refusal code is given only for an accepted block. A lossless block that also names
  // CODER_NEMESIS is reported as lossless.
  if (!sound_info_accepted(info)) return TAMRAK_NOT_LAPPED_STREAM;
  if (info.transform_code == TRANSFORM_LOSSLESS) return TAMRAK_REFUSED_LOSSLESS;
  // Only two channels are refused here. A block with this transform and 1 channel goes on to the
  // coder test and can still end as TAMRAK_OK.
  if (info.transform_code == TRANSFORM_LAPPED_0X105 && info.channel_count == 2) {
    return TAMRAK_REFUSED_STEREO_0X105;
  }
  if (info.coder_code == CODER_NEMESIS) return TAMRAK_REFUSED_NEMESIS;
  return TAMRAK_OK;
}

std::int32_t info_kind(const SoundInfo& info, bool whole) {
  switch (info_decodable(info)) {
    case TAMRAK_OK: return TAMRAK_KIND_LAPPED;
    case TAMRAK_REFUSED_LOSSLESS: return TAMRAK_KIND_LOSSLESS;
    case TAMRAK_REFUSED_STEREO_0X105: return TAMRAK_KIND_STEREO_0X105;
    case TAMRAK_REFUSED_NEMESIS: return TAMRAK_KIND_NEMESIS;
    default: break;
  }
  // A refused block still names its transform when it is whole.
  if (!whole) return TAMRAK_KIND_NOT_MIO;
  // Only blocks that sound_info_accepted rejects get this far. A whole one naming TRANSFORM_LAPPED
  // is still TAMRAK_KIND_LAPPED although info_decodable gives TAMRAK_NOT_LAPPED_STREAM, so the
  // kind alone does not tell that a stream decodes.
  switch (info.transform_code) {
    case TRANSFORM_LAPPED:
    case TRANSFORM_LAPPED_0X105: return TAMRAK_KIND_LAPPED;
    case TRANSFORM_LOSSLESS: return TAMRAK_KIND_LOSSLESS;
    default: return TAMRAK_KIND_NOT_MIO;
  }
}

}  // namespace tamrak

extern "C" {

// Returns a string literal for every value, unknown ones included, so the result is never null and
// must not be freed.
const char* tamrak_strerror(int result) noexcept {
  switch (result) {
    case TAMRAK_OK:
      return "success";
    case TAMRAK_PACKET_FAILED:
      return "the packet could not be decoded";
    case TAMRAK_END_OF_STREAM:
      return "no further record in the input";
    case TAMRAK_PACKET_TOO_LARGE:
      return "the packet is larger than this decoder accepts";
    case TAMRAK_OUT_OF_MEMORY:
      return "out of memory";
    case TAMRAK_BUFFER_TOO_SMALL:
      return "the sample buffer is too small for the packet";
    case TAMRAK_NOT_LAPPED_STREAM:
      return "not a lapped-transform stream of a kind this decoder accepts";
    case TAMRAK_OPEN_FAILED:
      return "the input could not be opened";
    case TAMRAK_NOT_SEEKABLE:
      return "the input cannot be positioned";
    case TAMRAK_INVALID_ARGUMENT:
      return "invalid argument";
    case TAMRAK_READ_FAILED:
      return "reading the input failed";
    case TAMRAK_REFUSED_LOSSLESS:
      return "lossless stream: refused";
    case TAMRAK_REFUSED_STEREO_0X105:
      return "stereo stream with transform code 0x105: refused";
    case TAMRAK_REFUSED_NEMESIS:
      return "NEMESIS-coded stream: refused";
    default:
      return "unknown result";
  }
}

const char* tamrak_version_string(void) noexcept { return TAMRAK_VERSION_STRING; }

}  // extern "C"
