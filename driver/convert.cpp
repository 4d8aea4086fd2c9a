#include "driver/convert.h"

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "bitstream/bit_stream.h"
#include "decoder/decoder_state.h"
#include "decoder/packet.h"
#include "format/file_records.h"
#include "support/allocate.h"

namespace tamrak {
namespace {

constexpr std::uint32_t READ_BUFFER_SIZE = 32768;

std::uint64_t file_position(std::FILE* file) {
  const off_t at = ftello(file);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

// One record's two headers, as the loop reads them. A short read leaves the
// bytes it did not reach as they were: the previous record's values, or the
// zeros the headers start with, never bytes that no read filled.
struct RecordReader {
  RecordHeader record;
  PacketHeader packet;
  std::uint64_t record_start = 0;
  std::uint64_t payload_start = 0;
};

void read_record(RecordReader& reader, std::FILE* input) {
  std::uint8_t bytes[RECORD_HEADER_SIZE];
  reader.record_start = file_position(input);
  std::size_t got = std::fread(bytes, 1, RECORD_HEADER_SIZE, input);
  std::memcpy(reader.record.bytes.data(), bytes, got);
  reader.payload_start = file_position(input);
  got = std::fread(bytes, 1, PACKET_HEADER_SIZE, input);
  std::memcpy(reader.packet.bytes.data(), bytes, got);
}

void print_progress(std::FILE* console, std::uint64_t position, std::uint64_t input_size) {
  const std::uint64_t percent = input_size == 0 ? 0 : position * 100 / input_size;
  std::fprintf(console, "\r converting: %" PRIu64 "%%", percent);
  std::fflush(console);
}

// The texts of the decoder's conditions: the format's own message on the
// console, the converter's memory problems on the error stream.
void print_event(const DecodeEvent& event, std::FILE* console, std::FILE* errors) {
  switch (event.kind) {
    case EventKind::REFUSED_NEMESIS:
      std::fputs("NEMESIS compression... nope.\n", console);
      break;
    case EventKind::PACKET_TOO_LARGE:
      std::fprintf(errors,
                   "tamrak: error: a packet of %" PRIu64
                   " samples per channel is larger than this converter accepts; "
                   "conversion stopped there\n",
                   event.value);
      break;
    case EventKind::OUT_OF_MEMORY_DECODER_BUFFERS:
      std::fputs("tamrak: error: out of memory for the decoder buffers\n", errors);
      break;
    case EventKind::OUT_OF_MEMORY_ROTATION_TABLE:
      std::fputs("tamrak: error: out of memory for the rotation table\n", errors);
      break;
    case EventKind::OUT_OF_MEMORY_PACKET_BUFFERS:
      std::fprintf(errors,
                   "tamrak: error: out of memory for a packet of %" PRIu64
                   " samples per channel\n",
                   event.value);
      break;
    case EventKind::OUT_OF_MEMORY_ENTROPY_MODEL:
      std::fputs("tamrak: out of memory for the entropy model\n", errors);
      break;
    case EventKind::NONE:
    case EventKind::STREAM_REFUSED:
    case EventKind::REFUSED_LOSSLESS:
    case EventKind::REFUSED_STEREO_0X105:
      break;
  }
}

// The output side of a run: the samples written behind the header's room,
// and the first failure of any output operation.
struct WavOutput {
  std::FILE* file;
  std::uint64_t data_bytes = 0;
  std::uint64_t clipped = 0;
  int write_error = 0;  // errno of the first failed operation, 0 while all went well

  bool check(bool ok) {
    if (!ok && write_error == 0) write_error = errno != 0 ? errno : EIO;
    return ok;
  }
};

std::uint64_t count_clipped(const std::int16_t* samples, std::size_t count) {
  std::uint64_t clipped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    clipped += (samples[i] == -32768) | (samples[i] == 32767);
  }
  return clipped;
}

// Samples leave in little-endian order whatever the host's.
void write_samples(WavOutput& out, std::vector<std::int16_t>& samples, std::size_t count) {
  if (count == 0) return;  // the buffer may not exist yet
  out.clipped += count_clipped(samples.data(), count);
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto v = static_cast<std::uint16_t>(samples[i]);
      samples[i] = static_cast<std::int16_t>((v >> 8) | (v << 8));
    }
  }
  const std::size_t written = std::fwrite(samples.data(), sizeof(std::int16_t), count, out.file);
  out.data_bytes += written * sizeof(std::int16_t);
  out.check(written == count);
}

// The header goes out even after a failed sample write, so that what did
// reach the file is described where the device still allows it.
void write_header(WavOutput& out, WavHeader header) {
  header.data_size = static_cast<std::uint32_t>(out.data_bytes);
  const auto bytes = wav_header_bytes(header);
  out.check(std::fflush(out.file) == 0);
  out.check(std::fseek(out.file, 0, SEEK_SET) == 0 &&
            std::fwrite(bytes.data(), 1, bytes.size(), out.file) == bytes.size() &&
            std::fflush(out.file) == 0);
}

// The decoder's side of a run: one synthesis context, one packet record and
// the bit reader with the stream's entropy model.
struct Decoding {
  DecoderState state;
  PacketRecord record;
  BitStream stream;
};

// Why a failed packet ended the loop, from its result, the decoder's event
// and where the record lies in the input.
ConvertEnd failed_record_end(int result, const DecodeEvent& event, const RecordReader& reader,
                             std::uint64_t input_size) {
  if (result < 0) return ConvertEnd::REFUSED;
  if (is_out_of_memory(event.kind)) return ConvertEnd::OUT_OF_MEMORY;
  if (event.kind == EventKind::PACKET_TOO_LARGE) return ConvertEnd::PACKET_TOO_LARGE;
  const std::uint64_t headers_end = reader.record_start + RECORD_HEADER_SIZE + PACKET_HEADER_SIZE;
  return headers_end > input_size ? ConvertEnd::END_OF_DATA : ConvertEnd::DAMAGED;
}

// One iteration per record from offset 188 until a packet fails to decode:
// progress line, decode, append, then on to the next record.
ConvertEnd convert_records(Decoding& d, std::FILE* input, std::uint64_t input_size,
                           WavOutput& out, const ConvertOptions& options, std::FILE* console,
                           std::FILE* errors, ConvertReport& report) {
  std::vector<std::int16_t> samples;
  RecordReader reader;
  for (;;) {
    read_record(reader, input);
    report.stop_record_index = report.records_decoded;
    report.stop_record_offset = reader.record_start;
    print_progress(console, reader.payload_start, input_size);
    // The decoder refuses any packet beyond MAX_PACKET_COEFFICIENTS before
    // writing a sample, so the buffer only has to grow for packets within it.
    const std::uint64_t needed =
        std::uint64_t{packet_sample_count(reader.packet)} * d.state.info.channel_count;
    if (needed > samples.size() && needed <= MAX_PACKET_COEFFICIENTS &&
        !allocate_zeroed(samples, needed)) {
      std::fprintf(errors, "tamrak: error: out of memory for a packet of %" PRIu64 " samples\n",
                   needed);
      return ConvertEnd::OUT_OF_MEMORY;
    }
    const int result = decode_packet(d.state, d.record, d.stream, reader.packet, samples.data());
    if (result != 0) {
      print_event(d.state.event, console, errors);
      report.event = d.state.event.kind;
      return failed_record_end(result, d.state.event, reader, input_size);
    }
    if (out.data_bytes + needed * sizeof(std::int16_t) > options.max_data_bytes) {
      return ConvertEnd::SIZE_LIMIT;
    }
    write_samples(out, samples, needed);
    if (out.write_error != 0) return ConvertEnd::WRITE_FAILED;
    ++report.records_decoded;
    // 64-bit: a length near 2^32 must not wrap back onto an earlier record.
    const std::uint64_t next = reader.payload_start + record_payload_length(reader.record);
    std::fseek(input, static_cast<off_t>(next), SEEK_SET);
  }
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
    end = convert_records(d, input, input_size, out, options, console, errors, report);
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
