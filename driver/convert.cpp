#include "driver/convert.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "driver/open_stream.h"
#include "driver/record_steps.h"

namespace tamrak {
namespace {

// Samples per channel a stream's records must claim on average for its
// packets to be decoded ahead on other threads.
constexpr std::uint64_t MIN_THREADED_PACKET_FRAMES = 256;

// One iteration per record from offset 188 until a packet does not decode:
// decode, progress line, append, then on to the next record.
void convert_records(RecordLoop& loop, TamrakStream* stream) {
  for (;;) {
    TamrakPacket packet{};
    const int result = tamrak_decode_packet(stream, &packet);
    // Counted by the library as it made the samples.
    std::uint64_t clipped = 0;
    tamrak_clipped_samples(stream, &clipped);
    begin_record(loop, packet.record.offset);
    if (!finish_record(loop, packet.record.offset, result, packet.event, packet.samples,
                       packet.frames, clipped)) {
      return;
    }
  }
}

}  // namespace

int convert_stream(std::FILE* input, std::FILE* output, std::FILE* console, std::FILE* errors,
                   const ConvertOptions& options, ConvertReport* report_out) {
  ConvertReport report;
  OpenStream opened;
  TamrakInfo info{};
  const int open_result = tamrak_open_file(&opened.stream, input);
  if (open_result == TAMRAK_OK) tamrak_info(opened.stream, &info);
  report.stop_record_offset = opened.stream != nullptr ? tamrak_first_record(opened.stream) : 188;
  report.sample_rate = info.sample_rate;
  report.channel_count = info.channel_count;

  ConvertEnd end = ConvertEnd::NOT_LAPPED_STREAM;
  report.result = info.decodable;
  if (open_result != TAMRAK_OK) {
    std::fprintf(errors, "tamrak: error: the input could not be read: %s\n",
                 tamrak_strerror(open_result));
    end = open_result == TAMRAK_OUT_OF_MEMORY ? ConvertEnd::OUT_OF_MEMORY : ConvertEnd::READ_FAILED;
    report.result = open_result;
  } else if (info.decodable == TAMRAK_OUT_OF_MEMORY) {
    report.event = info.event;
    end = ConvertEnd::OUT_OF_MEMORY;
  }
  const bool decodes = open_result == TAMRAK_OK && info.decodable != TAMRAK_NOT_LAPPED_STREAM &&
                       info.decodable != TAMRAK_OUT_OF_MEMORY;

  WavOutput out{output};
  out.check(std::fseek(output,
                       options.layout == WavLayout::RF64 ? RF64_HEADER_SIZE : WAV_HEADER_SIZE,
                       SEEK_SET) == 0);
  const WavHeader header = wav_header_for(info.channel_count, info.sample_rate);

  if (decodes) report.result = TAMRAK_OK;
  if (decodes && out.write_error == 0) {
    RecordLoop loop{out, options, console, errors, report, info.input_size, info.channel_count};
    // Both are valid settings before the first decode (0 threads: one per
    // core the process may run on); the output is the same whatever they are.
    tamrak_set_kernels(opened.stream, options.kernels);
    unsigned threads = std::min(options.threads, MAX_CONVERT_THREADS);
    TamrakThreadPool* pool = options.pool;
    // Records of a few samples each (a file padded with zeros, which read as
    // empty records) cost more handed between threads than decoded: such a
    // stream is decoded on the calling thread.
    TamrakStatus walked{};
    if ((threads != 1 || pool != nullptr) && tamrak_status(opened.stream, &walked) == TAMRAK_OK &&
        walked.records > 0 && walked.claimed_frames / walked.records < MIN_THREADED_PACKET_FRAMES) {
      threads = 1;
      pool = nullptr;
    }
    tamrak_set_threads(opened.stream, threads);
    tamrak_set_thread_pool(opened.stream, pool);
    convert_records(loop, opened.stream);
    end = loop.end;
  } else if (decodes) {
    end = ConvertEnd::WRITE_FAILED;
  }
  write_header(out, header, options.layout);

  if (end == ConvertEnd::SIZE_LIMIT) {
    std::fprintf(errors,
                 "tamrak: %s: error: the output reached the largest size a WAV file can hold; "
                 "the rest of the input was not converted\n",
                 options.output_name);
  }
  if (out.write_error != 0) {
    std::fprintf(errors, "tamrak: %s: error: writing failed: %s\n", options.output_name,
                 std::strerror(out.write_error));
    if (end != ConvertEnd::SIZE_LIMIT && end != ConvertEnd::OUT_OF_MEMORY &&
        end != ConvertEnd::READ_FAILED) {
      end = ConvertEnd::WRITE_FAILED;
    }
  }
  const bool complete = end != ConvertEnd::SIZE_LIMIT && end != ConvertEnd::OUT_OF_MEMORY &&
                        end != ConvertEnd::READ_FAILED && out.write_error == 0;
  report.end = end;
  report.exit_code = complete ? 0 : 1;
  const std::uint64_t frame_bytes = std::uint64_t{info.channel_count} * 2;
  report.samples_per_channel = frame_bytes == 0 ? 0 : out.data_bytes / frame_bytes;
  report.clipped_samples = out.clipped;
  report.info = info;
  if (open_result == TAMRAK_OK) {
    report.status_known = tamrak_status(opened.stream, &report.status) == TAMRAK_OK ||
                          report.status.problem == TAMRAK_PROBLEM_READ_FAILED;
  }
  if (report_out != nullptr) *report_out = report;
  return report.exit_code;
}

}  // namespace tamrak
