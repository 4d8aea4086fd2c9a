#include "api/decode_ahead.h"

#include <sched.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <thread>

#include "api/public_common.h"
#include "decoder/block_schedule.h"

namespace tamrak {
namespace {


// Packet data the jobs in flight may hold at once. A packet larger than this
// is decoded alone.
constexpr std::uint64_t BYTE_BUDGET = std::uint64_t{48} << 20;
// Jobs in flight per worker at most: a packet is a few milliseconds of one
// worker's time, and a worker that the system holds off for several of them
// must leave the others packets to decode meanwhile.
constexpr std::uint32_t WINDOW_PER_THREAD = 6;

// A synthesis context of the stream, set up on its thread's first packet,
// with the record its entropy stages read into: a packet that starts a fresh
// model and is synthesized on the same worker leaves its record there, warm
// for the worker's next packet (it can be read again from the input).
struct AheadWorker {
  DecoderState state;
  bool set_up = false;
  PacketRecord packet;
};

// The bit reader with the entropy model it carries along a chain of packets.
struct AheadModel {
  BitStream bits;
  bool set_up = false;
};

// Room for a packet's samples, taken on the entropy stage so that a packet
// whose samples find no memory fails before it is read, as it does when
// decoded serially; the pages are first touched by the synthesis stage.
template <class Sample>
bool reserve_samples(std::vector<Sample>& buffer, std::uint64_t values) {
  if (values <= buffer.capacity() || values > MAX_PACKET_COEFFICIENTS) return true;
  std::vector<Sample>().swap(buffer);
  try {
    buffer.reserve(static_cast<std::size_t>(values));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// The reserved room as samples (no allocation: the capacity suffices).
template <class Sample>
Sample* samples_for(std::vector<Sample>& buffer, std::uint64_t values) {
  if (buffer.size() < values) buffer.resize(static_cast<std::size_t>(values));
  return buffer.data();
}

std::uint64_t record_bytes(const PacketShape& shape) {
  return shape.entries + 8 * shape.max_pairs + 6 * shape.coefficients;
}

std::uint64_t record_capacity(const PacketRecord& p) {
  return p.degree_codes.capacity() + 4 * p.weight_codes.capacity() + 4 * p.scale_codes.capacity() +
         4 * p.coefficients.capacity() + p.symbol_bytes.capacity();
}

std::uint64_t held_bytes(const AheadJob& job) {
  const PacketRecord& p = job.packet;
  return record_capacity(p) + 2 * job.pcm.capacity() + 4 * job.unit.capacity();
}

struct AheadStages {
  using Record = RecordCursor;
  using Job = AheadJob;
  using Worker = AheadWorker;
  using Model = AheadModel;

  Input& input;
  const SoundInfo& info;
  const KernelTable& kernels;
  std::atomic<SampleKind> kind;
  RecordCursor next;  // the record the scan reads next
  bool scanned_last = false;
  std::uint64_t worker_record_bytes = 0;  // a worker keeps a record up to this size

  // The records in file order, as the serial decoding meets them. The first
  // whose headers reach past the end of the input cannot decode (its packet
  // finds no bits), so no record after it is ever needed; nor after one
  // whose headers could not be read.
  bool scan(Record& record) {
    if (scanned_last) return false;
    read_cursor_headers(input, next);
    record = next;
    advance_cursor(next);
    scanned_last = record.read_failed ||
                   record.offset + RECORD_HEADER_SIZE + PACKET_HEADER_SIZE > input.size;
    return true;
  }

  std::uint64_t job_bytes(const Record& record) const {
    const std::uint32_t frames = packet_sample_count(record.packet);
    const PacketShape shape = packet_shape(info, frames);
    // Refused before any buffer is made.
    if (shape.coefficients > MAX_PACKET_COEFFICIENTS) return 1;
    const std::uint64_t sample_bytes = kind.load() == SampleKind::F32 ? 4 : 2;
    return record_bytes(shape) + sample_bytes * std::uint64_t{frames} * info.channel_count;
  }

  // A job whose record stayed with its worker holds only its samples.
  std::uint64_t kept_bytes(const Job& job) const {
    const std::uint32_t frames = packet_sample_count(job.record.packet);
    const std::uint64_t sample_bytes = job.kind == SampleKind::F32 ? 4 : 2;
    const std::uint64_t samples = sample_bytes * std::uint64_t{frames} * info.channel_count;
    return job.packet_kept ? samples + record_bytes(packet_shape(info, frames)) : samples;
  }

  // The job takes the worker's record; the worker keeps the job's old
  // buffers only up to its share.
  void hand_over(Worker& worker, Job& job) {
    std::swap(worker.packet, job.packet);
    job.packet_kept = true;
    if (record_capacity(worker.packet) > worker_record_bytes) worker.packet = PacketRecord{};
  }

  bool starts_fresh(const Record& record) const { return packet_fresh_model(record.packet); }

  bool entropy(Worker& worker, Model& model, Job& job) {
    job.packet_kept = false;
    job.event = {};
    job.result = 1;
    job.read_failed = job.record.read_failed;
    job.samples_out_of_memory = false;
    if (job.read_failed) return false;
    job.kind = kind.load();
    const std::uint64_t values = std::uint64_t{packet_sample_count(job.record.packet)} * info.channel_count;
    if (!(job.kind == SampleKind::F32 ? reserve_samples(job.unit, values)
                                      : reserve_samples(job.pcm, values))) {
      job.samples_out_of_memory = true;
      return false;
    }
    if (!model.set_up) {
      if (bit_stream_init(model.bits, READ_BUFFER_SIZE) != 0) {
        job.event = {EventKind::OUT_OF_MEMORY_ENTROPY_MODEL, 0};
        return false;
      }
      model.set_up = true;
    }
    attach_input(model.bits, input, job.record.bits_start);
    job.result = read_packet_record(worker.packet, info, model.bits, job.record.packet, job.event);
    job.read_failed = model.bits.source.read_failed;
    return job.result == 0;
  }

  bool synthesis(Worker& worker, Job& job) {
    if (!worker.set_up) {
      worker.state.info = info;
      worker.state.kernels = &kernels;
      if (decoder_setup(worker.state) != 0) {
        job.result = 1;
        job.event = worker.state.event;
        return false;
      }
      worker.set_up = true;
    }
    worker.state.event = {};
    PacketRecord& packet = job.packet_kept ? job.packet : worker.packet;
    const std::uint64_t values = std::uint64_t{packet.sample_count} * info.channel_count;
    if (job.kind == SampleKind::F32) {
      job.result = synthesize_packet_float(worker.state, packet, samples_for(job.unit, values));
    } else {
      std::int16_t* pcm = samples_for(job.pcm, values);
      job.result = synthesize_packet(worker.state, packet, pcm);
      // Counted here, on the worker, while the samples are in its cache.
      job.clipped =
          job.result == 0 ? kernels.count_clipped(pcm, static_cast<std::size_t>(values)) : 0;
    }
    job.event = worker.state.event;
    if (!job.packet_kept) {
      if (!packet_fresh_model(job.record.packet)) {
        // Its record cannot be read again without the model: the job keeps it.
        hand_over(worker, job);
      } else if (record_capacity(worker.packet) > worker_record_bytes) {
        worker.packet = PacketRecord{};
      }
    }
    return job.result == 0;
  }
};

}  // namespace

struct DecodeAhead {
  AheadStages stages;
  std::uint64_t byte_budget = 0;
  std::uint64_t retained_bytes = 0;  // the buffers the given-back jobs kept
  AheadJob* held = nullptr;
  std::unique_ptr<OrderedPipeline<AheadStages>> pipeline;
};

void DecodeAheadDeleter::operator()(DecodeAhead* ahead) const {
  // The pipeline stops (no pool thread works on it any more) before the
  // stages go.
  if (ahead != nullptr) ahead->pipeline.reset();
  delete ahead;
}

std::uint32_t thread_count(std::uint32_t requested) {
  std::uint32_t threads = requested;
  if (threads == 0) {
#if defined(__linux__)
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
      threads = static_cast<std::uint32_t>(CPU_COUNT(&cores));
    }
#endif
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // The calling thread works beside the workers (it writes the packets in
    // order and decodes the next one itself when no worker has started it):
    // one worker fewer than the cores, where two or more are left.
    if (threads >= 3) threads -= 1;
  }
  return std::min(threads, MAX_THREADS);
}

DecodeAheadHandle start_decode_ahead(TamrakStream& stream, std::uint32_t threads) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  // A WebAssembly build without threads: the stream decodes on the caller's.
  (void)stream;
  (void)threads;
  return nullptr;
#endif
  // The stream's own pool lives as long as the stream: decoding ahead again
  // after a seek starts no thread.
  if (!stream.pool) stream.pool = make_thread_pool(threads);
  PipelineLimits limits;
  limits.workers = pool_size(*stream.pool);
  if (limits.workers == 0) return nullptr;
  limits.pool = stream.pool;
  // As many packets ahead as the byte budget allows, up to the window; the
  // packets that start a fresh model hold only their samples once decoded.
  limits.window = WINDOW_PER_THREAD * limits.workers + WINDOW_PER_THREAD;
  limits.byte_budget = BYTE_BUDGET;
  // The calling thread writes every packet out: workers beyond those that
  // keep it busy would only wait for it (and, on a loaded machine, take its
  // core), so the pool's threads are a bound, and the pipeline keeps those
  // that its measured times call for.
  limits.paced = true;
  DecodeAheadHandle ahead(new DecodeAhead{
      AheadStages{stream.input, stream.state.info, *stream.state.kernels, {stream.last_kind},
                  stream.cursor, false, BYTE_BUDGET / (2 * (limits.workers + 1))},
      limits.byte_budget, 0, nullptr, nullptr});
  ahead->pipeline = std::make_unique<OrderedPipeline<AheadStages>>(ahead->stages, limits);
  auto first = std::make_unique<AheadModel>();
  if (!ahead->pipeline->start()) return nullptr;
  first->bits = std::move(stream.bits);
  first->set_up = true;
  ahead->pipeline->give_first_model(std::move(first));
  return ahead;
}

void set_ahead_kind(DecodeAhead& ahead, SampleKind kind) { ahead.stages.kind.store(kind); }

PipelineStep next_ahead(DecodeAhead& ahead, AheadJob*& job) {
  // A job given back keeps its buffers, warm for a later packet, while all
  // that the given-back jobs keep stays within the budget.
  if (AheadJob* held = ahead.held; held != nullptr) {
    ahead.retained_bytes -= held->retained_bytes;
    held->retained_bytes = held_bytes(*held);
    if (ahead.retained_bytes + held->retained_bytes > ahead.byte_budget) {
      held->packet = PacketRecord{};
      std::vector<std::int16_t>().swap(held->pcm);
      std::vector<float>().swap(held->unit);
      held->retained_bytes = 0;
    }
    ahead.retained_bytes += held->retained_bytes;
  }
  bool failed = false;
  const PipelineStep step = ahead.pipeline->next(job, failed);
  ahead.held = step == PipelineStep::JOB ? job : nullptr;
  return step;
}

}  // namespace tamrak
