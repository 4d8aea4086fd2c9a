// Whole conversion of an arbitrary input file on the serial loop and on two
// or three decoding threads (chosen by the input's size, so that every input
// keeps its count), those of a pool that lives across the inputs, as a
// program converting many files has: the threaded run must give the same
// output bytes, console text, errors, exit code and report. What the serial run must give
// is fuzz_convert's check; this target looks only at the threads.
//
// What the threads add (packets decoded out of order and put back in order,
// chains of packets that keep a model, a window of jobs cut short at the
// output limit or a failed packet) takes several packets, not large ones:
// the inputs are held to smaller packets and fewer samples in all than
// fuzz_convert's (claims.h), and to an output limit they can reach.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/block_cache.h"
#include "fuzz/claims.h"
#include "fuzz/convert_run.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::uint64_t MAX_PACKET_CLAIM = tamrak::fuzz::MAX_FUZZ_COEFFICIENTS / 8;
constexpr std::uint64_t MAX_TOTAL_CLAIM = tamrak::fuzz::MAX_FUZZ_COEFFICIENTS / 2;
// Bytes: half of the samples the claims allow.
constexpr std::uint64_t THREADS_OUTPUT_LIMIT = MAX_TOTAL_CLAIM;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamrak;
  using namespace tamrak::fuzz;
  next_input();
  const Claims claims = claims_of(data, size);
  if (claims.largest > MAX_PACKET_CLAIM || claims.total > MAX_TOTAL_CLAIM) return -1;
  std::FILE* input = input_file(data, size);
  const Run serial = convert(input, 1, THREADS_OUTPUT_LIMIT, true);
  // Starting and ending threads for every input would take most of the
  // run's time (under AddressSanitizer more than its decoding).
  static TamrakThreadPool* const pools[2] = {make_pool(2), make_pool(3)};
  const Run parallel = convert(input, 0, THREADS_OUTPUT_LIMIT, true, pools[size % 2]);
  std::fclose(input);

  require(parallel.result == serial.result, "threads: another exit code");
  require(parallel.sink.header == serial.sink.header && parallel.sink.size == serial.sink.size &&
              parallel.sink.in_order && parallel.samples == serial.samples,
          "threads: other output bytes");
  require(parallel.console == serial.console, "threads: other console text");
  require(parallel.errors == serial.errors, "threads: other error text");
  require(same_report(parallel.report, serial.report), "threads: another report");
  return 0;
}
