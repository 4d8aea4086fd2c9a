#include "driver/parallel_records.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "bitstream/bit_stream.h"
#include "decoder/block_schedule.h"
#include "decoder/decoder_state.h"
#include "decoder/packet_record.h"
#include "api/ordered_pipeline.h"
#include "format/file_records.h"
#include "support/allocate.h"

namespace tamrak {
namespace {

constexpr std::uint32_t READ_BUFFER_SIZE = 32768;

// One record's two headers, as the loop reads them. A short read leaves the
// bytes it did not reach as they were: the previous record's values, or the
// zeros the headers start with, never bytes that no read filled.
struct RecordReader {
  RecordHeader record;
  PacketHeader packet;
  std::uint64_t record_start = 0;
  std::uint64_t payload_start = 0;
};

// The input read by position; several threads may read it at once.
struct PositionedInput {
  int descriptor = -1;
  std::uint64_t size = 0;
};

// Up to `count` bytes from `position`; fewer only at the end (or on a read
// error, which reads as the end).
std::size_t read_at(const PositionedInput& input, std::uint64_t position, std::uint8_t* destination,
                    std::size_t count) {
  std::size_t got = 0;
  while (got < count && position + got <= static_cast<std::uint64_t>(INT64_MAX)) {
    const ssize_t n = ::pread(input.descriptor, destination + got, count - got,
                              static_cast<off_t>(position + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void read_record_at(RecordReader& reader, const PositionedInput& input, std::uint64_t position) {
  std::uint8_t bytes[RECORD_HEADER_SIZE];
  reader.record_start = position;
  std::size_t got = read_at(input, position, bytes, RECORD_HEADER_SIZE);
  std::memcpy(reader.record.bytes.data(), bytes, got);
  reader.payload_start = position + got;
  got = read_at(input, reader.payload_start, bytes, PACKET_HEADER_SIZE);
  std::memcpy(reader.packet.bytes.data(), bytes, got);
}

// 64-bit: a length near 2^32 must not wrap back onto an earlier record.
std::uint64_t next_record_start(const RecordReader& reader) {
  return reader.payload_start + record_payload_length(reader.record);
}

// The public event and result of the decoder's.
int public_event(const DecodeEvent& event) {
  switch (event.kind) {
    case EventKind::REFUSED_NEMESIS: return TAMRAK_EVENT_REFUSED_NEMESIS;
    case EventKind::PACKET_TOO_LARGE: return TAMRAK_EVENT_PACKET_TOO_LARGE;
    case EventKind::OUT_OF_MEMORY_DECODER_BUFFERS: return TAMRAK_EVENT_OUT_OF_MEMORY_DECODER_BUFFERS;
    case EventKind::OUT_OF_MEMORY_ROTATION_TABLE: return TAMRAK_EVENT_OUT_OF_MEMORY_ROTATION_TABLE;
    case EventKind::OUT_OF_MEMORY_PACKET_BUFFERS: return TAMRAK_EVENT_OUT_OF_MEMORY_PACKET_BUFFERS;
    case EventKind::OUT_OF_MEMORY_ENTROPY_MODEL: return TAMRAK_EVENT_OUT_OF_MEMORY_ENTROPY_MODEL;
    default: return TAMRAK_EVENT_NONE;
  }
}

int public_result(int result, const DecodeEvent& event) {
  if (result == 0) return TAMRAK_OK;
  if (event.kind == EventKind::REFUSED_LOSSLESS) return TAMRAK_REFUSED_LOSSLESS;
  if (event.kind == EventKind::REFUSED_STEREO_0X105) return TAMRAK_REFUSED_STEREO_0X105;
  if (event.kind == EventKind::REFUSED_NEMESIS) return TAMRAK_REFUSED_NEMESIS;
  if (is_out_of_memory(event.kind)) return TAMRAK_OUT_OF_MEMORY;
  if (event.kind == EventKind::PACKET_TOO_LARGE) return TAMRAK_PACKET_TOO_LARGE;
  return TAMRAK_PACKET_FAILED;
}

struct RecordJob {
  RecordReader record;
  PacketRecord packet;  // the entropy stage's result
  std::vector<std::int16_t> samples;
  int result = 0;  // the packet's decoding result
  DecodeEvent event;
  bool samples_out_of_memory = false;
};

// A synthesis context of the stream, set up on its thread's first packet.
struct SynthesisWorker {
  DecoderState state;
  bool set_up = false;
};

// The bit reader with the entropy model it carries along a chain of packets.
struct ModelStream {
  BitStream stream;
  bool set_up = false;
};

std::uint64_t held_bytes(const RecordJob& job) {
  const PacketRecord& p = job.packet;
  return p.degree_codes.capacity() + 4 * p.weight_codes.capacity() + 4 * p.scale_codes.capacity() +
         4 * p.coefficients.capacity() + p.symbol_bytes.capacity() + 2 * job.samples.capacity();
}

void release_buffers(RecordJob& job) {
  job.packet = PacketRecord{};
  std::vector<std::int16_t>().swap(job.samples);
}

struct RecordStages {
  using Record = RecordReader;
  using Job = RecordJob;
  using Worker = SynthesisWorker;
  using Model = ModelStream;

  RecordLoop& loop;
  const PositionedInput& input;
  const SoundInfo& info;
  KernelLevel kernel_level;
  std::uint64_t retained_bytes_per_job;
  std::uint64_t next_start = FIRST_RECORD_OFFSET;
  bool scanned_last = false;

  // The records in file order, as the serial loop meets them. The first
  // whose headers reach past the end of the input cannot decode (its packet
  // finds no bits), so no record after it is ever needed.
  bool scan(Record& record) {
    if (scanned_last) return false;
    read_record_at(record, input, next_start);
    next_start = next_record_start(record);
    scanned_last = record.record_start + RECORD_HEADER_SIZE + PACKET_HEADER_SIZE > input.size;
    return true;
  }

  std::uint64_t job_bytes(const Record& record) const {
    const PacketShape shape = packet_shape(info, packet_sample_count(record.packet));
    // Refused before any buffer is made.
    if (shape.coefficients > MAX_PACKET_COEFFICIENTS) return 1;
    return shape.entries + 8 * shape.max_pairs + 6 * shape.coefficients +
           2 * std::uint64_t{packet_sample_count(record.packet)} * info.channel_count;
  }

  bool starts_fresh(const Record& record) const { return packet_fresh_model(record.packet); }

  bool entropy(Worker&, Model& model, Job& job) {
    job.event = {};
    job.result = 1;
    job.samples_out_of_memory = false;
    const std::uint64_t needed = record_samples(job.record);
    if (needed > job.samples.size() && needed <= MAX_PACKET_COEFFICIENTS &&
        !allocate_zeroed(job.samples, needed)) {
      job.samples_out_of_memory = true;
      return false;
    }
    if (!model.set_up) {
      if (bit_stream_init(model.stream, READ_BUFFER_SIZE) != 0) {
        job.event = {EventKind::OUT_OF_MEMORY_ENTROPY_MODEL, 0};
        return false;
      }
      model.set_up = true;
    }
    const std::uint64_t bits_start = job.record.payload_start + PACKET_HEADER_SIZE;
    bit_stream_attach_descriptor(model.stream, input.descriptor, bits_start);
    job.result = read_packet_record(job.packet, info, model.stream, job.record.packet, job.event);
    return job.result == 0;
  }

  bool synthesis(Worker& worker, Job& job) {
    if (!worker.set_up) {
      worker.state.info = info;
      worker.state.kernel_level = kernel_level;
      if (decoder_setup(worker.state) != 0) {
        job.result = 1;
        job.event = worker.state.event;
        return false;
      }
      worker.set_up = true;
    }
    worker.state.event = {};
    job.result = synthesize_packet(worker.state, job.packet, job.samples.data());
    job.event = worker.state.event;
    return job.result == 0;
  }

  std::uint64_t record_samples(const Record& record) const {
    return std::uint64_t{packet_sample_count(record.packet)} * info.channel_count;
  }

  bool retire(Job& job) {
    const std::uint64_t offset = job.record.record_start;
    begin_record(loop, offset);
    const bool go_on =
        job.samples_out_of_memory
            ? finish_record(loop, offset, TAMRAK_OUT_OF_MEMORY, TAMRAK_EVENT_OUT_OF_MEMORY_SAMPLES,
                            record_samples(job.record), nullptr, 0)
            : finish_record(loop, offset, public_result(job.result, job.event),
                            public_event(job.event), job.event.value, job.samples.data(),
                            packet_sample_count(job.record.packet));
    // A slot keeps its buffers for the next packet only up to its share of
    // the budget, so that idle slots never hold more than the budget.
    if (held_bytes(job) > retained_bytes_per_job) release_buffers(job);
    return go_on;
  }
};

}  // namespace

bool convert_records_parallel(RecordLoop& loop, int descriptor, std::uint64_t size, int kernels,
                              unsigned threads) {
  const PositionedInput input{descriptor, size};
  std::uint8_t info_bytes[SOUND_INFO_SIZE] = {};
  (void)read_at(input, SOUND_INFO_OFFSET, info_bytes, SOUND_INFO_SIZE);
  const SoundInfo info = sound_info_from_bytes(info_bytes);
  const KernelLevel level = kernels == TAMRAK_KERNELS_PLAIN ? KernelLevel::PLAIN : best_kernel_level();
  PipelineLimits limits;
  limits.workers = threads;
  // Enough packets ahead for every worker to have one while the oldest is
  // written, and some to spare for chains of packets that continue a model.
  limits.window = 2 * threads + 2;
  limits.byte_budget = PARALLEL_BYTE_BUDGET;
  RecordStages stages{loop, input, info, level, PARALLEL_BYTE_BUDGET / limits.window};
  switch (run_ordered_pipeline(stages, limits)) {
    case PipelineRun::NO_THREAD:
      return false;
    case PipelineRun::OUT_OF_MEMORY:
      std::fputs("tamrak: error: out of memory for the decoding threads\n", loop.errors);
      loop.end = ConvertEnd::OUT_OF_MEMORY;
      return true;
    case PipelineRun::FINISHED:
      break;
  }
  return true;
}

}  // namespace tamrak
