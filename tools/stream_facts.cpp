/*
 * Opens a stream just long enough to copy its information block and status into a StreamFacts,
 * then works from that copy alone. The coder name, duration and bit rate need no open stream, and
 * the bit rate takes its divisor from claimed_seconds.
 */
#include "tools/stream_facts.h"

#include <cmath>

namespace tamrak {

int stream_facts(std::FILE* input, StreamFacts& facts) {
  facts = StreamFacts{};
  TamrakStream* stream = nullptr;
  if (const int opened = tamrak_open_file(&stream, input); opened != TAMRAK_OK) return opened;
  tamrak_info(stream, &facts.info);
  const int result = tamrak_status(stream, &facts.status);
  tamrak_close(stream);
  // A read error of the walk is the file's status, not a failure to open it.
  return result == TAMRAK_READ_FAILED ? TAMRAK_OK : result;
}

bool facts_known(const StreamFacts& facts) { return facts.status.kind != TAMRAK_KIND_NOT_MIO; }

const char* coder_name(std::int32_t coder_code) {
  switch (coder_code) {
    case -1:
    case -4: return "huffman";
    case -16: return "NEMESIS";
    default: return "unknown";
  }
}

double claimed_seconds(const StreamFacts& facts) {
  return facts.info.sample_rate == 0
             ? 0.0
             : static_cast<double>(facts.status.claimed_frames) / facts.info.sample_rate;
}

double bitrate_kbps(const StreamFacts& facts) {
  const double seconds = claimed_seconds(facts);
  if (seconds <= 0.0) return 0.0;
  // Rounding in units of 100 bit/s leaves one decimal: 1,000,000 bytes over 60 s give 133333.3
  // bit/s, rounded to 1333, then 133.3.
  return std::round(static_cast<double>(facts.status.input_size) * 8.0 / seconds / 100.0) / 10.0;
}

}  // namespace tamrak
