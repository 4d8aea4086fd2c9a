// Whole conversion of an arbitrary input file on the serial loop and on two,
// three or four decoding threads (chosen by the input's size, so that every
// input keeps its count): the threaded run must give the same output bytes,
// console text, errors, exit code and report. What the serial run must give
// is fuzz_convert's check; this target looks only at the threads.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/claims.h"
#include "fuzz/convert_run.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamrak;
  using namespace tamrak::fuzz;
  if (!claims_within_limit(data, size)) return -1;
  std::FILE* input = input_file(data, size);
  const Run serial = convert(input, 1);
  const Run parallel = convert(input, 2 + static_cast<unsigned>(size % 3));
  std::fclose(input);

  require(parallel.result == serial.result, "threads: another exit code");
  require(parallel.sink.header == serial.sink.header && parallel.sink.size == serial.sink.size &&
              parallel.sink.hash == serial.sink.hash && parallel.sink.in_order,
          "threads: other output bytes");
  require(parallel.console == serial.console, "threads: other console text");
  require(parallel.errors == serial.errors, "threads: other error text");
  require(same_report(parallel.report, serial.report), "threads: another report");
  return 0;
}
