// The WebAssembly module under the web page: one decoding session per input,
// driven packet by packet from JavaScript so that the page can report
// progress. Every figure JavaScript reads is a double in one table (exact
// for every offset and count a wasm32 heap can hold), so that the module
// needs no structure layouts on the JavaScript side.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "tamrak/tamrak.h"

namespace {

// Positions in the facts table (TamrakWebSession::facts).
enum Fact {
  FACT_OPEN_RESULT,     // open_stream_memory's result
  FACT_DECODABLE,       // the information block's verdict
  FACT_SAMPLE_RATE,     // raw fields of the information block
  FACT_CHANNEL_COUNT,
  FACT_TRANSFORM_CODE,
  FACT_CODER_CODE,
  FACT_POSITION_DEGREE,
  FACT_LAP_FACTOR,
  FACT_BITS_PER_SAMPLE,
  FACT_INPUT_SIZE,
  FACT_RECORDS,         // whole record and packet headers within the input
  FACT_FRAMES_CLAIMED,  // samples per channel the records claim
  FACT_CUT,             // 1: the last record passes the end, or the input ends in headers
  FACT_CUT_RECORD,
  FACT_CUT_OFFSET,
  FACT_RECORD_INDEX,    // the record the next decode reads, from 0
  FACT_RECORD_OFFSET,   // the byte offset of its header
  FACT_VALUES,          // sample values (all channels) of the last decoded packet
  FACT_COUNT
};

}  // namespace

struct TamrakWebSession {
  tamrak::StreamHandle stream;
  std::vector<std::int16_t> samples;  // the last packet's; grows, never shrinks
  double facts[FACT_COUNT] = {};
};

extern "C" {

// A session over `size` bytes at `data` (which must outlive it), or null when
// memory ran out. The facts of the information block and the record walk are
// set at once.
TamrakWebSession* tamrak_web_open(const std::uint8_t* data, std::size_t size) {
  auto* session = new (std::nothrow) TamrakWebSession;
  if (session == nullptr) return nullptr;
  double* f = session->facts;
  const tamrak::Result opened =
      tamrak::open_stream_memory(session->stream, std::span<const std::uint8_t>(data, size));
  f[FACT_OPEN_RESULT] = static_cast<int>(opened);
  if (opened != tamrak::Result::OK) return session;
  tamrak::Stream& stream = *session->stream;
  const tamrak::StreamInfo& info = tamrak::stream_info(stream);
  f[FACT_DECODABLE] = static_cast<int>(info.decodable);
  f[FACT_SAMPLE_RATE] = info.sample_rate;
  f[FACT_CHANNEL_COUNT] = info.channel_count;
  f[FACT_TRANSFORM_CODE] = info.transform_code;
  f[FACT_CODER_CODE] = info.coder_code;
  f[FACT_POSITION_DEGREE] = info.position_degree;
  f[FACT_LAP_FACTOR] = info.lap_factor;
  f[FACT_BITS_PER_SAMPLE] = info.bits_per_sample;
  f[FACT_INPUT_SIZE] = static_cast<double>(info.input_size);

  tamrak::RecordEntry entry;
  std::uint64_t records = 0;
  std::uint64_t claimed = 0;
  std::uint64_t at = tamrak::stream_first_record(stream);
  for (; tamrak::stream_record_at(stream, at, entry) == tamrak::Result::OK; at = entry.next_offset) {
    claimed += entry.sample_count;
    if (entry.next_offset > info.input_size) {
      f[FACT_CUT] = 1;
      f[FACT_CUT_RECORD] = static_cast<double>(records);
      f[FACT_CUT_OFFSET] = static_cast<double>(at);
    }
    ++records;
  }
  if (at < info.input_size) {  // the input ends inside this record's headers
    f[FACT_CUT] = 1;
    f[FACT_CUT_RECORD] = static_cast<double>(records);
    f[FACT_CUT_OFFSET] = static_cast<double>(at);
  }
  f[FACT_RECORDS] = static_cast<double>(records);
  f[FACT_FRAMES_CLAIMED] = static_cast<double>(claimed);
  f[FACT_RECORD_OFFSET] = static_cast<double>(tamrak::stream_first_record(stream));
  return session;
}

void tamrak_web_close(TamrakWebSession* session) { delete session; }

double* tamrak_web_facts(TamrakWebSession* session) { return session->facts; }

// Decodes the next packet: its samples are then at tamrak_web_samples(),
// FACT_VALUES of them. The result as the library gives it (END_OF_STREAM
// after the last record); on a failure the record facts name the record
// where decoding stopped.
int tamrak_web_decode_next(TamrakWebSession* session) {
  double* f = session->facts;
  f[FACT_VALUES] = 0;
  if (!session->stream) return static_cast<int>(tamrak::Result::INVALID_ARGUMENT);
  tamrak::Stream& stream = *session->stream;
  f[FACT_RECORD_OFFSET] = static_cast<double>(tamrak::stream_position(stream));
  tamrak::RecordEntry entry;
  tamrak::Result result = tamrak::stream_peek(stream, entry);
  if (result == tamrak::Result::OK && entry.sample_values > session->samples.size()) {
    // A packet beyond the library's limit is refused by the decode below
    // without touching the buffer; only what a packet may hold is allocated.
    constexpr std::uint64_t LIMIT = std::uint64_t{1} << 24;
    if (entry.sample_values <= LIMIT) session->samples.resize(entry.sample_values);
  }
  std::size_t written = 0;
  result = tamrak::stream_decode_next(stream, session->samples, written);
  if (result == tamrak::Result::OK) {
    f[FACT_VALUES] = static_cast<double>(written);
    f[FACT_RECORD_INDEX] += 1;
  }
  return static_cast<int>(result);
}

const std::int16_t* tamrak_web_samples(TamrakWebSession* session) {
  return session->samples.data();
}

const char* tamrak_web_result_text(int result) {
  return tamrak::result_text(static_cast<tamrak::Result>(result));
}

}  // extern "C"
