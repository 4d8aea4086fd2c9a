#pragma once
// The record loop on several threads: packets are decoded ahead on worker
// threads (ordered_pipeline.h) while this thread prints, writes and reports
// every record in order exactly as the serial loop does.

#include <cstdint>

#include "decoder/decoder_state.h"
#include "driver/record_steps.h"
#include "format/file_records.h"

namespace tamrak {

// Packet data the jobs in flight may hold at once. A packet larger than this
// is decoded alone.
constexpr std::uint64_t PARALLEL_BYTE_BUDGET = std::uint64_t{48} << 20;

// Threads for `requested` (0: one per core this process may run on), at
// most MAX_CONVERT_THREADS.
unsigned convert_thread_count(unsigned requested);

// Whether the parallel loop can take a stream of this kind: the refused
// kinds stop at their first record, so the serial loop serves them.
bool parallel_decodes(const SoundInfo& info);

// The record loop from offset 188 on `threads` worker threads; the same
// steps, messages and end as the serial loop. The workers decode the stream
// of `serial_state` (set up) with its kernels, each in a context of its own.
// Gives false, having read and printed nothing, when the system would start
// no thread: the serial loop then does the work.
[[nodiscard]] bool convert_records_parallel(RecordLoop& loop, const PositionedInput& input,
                              const DecoderState& serial_state, unsigned threads);

}  // namespace tamrak
