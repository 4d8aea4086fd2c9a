#include "driver/convert.h"

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "bitstream/bit_stream.h"
#include "decoder/decoder_state.h"
#include "decoder/packet.h"
#include "driver/file_records.h"
#include "support/allocate.h"
#include "transform/cosine_tables.h"

namespace tamrak {
namespace {

constexpr std::uint32_t READ_BUFFER_SIZE = 32768;

constexpr const char* USAGE_BANNER =
    "\n"
    "MIO to WAV converter -- built on Dec 25, 2010\n"
    "\n"
    "USAGE: Tamrak <mio_file> <output_wav>\n"
    "\n"
    " only lossy MIO audio files are supported right now. that was my decision.\n"
    "\n"
    " --- lossless, stereo 0x105 and NEMESIS-coded files are recognised and give an empty WAV.\n"
    "\n"
    " ::: also, this program is still experimental; use at your own risk.\n"
    " /// some assumptions were made regarding file structure;\n"
    " ... the sound block is read at offset 132 and the records from offset 188.\n";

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
  std::uint64_t payload_start = 0;
};

void read_record(RecordReader& reader, std::FILE* input) {
  std::uint8_t bytes[RECORD_HEADER_SIZE];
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

// The output side of a run: the samples written behind the header's room,
// and the first failure of any output operation.
struct WavOutput {
  std::FILE* file;
  std::uint64_t data_bytes = 0;
  int write_error = 0;  // errno of the first failed operation, 0 while all went well

  bool check(bool ok) {
    if (!ok && write_error == 0) write_error = errno != 0 ? errno : EIO;
    return ok;
  }
};

// Samples leave in little-endian order whatever the host's.
void write_samples(WavOutput& out, std::vector<std::int16_t>& samples, std::size_t count) {
  if (count == 0) return;  // the buffer may not exist yet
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

enum class LoopEnd { DECODE_ENDED, OUT_OF_MEMORY, WRITE_FAILED, SIZE_LIMIT };

// One iteration per record from offset 188 until a packet fails to decode:
// progress line, decode, append, then on to the next record.
LoopEnd convert_records(DecoderState& state, BitStream& stream, std::FILE* input,
                        std::uint64_t input_size, WavOutput& out, const ConvertOptions& options,
                        std::FILE* console) {
  std::vector<std::int16_t> samples;
  RecordReader reader;
  for (;;) {
    read_record(reader, input);
    print_progress(console, reader.payload_start, input_size);
    // The decoder refuses any packet beyond MAX_PACKET_COEFFICIENTS before
    // writing a sample, so the buffer only has to grow for packets within it.
    const std::uint64_t needed =
        std::uint64_t{packet_sample_count(reader.packet)} * state.info.channel_count;
    if (needed > samples.size() && needed <= MAX_PACKET_COEFFICIENTS &&
        !allocate_zeroed(samples, needed)) {
      std::fprintf(state.errors,
                   "tamrak: error: out of memory for a packet of %" PRIu64 " samples\n", needed);
      return LoopEnd::OUT_OF_MEMORY;
    }
    if (decode_packet(state, stream, reader.packet, samples.data()) != 0) {
      return state.out_of_memory ? LoopEnd::OUT_OF_MEMORY : LoopEnd::DECODE_ENDED;
    }
    if (out.data_bytes + needed * sizeof(std::int16_t) > options.max_data_bytes) {
      return LoopEnd::SIZE_LIMIT;
    }
    write_samples(out, samples, needed);
    if (out.write_error != 0) return LoopEnd::WRITE_FAILED;
    // 64-bit: a length near 2^32 must not wrap back onto an earlier record.
    const std::uint64_t next = reader.payload_start + record_payload_length(reader.record);
    std::fseek(input, static_cast<off_t>(next), SEEK_SET);
  }
}

}  // namespace

int convert_stream(std::FILE* input, std::FILE* output, std::FILE* console, std::FILE* errors,
                   const ConvertOptions& options) {
  DecoderState state;
  state.console = console;
  state.errors = errors;
  BitStream stream;
  if (bit_stream_init(stream, READ_BUFFER_SIZE) != 0) {
    std::fprintf(errors, "tamrak: error: out of memory for the read buffer\n");
    state.out_of_memory = true;
  }
  build_cosine_tables();
  bit_stream_attach(stream, input);

  std::fseek(input, 0, SEEK_END);
  const std::uint64_t input_size = file_position(input);

  std::uint8_t info_bytes[SOUND_INFO_SIZE] = {};
  std::fseek(input, SOUND_INFO_OFFSET, SEEK_SET);
  (void)std::fread(info_bytes, 1, SOUND_INFO_SIZE, input);
  state.info = sound_info_from_bytes(info_bytes);
  std::fseek(input, FIRST_RECORD_OFFSET, SEEK_SET);

  const int setup = state.out_of_memory ? 1 : decoder_setup(state);
  WavOutput out{output};
  out.check(std::fseek(output, WAV_HEADER_SIZE, SEEK_SET) == 0);
  const WavHeader header = wav_header_for(state.info.channel_count, state.info.sample_rate);

  LoopEnd end = LoopEnd::DECODE_ENDED;
  if (setup == 0 && out.write_error == 0) {
    end = convert_records(state, stream, input, input_size, out, options, console);
  }
  write_header(out, header);

  if (end == LoopEnd::SIZE_LIMIT) {
    std::fprintf(errors,
                 "tamrak: %s: error: the output reached the largest size a WAV file can hold; "
                 "the rest of the input was not converted\n",
                 options.output_name);
  }
  if (out.write_error != 0) {
    std::fprintf(errors, "tamrak: %s: error: writing failed: %s\n", options.output_name,
                 std::strerror(out.write_error));
  }
  const bool complete = end == LoopEnd::DECODE_ENDED && out.write_error == 0 && !state.out_of_memory;
  return complete ? 0 : 1;
}

int run_converter(int argc, char** argv, std::FILE* console, std::FILE* errors) {
  if (argc != 3) {
    std::fprintf(console, "%s\n", USAGE_BANNER);
    return 1;
  }
  std::FILE* input = std::fopen(argv[1], "rb");
  if (input == nullptr) {
    std::fprintf(console, "failed to open %s\n", argv[1]);
    return 1;
  }
  std::FILE* output = std::fopen(argv[2], "wb");
  if (output == nullptr) {
    std::fprintf(console, "failed to create %s\n", argv[2]);
    std::fclose(input);
    return 1;
  }
  ConvertOptions options;
  options.output_name = argv[2];
  int result = convert_stream(input, output, console, errors, options);
  if (std::fclose(output) != 0 && result == 0) {
    std::fprintf(errors, "tamrak: %s: error: writing failed: %s\n", argv[2], std::strerror(errno));
    result = 1;
  }
  std::fclose(input);
  return result;
}

}  // namespace tamrak
