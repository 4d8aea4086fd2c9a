#pragma once
// The records of a public stream: the two headers of one record, read by
// position; the converter's record cursor; and the walk of the record
// headers with the sparse seek index it leaves (stream_state.h).

#include <cstdint>

#include "api/stream_state.h"

namespace tamrak {

constexpr std::uint64_t HEADERS_SIZE = RECORD_HEADER_SIZE + PACKET_HEADER_SIZE;

// The record at `offset` when its two headers lie wholly within the input:
// TAMRAK_OK, TAMRAK_END_OF_STREAM (they do not), TAMRAK_READ_FAILED.
int read_record(TamrakStream& s, std::uint64_t offset, TamrakRecord& record);

// The public record of the cursor's headers as read.
TamrakRecord cursor_record(const RecordCursor& c);

// Walks the records' headers while the next starts at or before `frame`
// (UINT64_MAX: all of them, s.index.done then set): TAMRAK_OK, or
// TAMRAK_READ_FAILED with the frontier at the record that could not be read.
int walk_to(TamrakStream& s, std::uint64_t frame);

// The last record that starts a fresh model and whose first frame is at or
// before `frame` (has_fresh false when none does).
int fresh_record_for(TamrakStream& s, std::uint64_t frame, SeekEntry& found);

}  // namespace tamrak
