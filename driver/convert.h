#pragma once
// The conversion run: the stream opened through the library, the record loop
// with its progress line and the format's messages, the samples and the WAV
// header written last.

#include <cstdint>
#include <cstdio>

#include "tamrak/tamrak.h"

namespace tamrak {

// Largest data size a RIFF file can describe (its size field holds data + 36).
constexpr std::uint64_t MAX_WAV_DATA_BYTES = 0xFFFFFFFFu - 36u;

// Most decoding threads one conversion asks for.
constexpr unsigned MAX_CONVERT_THREADS = 256;

// The header in front of the samples: tamrak's 44-byte WAV header, or the
// 80-byte RF64 header of a WAV file whose data may pass 4 GiB.
enum class WavLayout { WAV, RF64 };

struct ConvertOptions {
  // Sample bytes the output may hold: the WAV limit, UINT64_MAX for an RF64
  // output or one whose samples are taken from behind the header (test,
  // other formats); smaller values are for tests.
  std::uint64_t max_data_bytes = MAX_WAV_DATA_BYTES;
  WavLayout layout = WavLayout::WAV;
  // How the output is named in messages.
  const char* output_name = "output";
  // The decoding kernels, TAMRAK_KERNELS_BEST or TAMRAK_KERNELS_PLAIN; the
  // output is the same at every level.
  int kernels = TAMRAK_KERNELS_BEST;
  // Threads that decode (the library's): 0 for one per core the process may
  // run on but one (with 3 or more), 1 for the calling thread alone; at most
  // MAX_CONVERT_THREADS.
  // Output, messages and report are the same for every count.
  unsigned threads = 0;
  // Threads shared with other conversions, used in place of `threads` when
  // set (not owned).
  TamrakThreadPool* pool = nullptr;
};

// How a run ended. The record loop decodes records until one fails; where
// that record lies tells an ordinary end from damage.
enum class ConvertEnd {
  // The failing record starts at or after the end of the input, or the input
  // ends inside its record header or packet header: every record was used.
  END_OF_DATA,
  // A record whose headers lie wholly within the input failed to decode
  // (damaged bits, a payload cut short).
  DAMAGED,
  // A record's packet claims more than 2^23 sample values; the run keeps
  // what came before it.
  PACKET_TOO_LARGE,
  // A refused kind of stream: report.result is TAMRAK_REFUSED_LOSSLESS,
  // TAMRAK_REFUSED_STEREO_0X105 or TAMRAK_REFUSED_NEMESIS.
  REFUSED,
  // The library refused the information block: not a lapped-transform (or
  // lossless) stream of a kind it accepts. No record was read.
  NOT_LAPPED_STREAM,
  // Errors of the converter's own (exit code 1).
  WRITE_FAILED,
  SIZE_LIMIT,
  OUT_OF_MEMORY,
  READ_FAILED,
};

struct ConvertReport {
  ConvertEnd end = ConvertEnd::END_OF_DATA;
  // The library's result where decoding stopped (TAMRAK_END_OF_STREAM at the
  // end of the records; TAMRAK_OK when the converter stopped by itself), and
  // the decoder's condition with it (a TAMRAK_EVENT_*).
  int result = TAMRAK_OK;
  int event = TAMRAK_EVENT_NONE;
  // Records whose samples were written in full, from the first on.
  std::uint64_t records_decoded = 0;
  // The record where decoding stopped (index from 0 = records_decoded, and
  // the byte offset of its record header); index 0 at offset 188 when no
  // record was read.
  std::uint64_t stop_record_index = 0;
  std::uint64_t stop_record_offset = 0;
  std::uint64_t samples_per_channel = 0;  // frames in the output's data chunk
  std::uint64_t clipped_samples = 0;      // output samples equal to -32768 or 32767
  std::uint32_t sample_rate = 0;
  std::uint32_t channel_count = 0;
  int exit_code = 0;
  // What the library says of the stream once the run is over (how its
  // decoding ended, or what its headers say when the run stopped first);
  // set when the input could be opened as a stream.
  bool status_known = false;
  TamrakStatus status{};
  TamrakInfo info{};  // the stream's information block, when it could be opened
};

// Converts the open input (seekable) into the open output (which must be
// seekable too). Progress and the format's own messages go to `console`;
// problems of this converter's own (allocation failure, read or write
// failure, size limit) go to `errors`. Gives the process exit code: 0 when
// the run reached its end (whether or not any sound was decoded, damaged
// input included); 1 when the input could not be read, the output could not
// be written completely, reached the WAV size limit, or memory ran out.
// Fills `report` when given.
int convert_stream(std::FILE* input, std::FILE* output, std::FILE* console, std::FILE* errors,
                   const ConvertOptions& options = {}, ConvertReport* report = nullptr);

}  // namespace tamrak
