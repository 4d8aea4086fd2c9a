#pragma once
// The steps of the record loop: the progress line, the decoder's messages,
// and what follows a record's decoding (the size limit, the sample write,
// the report), with the output side of the run.

#include <cstdint>
#include <cstdio>

#include "driver/convert.h"
#include "driver/wav_header.h"

namespace tamrak {

void print_progress(std::FILE* console, std::uint64_t position, std::uint64_t input_size);
// The console message for a TAMRAK_EVENT_*: the NEMESIS refusal (none for
// the others, which the stream's status tells).
void print_event(int event, std::FILE* console);

// The output side of a run: the samples written behind the header's room,
// and the first failure of any output operation.
struct WavOutput {
  std::FILE* file;
  std::uint64_t data_bytes = 0;
  std::uint64_t clipped = 0;  // samples at -32768 or 32767 among those written
  int write_error = 0;  // errno of the first failed operation, 0 while all went well

  bool check(bool ok);
};

// Samples leave in little-endian order whatever the host's.
void write_samples(WavOutput& out, const std::int16_t* samples, std::size_t count);
// The header goes out even after a failed sample write, so that what did
// reach the file is described where the device still allows it.
void write_header(WavOutput& out, WavHeader header, WavLayout layout = WavLayout::WAV);

// The run's record loop.
struct RecordLoop {
  WavOutput& out;
  const ConvertOptions& options;
  std::FILE* console;
  std::FILE* errors;
  ConvertReport& report;
  std::uint64_t input_size;
  std::uint32_t channel_count;
  ConvertEnd end = ConvertEnd::END_OF_DATA;
};

// Before a record's outcome is used: the report's stop position and the
// progress line, at the record's payload (or where the input ends before it).
void begin_record(RecordLoop& loop, std::uint64_t record_offset);
// After a record's decoding: on TAMRAK_OK its `frames` are appended, and
// `clipped` (the library's count of its samples at -32768 or 32767) added to
// the output's. Gives true when the loop goes on with the next record;
// otherwise loop.end says why it ended.
bool finish_record(RecordLoop& loop, std::uint64_t record_offset, int result, int event,
                   const std::int16_t* samples, std::uint64_t frames, std::uint64_t clipped);

}  // namespace tamrak
