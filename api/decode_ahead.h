#pragma once
// Decoding ahead on worker threads for a public stream: the records from the
// stream's cursor on, scanned as the converter's loop reads them, decoded on
// an ordered pipeline (ordered_pipeline.h) and given back one packet at a
// time in record order, with the same samples, results and events as the
// stream's own serial decoding.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/stream_state.h"
#include "api/ordered_pipeline.h"
#include "decoder/decode_event.h"
#include "decoder/packet_record.h"

namespace tamrak {

// One packet decoded ahead.
struct AheadJob {
  RecordCursor record;  // the record as scanned, with its place in the stream
  PacketRecord packet;  // the entropy stage's result, when packet_kept
  std::vector<std::int16_t> pcm;
  std::vector<float> unit;
  SampleKind kind = SampleKind::S16;  // which of the two the synthesis made
  std::uint64_t clipped = 0;          // of `pcm`, when the synthesis made int16
  int result = 0;                     // the decoder's result for the packet
  DecodeEvent event;
  bool read_failed = false;
  bool samples_out_of_memory = false;
  // The job holds its record: it continues a model, or its synthesis ran on
  // another worker. Otherwise the record stayed with its worker, and the
  // packet, which starts a fresh model, can be read again from the input.
  bool packet_kept = false;
  std::uint64_t retained_bytes = 0;  // what the job's buffers held when last given back
};

using DecodeAheadHandle = std::unique_ptr<DecodeAhead, DecodeAheadDeleter>;

// Threads for `requested` (0: one per core this process may run on but one,
// when there are 3 or more), at most MAX_THREADS.
std::uint32_t thread_count(std::uint32_t requested);

// Starts decoding from the stream's cursor on the threads of the stream's
// pool (a pool of `threads` made first when the stream has none), taking the
// stream's bit reader with the model decoding up to the cursor left
// (the stream's mode is SERIAL). Null, with the stream as it was, when
// the pool has not one thread; std::bad_alloc when memory ran out.
DecodeAheadHandle start_decode_ahead(TamrakStream& stream, std::uint32_t threads);

// The samples the workers make from now on.
void set_ahead_kind(DecodeAhead& ahead, SampleKind kind);

// The next packet in record order: JOB with `job` set (the caller's until
// the next call), END or OUT_OF_MEMORY.
PipelineStep next_ahead(DecodeAhead& ahead, AheadJob*& job);

}  // namespace tamrak
