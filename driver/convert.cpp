#include "driver/convert.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstring>
#include <vector>

#include "bitstream/bit_stream.h"
#include "decoder/decoder_state.h"
#include "decoder/packet.h"
#include "driver/parallel_records.h"
#include "driver/record_steps.h"
#include "format/file_records.h"
#include "support/allocate.h"

namespace tamrak {
namespace {

constexpr std::uint32_t READ_BUFFER_SIZE = 32768;

std::uint64_t file_position(std::FILE* file) {
  const off_t at = ftello(file);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

// The decoder's side of a run: one synthesis context, one packet record and
// the bit reader with the stream's entropy model.
struct Decoding {
  DecoderState state;
  PacketRecord record;
  BitStream stream;
};

// One iteration per record from offset 188 until a packet fails to decode:
// progress line, decode, append, then on to the next record.
void convert_records(RecordLoop& loop, Decoding& d, std::FILE* input) {
  std::vector<std::int16_t> samples;
  RecordReader reader;
  for (;;) {
    read_record(reader, input);
    begin_record(loop, reader);
    // The decoder refuses any packet beyond MAX_PACKET_COEFFICIENTS before
    // writing a sample, so the buffer only has to grow for packets within it.
    const std::uint64_t needed = record_samples(loop, reader);
    if (needed > samples.size() && needed <= MAX_PACKET_COEFFICIENTS &&
        !allocate_zeroed(samples, needed)) {
      sample_buffer_failed(loop, needed);
      return;
    }
    const int result = decode_packet(d.state, d.record, d.stream, reader.packet, samples.data());
    if (!finish_record(loop, reader, result, d.state.event, samples)) return;
    std::fseek(input, static_cast<off_t>(next_record_start(reader)), SEEK_SET);
  }
}

// The input as the parallel loop reads it, when it is a regular file: pipes
// and other streams without positions take the serial loop.
bool positioned_input(std::FILE* input, PositionedInput& positioned) {
  const int descriptor = fileno(input);
  struct stat status;
  if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  positioned.descriptor = descriptor;
  positioned.size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

}  // namespace
int convert_stream(std::FILE* input, std::FILE* output, std::FILE* console, std::FILE* errors,
                   const ConvertOptions& options, ConvertReport* report_out) {
  ConvertReport report;
  report.stop_record_offset = FIRST_RECORD_OFFSET;
  Decoding d;
  d.state.kernel_level =
      kernel_level_supported(options.kernels) ? options.kernels : best_kernel_level();
  bool out_of_memory = false;
  if (bit_stream_init(d.stream, READ_BUFFER_SIZE) != 0) {
    std::fprintf(errors, "tamrak: error: out of memory for the read buffer\n");
    out_of_memory = true;
  }
  bit_stream_attach(d.stream, input);

  std::fseek(input, 0, SEEK_END);
  const std::uint64_t input_size = file_position(input);

  std::uint8_t info_bytes[SOUND_INFO_SIZE] = {};
  std::fseek(input, SOUND_INFO_OFFSET, SEEK_SET);
  (void)std::fread(info_bytes, 1, SOUND_INFO_SIZE, input);
  d.state.info = sound_info_from_bytes(info_bytes);
  report.sample_rate = d.state.info.sample_rate;
  report.channel_count = d.state.info.channel_count;
  std::fseek(input, FIRST_RECORD_OFFSET, SEEK_SET);

  ConvertEnd end = ConvertEnd::OUT_OF_MEMORY;
  int setup = 1;
  if (!out_of_memory) {
    setup = decoder_setup(d.state);
    print_event(d.state.event, console, errors);
    report.event = d.state.event.kind;
    end = is_out_of_memory(d.state.event.kind) ? ConvertEnd::OUT_OF_MEMORY
                                                : ConvertEnd::NOT_LAPPED_STREAM;
  }
  WavOutput out{output};
  out.check(std::fseek(output, WAV_HEADER_SIZE, SEEK_SET) == 0);
  const WavHeader header = wav_header_for(d.state.info.channel_count, d.state.info.sample_rate);

  if (setup == 0 && out.write_error == 0) {
    RecordLoop loop{out, options, console, errors, report, input_size, d.state.info.channel_count};
    const unsigned threads = convert_thread_count(options.threads);
    PositionedInput positioned;
    const bool parallel = threads > 1 && parallel_decodes(d.state.info) &&
                          positioned_input(input, positioned) && positioned.size == input_size;
    if (!parallel || !convert_records_parallel(loop, positioned, d.state, threads)) {
      convert_records(loop, d, input);
    }
    end = loop.end;
  } else if (setup == 0) {
    end = ConvertEnd::WRITE_FAILED;
  }
  write_header(out, header);

  if (end == ConvertEnd::SIZE_LIMIT) {
    std::fprintf(errors,
                 "tamrak: %s: error: the output reached the largest size a WAV file can hold; "
                 "the rest of the input was not converted\n",
                 options.output_name);
  }
  if (out.write_error != 0) {
    std::fprintf(errors, "tamrak: %s: error: writing failed: %s\n", options.output_name,
                 std::strerror(out.write_error));
    if (end != ConvertEnd::SIZE_LIMIT && end != ConvertEnd::OUT_OF_MEMORY) {
      end = ConvertEnd::WRITE_FAILED;
    }
  }
  const bool complete = end != ConvertEnd::SIZE_LIMIT && end != ConvertEnd::OUT_OF_MEMORY &&
                        out.write_error == 0;
  report.end = end;
  report.exit_code = complete ? 0 : 1;
  const std::uint64_t frame_bytes = std::uint64_t{d.state.info.channel_count} * 2;
  report.samples_per_channel = frame_bytes == 0 ? 0 : out.data_bytes / frame_bytes;
  report.clipped_samples = out.clipped;
  if (report_out != nullptr) *report_out = report;
  return report.exit_code;
}

}  // namespace tamrak
