#pragma once
// What a MIO file holds, from its information block and its record and
// packet headers alone (the library's record walk): no audio is decoded, so
// a large library is surveyed at the speed of reading a few bytes per record.

#include <cstdint>
#include <cstdio>
#include <string>

#include "tamrak/tamrak.h"

namespace tamrak {

// The kind of stream the information block describes, by its transform code.
enum class StreamKind { LAPPED, LAPPED_0X105, LOSSLESS, UNKNOWN };

struct StreamSurvey {
  TamrakInfo info{};
  bool info_complete = false;  // the whole block lies inside the file
  // The library takes the block: its packets decode, or are refused as a
  // kind (lossless, stereo 0x105, NEMESIS) that the block names.
  bool accepted = false;
  StreamKind kind = StreamKind::UNKNOWN;
  std::uint64_t records = 0;  // whole record and packet headers present
  std::uint64_t fresh_model_packets = 0;
  std::uint64_t claimed_samples = 0;  // per channel, summed over the records
  // The last record's payload reaches past the end of the file, the file
  // ends inside a record's headers, or (for a block the library takes)
  // inside the information block.
  bool cut = false;
  bool cut_in_information_block = false;  // cut_offset is then the block's
  std::uint64_t cut_record = 0;  // index and byte offset of that record
  std::uint64_t cut_offset = 0;
  // false when the file ends inside a record's headers: that record's claim
  // is not known, so neither is the total.
  bool claims_known = true;
};

// "the file ends inside record 1 (byte 4286)" or "the file ends inside the
// information block (byte 132)"; empty when the survey found no cut.
std::string cut_text(const StreamSurvey& survey);

// Walks the records of the open, seekable `input`. Gives TAMRAK_OK, or why
// the library could not open it as a stream (memory, an input that cannot
// seek, a read error).
int survey_stream(std::FILE* input, StreamSurvey& survey);

StreamKind stream_kind(const TamrakInfo& info);
const char* stream_kind_name(StreamKind kind);
// "huffman" (-1, -4), "NEMESIS" (-16) or "unknown".
const char* coder_name(std::int32_t coder_code);
// Why a stream of this survey is refused, in words; empty when it is not.
std::string refusal_reason(const StreamSurvey& survey);

// Seconds the records claim (0 without a sample rate).
double claimed_seconds(const StreamSurvey& survey);
// Kilobits per second of the whole file, to one decimal; 0 without duration.
double bitrate_kbps(const StreamSurvey& survey);

}  // namespace tamrak
