// Whole conversion of an arbitrary input file, through the converter's own
// reading path: the bytes become an in-memory file (memfd) handed to
// convert_stream as a FILE*, console and errors go to memory, and the output
// goes to a seekable sink that keeps the 44 header bytes, the file's size
// and a hash of the sample bytes. The conversion runs once on the serial
// loop and once on three threads. Checked: the serial run gives exit code 0
// (or 1 only when the output limit set here was reached), and the header
// describes exactly the whole frames of sample bytes that follow it; the
// threaded run gives the same output, console text, errors, exit code and
// report.

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "decoder/packet.h"
#include "driver/convert.h"
#include "driver/wav_header.h"
#include "format/file_records.h"
#include "fuzz/fuzz_support.h"

namespace tamrak::fuzz {
namespace {

// Output bytes a run may write. A few bytes of zero runs can stand for a
// packet of 2^23 coefficients, so without a limit a small input could ask
// for gigabytes of samples and take minutes; the limit keeps every run short
// and exercises the converter's size limit as a side effect.
constexpr std::uint64_t OUTPUT_LIMIT = std::uint64_t{24} << 20;

// A write-only, seekable FILE* that keeps the bytes below WAV_HEADER_SIZE
// and hashes the bytes written behind them (which the converter writes in
// order, once each).
struct Sink {
  std::array<std::uint8_t, WAV_HEADER_SIZE> header{};
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  bool in_order = true;
};

ssize_t sink_write(void* cookie, const char* bytes, std::size_t count) {
  Sink& sink = *static_cast<Sink*>(cookie);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t at = sink.position + i;
    if (at < WAV_HEADER_SIZE) {
      sink.header[at] = static_cast<std::uint8_t>(bytes[i]);
    } else {
      sink.in_order = sink.in_order && at == std::max<std::uint64_t>(sink.size, WAV_HEADER_SIZE);
      sink.hash = (sink.hash ^ static_cast<std::uint8_t>(bytes[i])) * 1099511628211ull;
    }
    sink.size = std::max(sink.size, at + 1);
  }
  sink.position += count;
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

struct Run {
  int result = -1;
  Sink sink;
  std::string console;
  std::string errors;
  ConvertReport report;
};

// One conversion of the input file on `threads` threads.
Run convert(std::FILE* input, unsigned threads) {
  Run run;
  require(std::fseek(input, 0, SEEK_SET) == 0, "cannot rewind the input");
  std::FILE* output =
      fopencookie(&run.sink, "w", cookie_io_functions_t{nullptr, sink_write, sink_seek, nullptr});
  char* console_text = nullptr;
  char* errors_text = nullptr;
  std::size_t console_size = 0;
  std::size_t errors_size = 0;
  std::FILE* console = open_memstream(&console_text, &console_size);
  std::FILE* errors = open_memstream(&errors_text, &errors_size);
  require(output != nullptr && console != nullptr && errors != nullptr, "cannot open the outputs");

  ConvertOptions options;
  options.max_data_bytes = OUTPUT_LIMIT;
  options.threads = threads;
  run.result = convert_stream(input, output, console, errors, options, &run.report);
  std::fclose(output);
  std::fclose(console);
  std::fclose(errors);
  run.console.assign(console_text, console_size);
  run.errors.assign(errors_text, errors_size);
  std::free(console_text);
  std::free(errors_text);
  return run;
}

bool same_report(const ConvertReport& a, const ConvertReport& b) {
  return a.end == b.end && a.result == b.result && a.event == b.event && a.records_decoded == b.records_decoded &&
         a.stop_record_index == b.stop_record_index && a.stop_record_offset == b.stop_record_offset &&
         a.samples_per_channel == b.samples_per_channel && a.clipped_samples == b.clipped_samples &&
         a.sample_rate == b.sample_rate && a.channel_count == b.channel_count &&
         a.exit_code == b.exit_code;
}

}  // namespace
}  // namespace tamrak::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamrak;
  using namespace tamrak::fuzz;
  // A file that can be read by position, as the threaded loop needs.
  const int descriptor = memfd_create("fuzz_convert", 0);
  require(descriptor >= 0, "cannot make the input file");
  std::FILE* input = fdopen(descriptor, "w+b");
  require(input != nullptr && (size == 0 || std::fwrite(data, 1, size, input) == size) &&
              std::fflush(input) == 0,
          "cannot write the input file");

  const Run serial = convert(input, 1);
  const Run parallel = convert(input, 3);
  std::fclose(input);

  const Sink& sink = serial.sink;
  const int result = serial.result;
  require(sink.in_order, "sample bytes not written in order");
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

  require(parallel.result == serial.result, "threads: another exit code");
  require(parallel.sink.header == sink.header && parallel.sink.size == sink.size &&
              parallel.sink.hash == sink.hash && parallel.sink.in_order,
          "threads: other output bytes");
  require(parallel.console == serial.console, "threads: other console text");
  require(parallel.errors == serial.errors, "threads: other error text");
  require(same_report(parallel.report, serial.report), "threads: another report");
  return 0;
}
