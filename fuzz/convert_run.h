#pragma once
// One whole conversion of a fuzz input through the converter's own reading
// path, shared by the serial and the threaded conversion targets: the bytes
// become an in-memory file (memfd) handed to convert_stream as a FILE*,
// console and errors go to memory, and the output goes to a seekable sink
// that keeps the 44 header bytes, the file's size and, where asked, the
// sample bytes.

#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/convert.h"
#include "fuzz/claims.h"
#include "fuzz/fuzz_support.h"

namespace tamrak::fuzz {

constexpr std::size_t WAV_HEADER_BYTES = 44;

// Output bytes a run may write: several of the largest packets a fuzz input
// may claim, so that the converter's size limit is met as well.
constexpr std::uint64_t OUTPUT_LIMIT = 8 * 2 * MAX_FUZZ_COEFFICIENTS;

// A write-only, seekable FILE* that keeps the bytes below WAV_HEADER_BYTES
// and, when `samples` is set, the bytes written behind them (which the
// converter writes in order, once each).
struct Sink {
  std::array<std::uint8_t, WAV_HEADER_BYTES> header{};
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  bool in_order = true;
  std::string* samples = nullptr;
};

inline ssize_t sink_write(void* cookie, const char* bytes, std::size_t count) {
  Sink& sink = *static_cast<Sink*>(cookie);
  std::size_t i = 0;
  for (; i < count && sink.position + i < WAV_HEADER_BYTES; ++i) {
    sink.header[sink.position + i] = static_cast<std::uint8_t>(bytes[i]);
  }
  if (i < count) {
    // The sample bytes go on from the end of those written before.
    const std::uint64_t at = sink.position + i;
    sink.in_order = sink.in_order && at == std::max<std::uint64_t>(sink.size, WAV_HEADER_BYTES);
    if (sink.samples != nullptr && sink.in_order) sink.samples->append(bytes + i, count - i);
  }
  if (count > 0) sink.size = std::max(sink.size, sink.position + count);
  sink.position += count;
  return static_cast<ssize_t>(count);
}

inline int sink_seek(void* cookie, off64_t* offset, int whence) {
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
  std::string samples;  // the sample bytes, when kept
  std::string console;
  std::string errors;
  ConvertReport report;
};

// The input as a file that can be read by position, as the threaded loop
// needs; closed by the caller.
inline std::FILE* input_file(const std::uint8_t* data, std::size_t size) {
  const int descriptor = memfd_create("fuzz_convert", 0);
  require(descriptor >= 0, "cannot make the input file");
  std::FILE* input = fdopen(descriptor, "w+b");
  require(input != nullptr && (size == 0 || std::fwrite(data, 1, size, input) == size) &&
              std::fflush(input) == 0,
          "cannot write the input file");
  return input;
}

// One conversion of the input file on `threads` threads that writes at most
// `limit` bytes of samples; with `keep_samples`, the run keeps them.
inline Run convert(std::FILE* input, unsigned threads, std::uint64_t limit = OUTPUT_LIMIT,
                   bool keep_samples = false, TamrakThreadPool* pool = nullptr) {
  Run run;
  if (keep_samples) run.sink.samples = &run.samples;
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
  options.max_data_bytes = limit;
  options.threads = threads;
  options.pool = pool;
  run.result = convert_stream(input, output, console, errors, options, &run.report);
  std::fclose(output);
  std::fclose(console);
  std::fclose(errors);
  run.console.assign(console_text, console_size);
  run.errors.assign(errors_text, errors_size);
  std::free(console_text);
  std::free(errors_text);
  run.sink.samples = nullptr;
  return run;
}

inline bool same_report(const ConvertReport& a, const ConvertReport& b) {
  return a.end == b.end && a.result == b.result && a.event == b.event &&
         a.records_decoded == b.records_decoded &&
         a.stop_record_index == b.stop_record_index && a.stop_record_offset == b.stop_record_offset &&
         a.samples_per_channel == b.samples_per_channel && a.clipped_samples == b.clipped_samples &&
         a.sample_rate == b.sample_rate && a.channel_count == b.channel_count &&
         a.exit_code == b.exit_code;
}

}  // namespace tamrak::fuzz
