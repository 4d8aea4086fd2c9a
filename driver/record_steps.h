#pragma once
// The steps of the record loop that the serial and the parallel conversion
// share: reading a record's headers, the progress line, the decoder's
// messages, and what follows a record's decoding (the size limit, the sample
// write, the report). Both loops call them in the same order for every
// record, so that both print and write the same.

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "decoder/decode_event.h"
#include "driver/convert.h"
#include "format/file_records.h"

namespace tamrak {

// One record's two headers, as the loop reads them. A short read leaves the
// bytes it did not reach as they were: the previous record's values, or the
// zeros the headers start with, never bytes that no read filled.
struct RecordReader {
  RecordHeader record;
  PacketHeader packet;
  std::uint64_t record_start = 0;
  std::uint64_t payload_start = 0;
};

// Reads at the file's position, which the loop has put at the record.
void read_record(RecordReader& reader, std::FILE* input);

// The input read by position: a file descriptor (pread) or bytes in memory.
// Several threads may read it at once.
struct PositionedInput {
  int descriptor = -1;
  std::span<const std::uint8_t> memory;
  std::uint64_t size = 0;
};

// Up to `count` bytes from `position`; fewer only at the end (or on a read
// error, which reads as the end).
std::size_t read_at(const PositionedInput& input, std::uint64_t position, std::uint8_t* destination,
                    std::size_t count);
// The record at `position`, read as read_record reads it from a file there.
void read_record_at(RecordReader& reader, const PositionedInput& input, std::uint64_t position);

// The position of the record after `reader`'s. 64-bit: a length near 2^32
// must not wrap back onto an earlier record.
std::uint64_t next_record_start(const RecordReader& reader);

void print_progress(std::FILE* console, std::uint64_t position, std::uint64_t input_size);
void print_event(const DecodeEvent& event, std::FILE* console, std::FILE* errors);

// The output side of a run: the samples written behind the header's room,
// and the first failure of any output operation.
struct WavOutput {
  std::FILE* file;
  std::uint64_t data_bytes = 0;
  std::uint64_t clipped = 0;
  int write_error = 0;  // errno of the first failed operation, 0 while all went well

  bool check(bool ok);
};

// Samples leave in little-endian order whatever the host's.
void write_samples(WavOutput& out, std::vector<std::int16_t>& samples, std::size_t count);
// The header goes out even after a failed sample write, so that what did
// reach the file is described where the device still allows it.
void write_header(WavOutput& out, WavHeader header);

// The run's record loop as both paths share it.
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

// Before a record's decoding: the report's stop position and the progress line.
void begin_record(RecordLoop& loop, const RecordReader& reader);
// The sample count a record's packet writes (its samples of every channel).
std::uint64_t record_samples(const RecordLoop& loop, const RecordReader& reader);
// When the sample buffer could not be made: the message, and the loop ends.
void sample_buffer_failed(RecordLoop& loop, std::uint64_t needed);
// After a record's decoding: on success the samples are appended. Gives
// true when the loop goes on with the next record; otherwise loop.end says
// why it ended.
bool finish_record(RecordLoop& loop, const RecordReader& reader, int result,
                   const DecodeEvent& event, std::vector<std::int16_t>& samples);

}  // namespace tamrak
