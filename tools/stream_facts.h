#pragma once
// What the library says a MIO file is, as miotool reports it: its
// information block and its status (tamrak_status), from the headers alone
// or after a conversion decoded it.

#include <cstdint>
#include <cstdio>

#include "tamrak/tamrak.h"

namespace tamrak {

struct StreamFacts {
  TamrakInfo info{};
  TamrakStatus status{};
};

// The information block and the status from the record headers of the
// open, seekable `input` (no audio is decoded): TAMRAK_OK, or why the
// library could not open it as a stream.
int stream_facts(std::FILE* input, StreamFacts& facts);

// The block's facts mean something: the library reads the file as a MIO
// stream (of a kind it decodes or refuses).
bool facts_known(const StreamFacts& facts);

// "huffman" (-1, -4), "NEMESIS" (-16) or "unknown".
const char* coder_name(std::int32_t coder_code);

// Seconds the records claim (0 without a sample rate).
double claimed_seconds(const StreamFacts& facts);
// Kilobits per second of the whole file, to one decimal; 0 without duration.
double bitrate_kbps(const StreamFacts& facts);

}  // namespace tamrak
