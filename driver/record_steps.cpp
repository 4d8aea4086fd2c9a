/*
 * Carries out what surrounds a record's decoding: noting where the loop stands, then turning the
 * outcome into appended samples or a reason to stop. begin_record comes before finish_record for
 * the same record, since it sets the stop position that the report keeps if that record ends the
 * loop. Output failures gather in WavOutput, which finish_record consults after writing. Its byte
 * count serves both the size limit and the final header.
 */
#include "driver/record_steps.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace tamrak {
namespace {

// The record header and the packet header in front of a packet's bits.
constexpr std::uint64_t RECORD_HEADER_BYTES = 16;
constexpr std::uint64_t HEADER_BYTES = RECORD_HEADER_BYTES + 8;

// Why a failed record ended the loop.
ConvertEnd failed_record_end(int result) {
  // Any negative result counts as a refusal, so the switch sees only zero and positive codes.
  if (result < 0) return ConvertEnd::REFUSED;
  switch (result) {
    case TAMRAK_END_OF_STREAM: return ConvertEnd::END_OF_DATA;
    case TAMRAK_OUT_OF_MEMORY: return ConvertEnd::OUT_OF_MEMORY;
    case TAMRAK_PACKET_TOO_LARGE: return ConvertEnd::PACKET_TOO_LARGE;
    case TAMRAK_READ_FAILED: return ConvertEnd::READ_FAILED;
    default: return ConvertEnd::DAMAGED;
  }
}

}  // namespace

void print_progress(std::FILE* console, std::uint64_t position, std::uint64_t input_size) {
  const std::uint64_t percent = input_size == 0 ? 0 : position * 100 / input_size;
  std::fprintf(console, "\r converting: %" PRIu64 "%%", percent);
  // The line ends without a newline, so a line-buffered console would hold it back without this
  // flush.
  std::fflush(console);
}

void print_event(int event, std::FILE* console) {
  if (event == TAMRAK_EVENT_REFUSED_NEMESIS) std::fputs("NEMESIS compression... nope.\n", console);
}

bool WavOutput::check(bool ok) {
  // Later failures leave the first errno in place. EIO stands in when errno is 0, because a zero
  // write_error means success.
  if (!ok && write_error == 0) write_error = errno != 0 ? errno : EIO;
  return ok;
}

void write_samples(WavOutput& out, const std::int16_t* samples, std::size_t count) {
  if (count == 0) return;  // there may be no buffer
  std::size_t written = 0;
  if constexpr (std::endian::native == std::endian::big) {
    std::int16_t swapped[4096];
    while (written < count) {
      const std::size_t n = std::min(count - written, std::size(swapped));
      for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::uint16_t>(samples[written + i]);
        // Working on the unsigned value keeps sign bits out of the right shift: 0xFFFE becomes
        // 0xFEFF.
        swapped[i] = static_cast<std::int16_t>((v >> 8) | (v << 8));
      }
      const std::size_t put = std::fwrite(swapped, sizeof(std::int16_t), n, out.file);
      written += put;
      if (put != n) break;
    }
  } else {
    written = std::fwrite(samples, sizeof(std::int16_t), count, out.file);
  }
  // A short write still counts the samples that fwrite accepted.
  out.data_bytes += written * sizeof(std::int16_t);
  out.check(written == count);
}

void write_header(WavOutput& out, WavHeader header, WavLayout layout) {
  header.data_size = static_cast<std::uint32_t>(out.data_bytes);
  std::array<std::uint8_t, RF64_HEADER_SIZE> bytes{};
  const std::size_t size = layout == WavLayout::RF64 ? RF64_HEADER_SIZE : WAV_HEADER_SIZE;
  if (layout == WavLayout::RF64) {
    bytes = rf64_header_bytes(header, out.data_bytes);
  } else {
    const auto wav = wav_header_bytes(header);
    std::memcpy(bytes.data(), wav.data(), wav.size());
  }
  out.check(std::fflush(out.file) == 0);
  // The file must be seekable. The position is left just behind the header, so samples written
  // afterwards would overwrite the first ones.
  out.check(std::fseek(out.file, 0, SEEK_SET) == 0 &&
            std::fwrite(bytes.data(), 1, size, out.file) == size &&
            std::fflush(out.file) == 0);
}

void begin_record(RecordLoop& loop, std::uint64_t record_offset) {
  loop.report.stop_record_index = loop.report.records_decoded;
  loop.report.stop_record_offset = record_offset;
  // The payload's position, or where the input ends inside the record header.
  const std::uint64_t payload =
      std::min(record_offset + RECORD_HEADER_BYTES, std::max(record_offset, loop.input_size));
  print_progress(loop.console, payload, loop.input_size);
}

bool finish_record(RecordLoop& loop, std::uint64_t record_offset, int result, int event,
                   const std::int16_t* samples, std::uint64_t frames, std::uint64_t clipped) {
  if (result != TAMRAK_OK) {
    // A packet that fails where the input ends inside its headers found no
    // bits: the end of the records.
    if (result == TAMRAK_PACKET_FAILED && (record_offset > loop.input_size ||
                                           loop.input_size - record_offset < HEADER_BYTES)) {
      // With 1000 input bytes, a record at 980 has 20 left, under 24, and ends the data; one at
      // 970 has 30 and counts as damaged. Testing for an offset past the end first keeps the
      // unsigned subtraction from wrapping.
      result = TAMRAK_END_OF_STREAM;
    }
    print_event(event, loop.console);
    loop.report.result = result;
    loop.report.event = event;
    loop.end = failed_record_end(result);
    return false;
  }
  const std::uint64_t values = frames * loop.channel_count;
  // A record that would cross the limit is left out whole: with 900 bytes written and a limit of
  // 1000, 30 stereo frames need 120 more, so none are written.
  if (loop.out.data_bytes + values * sizeof(std::int16_t) > loop.options.max_data_bytes) {
    loop.end = ConvertEnd::SIZE_LIMIT;
    return false;
  }
  loop.out.clipped += clipped;
  write_samples(loop.out, samples, values);
  if (loop.out.write_error != 0) {
    loop.end = ConvertEnd::WRITE_FAILED;
    return false;
  }
  ++loop.report.records_decoded;
  return true;
}

}  // namespace tamrak
