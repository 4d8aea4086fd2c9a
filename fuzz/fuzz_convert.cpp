// Whole conversion of an arbitrary input file, through the converter's own
// reading path: the bytes become a FILE* (fmemopen) handed to convert_stream,
// console and errors go to /dev/null, and the output goes to a seekable sink
// that keeps only the 44 header bytes and the file's size. Checked: the run
// gives exit code 0 (or 1 only when the output limit set here was reached),
// and the header describes exactly the whole frames of sample bytes that
// follow it.

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decoder/packet.h"
#include "driver/convert.h"
#include "format/file_records.h"
#include "fuzz/fuzz_support.h"

namespace tamrak::fuzz {
namespace {

// Output bytes a run may write. A few bytes of zero runs can stand for a
// packet of 2^23 coefficients, so without a limit a small input could ask
// for gigabytes of samples and take minutes; the limit keeps every run short
// and exercises the converter's size limit as a side effect.
constexpr std::uint64_t OUTPUT_LIMIT = std::uint64_t{24} << 20;

// A write-only, seekable FILE* that keeps the bytes below WAV_HEADER_SIZE.
struct Sink {
  std::array<std::uint8_t, WAV_HEADER_SIZE> header{};
  std::uint64_t position = 0;
  std::uint64_t size = 0;
};

ssize_t sink_write(void* cookie, const char* bytes, std::size_t count) {
  Sink& sink = *static_cast<Sink*>(cookie);
  for (std::size_t i = 0; i < count && sink.position + i < WAV_HEADER_SIZE; ++i) {
    sink.header[sink.position + i] = static_cast<std::uint8_t>(bytes[i]);
  }
  sink.position += count;
  sink.size = std::max(sink.size, sink.position);
  return static_cast<ssize_t>(count);
}

int sink_seek(void* cookie, off64_t* offset, int whence) {
  Sink& sink = *static_cast<Sink*>(cookie);
  const std::int64_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<std::int64_t>(sink.position)
                                                 : static_cast<std::int64_t>(sink.size);
  const std::int64_t target = base + *offset;
  if (target < 0) return -1;
  sink.position = static_cast<std::uint64_t>(target);
  *offset = target;
  return 0;
}

std::FILE* null_stream() {
  static std::FILE* null = std::fopen("/dev/null", "w");
  require(null != nullptr, "cannot open /dev/null");
  return null;
}

}  // namespace
}  // namespace tamrak::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamrak;
  using namespace tamrak::fuzz;
  // fmemopen refuses an empty buffer; an empty file reads the same.
  std::FILE* input = size > 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "rb")
                              : std::fopen("/dev/null", "rb");
  require(input != nullptr, "cannot open the input");
  Sink sink;
  std::FILE* output =
      fopencookie(&sink, "w", cookie_io_functions_t{nullptr, sink_write, sink_seek, nullptr});
  require(output != nullptr, "cannot open the output sink");

  ConvertOptions options;
  options.max_data_bytes = OUTPUT_LIMIT;
  const int result = convert_stream(input, output, null_stream(), null_stream(), options);
  std::fclose(output);
  std::fclose(input);

  require(sink.size >= WAV_HEADER_SIZE, "output shorter than a WAV header");
  const std::uint8_t* h = sink.header.data();
  require(std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVEfmt ", 8) == 0 &&
              std::memcmp(h + 36, "data", 4) == 0,
          "header tags wrong");
  const std::uint64_t data_size = read_le32(h + 40);
  require(data_size == sink.size - WAV_HEADER_SIZE, "data size is not the file size - 44");
  require(read_le32(h + 4) == data_size + 36, "RIFF size is not the file size - 8");
  require(data_size <= OUTPUT_LIMIT, "output beyond the limit");
  const std::uint16_t alignment = read_le16(h + 32);
  require(data_size == 0 || (alignment != 0 && data_size % alignment == 0),
          "data is not a whole number of frames");
  // The run stops at the limit before a packet that would cross it; a packet
  // holds at most MAX_PACKET_COEFFICIENTS samples.
  require(result == 0 ||
              (result == 1 && data_size + 2 * MAX_PACKET_COEFFICIENTS > OUTPUT_LIMIT),
          "conversion failed below the output limit");
  return 0;
}
