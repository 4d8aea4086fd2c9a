// Whole conversion of an arbitrary input file on the serial loop (see
// convert_run.h for how the input and the outputs are held). Checked: exit
// code 0 (or 1 only when the output limit set here was reached), and a header
// that describes exactly the whole frames of sample bytes that follow it;
// and that the format's records round trip through their readers and
// writers.
// Inputs whose packets claim more than a fuzz run decodes are declined
// (claims.h).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format/file_records.h"
#include "fuzz/block_cache.h"
#include "fuzz/claims.h"
#include "fuzz/convert_run.h"
#include "fuzz/fuzz_support.h"

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

// The format's records read and written back give the bytes they came from:
// the information block, and each record header's length and packet
// header's fields (walked as the decoder walks them).
void check_format_round_trip(const std::uint8_t* data, std::size_t size) {
  using namespace tamrak;
  using tamrak::fuzz::require;
  if (size >= SOUND_INFO_OFFSET + SOUND_INFO_SIZE) {
    std::uint8_t bytes[SOUND_INFO_SIZE];
    sound_info_to_bytes(sound_info_from_bytes(data + SOUND_INFO_OFFSET), bytes);
    require(std::memcmp(bytes, data + SOUND_INFO_OFFSET, SOUND_INFO_SIZE) == 0,
            "the information block does not round trip");
    std::uint8_t pair[2];
    write_le16(pair, read_le16(data + SOUND_INFO_OFFSET));
    require(std::memcmp(pair, data + SOUND_INFO_OFFSET, 2) == 0, "16-bit fields do not round trip");
  }
  for (std::uint64_t at = FIRST_RECORD_OFFSET; at + RECORD_HEADER_SIZE + PACKET_HEADER_SIZE <= size;) {
    RecordHeader record;
    PacketHeader packet;
    std::memcpy(record.bytes.data(), data + at, RECORD_HEADER_SIZE);
    std::memcpy(packet.bytes.data(), data + at + RECORD_HEADER_SIZE, PACKET_HEADER_SIZE);
    RecordHeader record_again = record;
    PacketHeader packet_again = packet;
    set_record_payload_length(record_again, record_payload_length(record));
    set_packet_fields(packet_again, packet_fresh_model(packet), packet_sample_count(packet));
    require(record_again.bytes == record.bytes && packet_again.bytes == packet.bytes,
            "a record's headers do not round trip");
    at += RECORD_HEADER_SIZE + std::uint64_t{record_payload_length(record)};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamrak;
  using namespace tamrak::fuzz;
  next_input();
  if (!claims_within_limit(data, size)) return -1;
  check_format_round_trip(data, size);
  std::FILE* input = input_file(data, size);
  const Run serial = convert(input, 1);
  std::fclose(input);

  const Sink& sink = serial.sink;
  const int result = serial.result;
  require(sink.in_order, "sample bytes not written in order");
  require(sink.size >= WAV_HEADER_BYTES, "output shorter than a WAV header");
  const std::uint8_t* h = sink.header.data();
  require(std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVEfmt ", 8) == 0 &&
              std::memcmp(h + 36, "data", 4) == 0,
          "header tags wrong");
  const std::uint64_t data_size = le32(h + 40);
  require(data_size == sink.size - WAV_HEADER_BYTES, "data size is not the file size - 44");
  require(le32(h + 4) == data_size + 36, "RIFF size is not the file size - 8");
  require(data_size <= OUTPUT_LIMIT, "output beyond the limit");
  const std::uint16_t alignment = static_cast<std::uint16_t>(h[32] | (h[33] << 8));
  require(data_size == 0 || (alignment != 0 && data_size % alignment == 0),
          "data is not a whole number of frames");
  // The run stops at the limit before a packet that would cross it; a packet
  // of a fuzz input holds at most MAX_FUZZ_COEFFICIENTS samples.
  require(result == 0 || (result == 1 && data_size + 2 * MAX_FUZZ_COEFFICIENTS > OUTPUT_LIMIT),
          "conversion failed below the output limit");
  require(serial.report.exit_code == result, "report gives another exit code");
  return 0;
}
