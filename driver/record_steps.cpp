#include "driver/record_steps.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "decoder/packet_record.h"

namespace tamrak {
namespace {

std::uint64_t file_position(std::FILE* file) {
  const off_t at = ftello(file);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

std::uint64_t count_clipped(const std::int16_t* samples, std::size_t count) {
  std::uint64_t clipped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    clipped += (samples[i] == -32768) | (samples[i] == 32767);
  }
  return clipped;
}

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

}  // namespace

void read_record(RecordReader& reader, std::FILE* input) {
  std::uint8_t bytes[RECORD_HEADER_SIZE];
  reader.record_start = file_position(input);
  std::size_t got = std::fread(bytes, 1, RECORD_HEADER_SIZE, input);
  std::memcpy(reader.record.bytes.data(), bytes, got);
  reader.payload_start = file_position(input);
  got = std::fread(bytes, 1, PACKET_HEADER_SIZE, input);
  std::memcpy(reader.packet.bytes.data(), bytes, got);
}

std::size_t read_at(const PositionedInput& input, std::uint64_t position, std::uint8_t* destination,
                    std::size_t count) {
  if (input.descriptor < 0) {
    const std::uint64_t size = input.memory.size();
    if (position >= size) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - position));
    std::memcpy(destination, input.memory.data() + position, n);
    return n;
  }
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

std::uint64_t next_record_start(const RecordReader& reader) {
  return reader.payload_start + record_payload_length(reader.record);
}

void print_progress(std::FILE* console, std::uint64_t position, std::uint64_t input_size) {
  const std::uint64_t percent = input_size == 0 ? 0 : position * 100 / input_size;
  std::fprintf(console, "\r converting: %" PRIu64 "%%", percent);
  std::fflush(console);
}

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

bool WavOutput::check(bool ok) {
  if (!ok && write_error == 0) write_error = errno != 0 ? errno : EIO;
  return ok;
}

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

void write_header(WavOutput& out, WavHeader header) {
  header.data_size = static_cast<std::uint32_t>(out.data_bytes);
  const auto bytes = wav_header_bytes(header);
  out.check(std::fflush(out.file) == 0);
  out.check(std::fseek(out.file, 0, SEEK_SET) == 0 &&
            std::fwrite(bytes.data(), 1, bytes.size(), out.file) == bytes.size() &&
            std::fflush(out.file) == 0);
}

void begin_record(RecordLoop& loop, const RecordReader& reader) {
  loop.report.stop_record_index = loop.report.records_decoded;
  loop.report.stop_record_offset = reader.record_start;
  print_progress(loop.console, reader.payload_start, loop.input_size);
}

std::uint64_t record_samples(const RecordLoop& loop, const RecordReader& reader) {
  return std::uint64_t{packet_sample_count(reader.packet)} * loop.channel_count;
}

void sample_buffer_failed(RecordLoop& loop, std::uint64_t needed) {
  std::fprintf(loop.errors, "tamrak: error: out of memory for a packet of %" PRIu64 " samples\n",
               needed);
  loop.end = ConvertEnd::OUT_OF_MEMORY;
}

bool finish_record(RecordLoop& loop, const RecordReader& reader, int result,
                   const DecodeEvent& event, std::vector<std::int16_t>& samples) {
  if (result != 0) {
    print_event(event, loop.console, loop.errors);
    loop.report.event = event.kind;
    loop.end = failed_record_end(result, event, reader, loop.input_size);
    return false;
  }
  const std::uint64_t needed = record_samples(loop, reader);
  if (loop.out.data_bytes + needed * sizeof(std::int16_t) > loop.options.max_data_bytes) {
    loop.end = ConvertEnd::SIZE_LIMIT;
    return false;
  }
  write_samples(loop.out, samples, needed);
  if (loop.out.write_error != 0) {
    loop.end = ConvertEnd::WRITE_FAILED;
    return false;
  }
  ++loop.report.records_decoded;
  return true;
}

}  // namespace tamrak
