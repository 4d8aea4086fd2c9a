#include "driver/parallel_records.h"

#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bitstream/bit_stream.h"
#include "decoder/block_schedule.h"
#include "decoder/decoder_state.h"
#include "decoder/packet_record.h"
#include "api/ordered_pipeline.h"
#include "support/allocate.h"

namespace tamrak {
namespace {

constexpr std::uint32_t READ_BUFFER_SIZE = 32768;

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
    const std::uint64_t needed = record_samples(loop, job.record);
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
    if (input.descriptor >= 0) {
      bit_stream_attach_descriptor(model.stream, input.descriptor, bits_start);
    } else {
      bit_stream_attach_memory(model.stream, input.memory, bits_start);
    }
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

  bool retire(Job& job) {
    begin_record(loop, job.record);
    if (job.samples_out_of_memory) {
      sample_buffer_failed(loop, record_samples(loop, job.record));
      return false;
    }
    const bool go_on = finish_record(loop, job.record, job.result, job.event, job.samples);
    // A slot keeps its buffers for the next packet only up to its share of
    // the budget, so that idle slots never hold more than the budget.
    if (held_bytes(job) > retained_bytes_per_job) release_buffers(job);
    return go_on;
  }
};

}  // namespace

unsigned convert_thread_count(unsigned requested) {
  unsigned threads = requested;
  if (threads == 0) {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) threads = static_cast<unsigned>(CPU_COUNT(&cores));
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  }
  return std::min(threads, MAX_CONVERT_THREADS);
}

bool parallel_decodes(const SoundInfo& info) {
  const bool lapped = info.transform_code == TRANSFORM_LAPPED ||
                      (info.transform_code == TRANSFORM_LAPPED_0X105 && info.channel_count == 1);
  return lapped && info.coder_code != CODER_NEMESIS;
}

bool convert_records_parallel(RecordLoop& loop, const PositionedInput& input,
                              const DecoderState& serial_state, unsigned threads) {
  PipelineLimits limits;
  limits.workers = threads;
  // Enough packets ahead for every worker to have one while the oldest is
  // written, and some to spare for chains of packets that continue a model.
  limits.window = 2 * threads + 2;
  limits.byte_budget = PARALLEL_BYTE_BUDGET;
  RecordStages stages{loop, input, serial_state.info, serial_state.kernel_level,
                      PARALLEL_BYTE_BUDGET / limits.window};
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
