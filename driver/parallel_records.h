#pragma once
// The record loop on several threads: packets are decoded ahead on worker
// threads (ordered_pipeline.h) while this thread prints, writes and reports
// every record in order exactly as the serial loop does.

#include <cstdint>

#include "driver/record_steps.h"

namespace tamrak {

// Packet data the jobs in flight may hold at once. A packet larger than this
// is decoded alone.
constexpr std::uint64_t PARALLEL_BYTE_BUDGET = std::uint64_t{48} << 20;

// The record loop from offset 188 on `threads` worker threads over the
// regular file `descriptor` of `size` bytes, a stream whose packets decode;
// the same steps, messages and end as the serial loop, with the kernels of
// `kernels` (TAMRAK_KERNELS_*). Gives false, having read and printed
// nothing, when the system would start no thread: the serial loop then does
// the work.
[[nodiscard]] bool convert_records_parallel(RecordLoop& loop, int descriptor, std::uint64_t size,
                                            int kernels, unsigned threads);

}  // namespace tamrak
