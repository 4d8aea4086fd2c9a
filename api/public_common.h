#pragma once
// What the public stream and packet levels share: the translation of the
// decoder's events and the information block into the C interface's terms.

#include <cstdint>

#include "decoder/decode_event.h"
#include "format/file_records.h"
#include "tamrak/tamrak.h"

namespace tamrak {

// Most decoding threads one stream runs.
constexpr std::uint32_t MAX_THREADS = 256;

// The bit reader's read-ahead: bytes read from the input at a time.
constexpr std::uint32_t READ_BUFFER_SIZE = 32768;

// The TAMRAK_EVENT_* of a decoder event (NONE for the refusals, which the
// result names).
std::int32_t public_event(EventKind kind);

// The TAMRAK_REFUSED_* of a refusal event.
int public_refusal(EventKind kind);

// The information block's fields and its kind (`whole`: all its 40 bytes
// were there); `decodable` and `event` are left alone.
void fill_public_info(TamrakInfo& info, const SoundInfo& sound, bool whole);

// What decoding a stream of this block gives, memory aside: TAMRAK_OK,
// TAMRAK_NOT_LAPPED_STREAM (set-up refuses it) or a TAMRAK_REFUSED_*.
int info_decodable(const SoundInfo& info);

// The TAMRAK_KIND_* of the block: what it decodes as or is refused as; for
// a block set-up refuses, the transform it names when it is whole.
std::int32_t info_kind(const SoundInfo& info, bool whole);

}  // namespace tamrak
