// The WebAssembly module under the web page: one decoding session per input,
// driven packet by packet from JavaScript through the library's C interface,
// so that the page can report progress. Every figure JavaScript reads is a
// double in one table (exact for every offset and count a wasm32 heap can
// hold), so the JavaScript side needs no structure layouts.

#include <cstddef>
#include <cstdint>
#include <new>

#include "tamrak/tamrak.h"

namespace {

// Positions in the facts table (TamrakWebSession::facts).
enum Fact {
  FACT_OPEN_RESULT,     // tamrak_open_memory's result
  FACT_DECODABLE,       // the information block's verdict
  FACT_SAMPLE_RATE,     // raw fields of the information block
  FACT_CHANNEL_COUNT,
  FACT_TRANSFORM_CODE,
  FACT_CODER_CODE,
  FACT_POSITION_DEGREE,
  FACT_LAP_FACTOR,
  FACT_BITS_PER_SAMPLE,
  FACT_INPUT_SIZE,
  FACT_RECORDS,         // the library's status (tamrak_status): records with whole headers
  FACT_FRAMES_CLAIMED,  // samples per channel the records claim
  FACT_CLAIMS_KNOWN,    // 1: no record's headers are cut
  FACT_KIND,            // TAMRAK_KIND_*
  FACT_STATUS,          // TAMRAK_STATUS_*
  FACT_PROBLEM,         // TAMRAK_PROBLEM_*
  FACT_PROBLEM_RECORD,  // where the problem is: the record's index and byte offset
  FACT_PROBLEM_OFFSET,
  FACT_RECORD_INDEX,    // the record decoded last, or where decoding stopped, from 0
  FACT_RECORD_OFFSET,   // the byte offset of its header
  FACT_NEXT_OFFSET,     // where the next record starts: the input read so far
  FACT_VALUES,          // sample values (all channels) of the last decoded packet
  FACT_COUNT
};

}  // namespace

struct TamrakWebSession {
  TamrakStream* stream = nullptr;
  TamrakPacket packet{};
  TamrakStatus status{};
  std::uint32_t channels = 0;
  double facts[FACT_COUNT] = {};
};

namespace {

// The status facts, from the library's status of the stream now.
void take_status(TamrakWebSession& session) {
  double* f = session.facts;
  TamrakStatus& s = session.status;
  tamrak_status(session.stream, &s);
  f[FACT_RECORDS] = static_cast<double>(s.records);
  f[FACT_FRAMES_CLAIMED] = static_cast<double>(s.claimed_frames);
  f[FACT_CLAIMS_KNOWN] = s.claims_known;
  f[FACT_KIND] = s.kind;
  f[FACT_STATUS] = s.status;
  f[FACT_PROBLEM] = s.problem;
  f[FACT_PROBLEM_RECORD] = static_cast<double>(s.record_index);
  f[FACT_PROBLEM_OFFSET] = static_cast<double>(s.byte_offset);
}

}  // namespace

extern "C" {

// A session over `size` bytes at `data` (which must outlive it), or null when
// memory ran out. The facts of the information block and the status its
// record headers give are set at once.
TamrakWebSession* tamrak_web_open(const std::uint8_t* data, std::size_t size) {
  auto* session = new (std::nothrow) TamrakWebSession;
  if (session == nullptr) return nullptr;
  double* f = session->facts;
  const int opened = tamrak_open_memory(&session->stream, data, size);
  f[FACT_OPEN_RESULT] = opened;
  if (opened != TAMRAK_OK) return session;
  TamrakStream* stream = session->stream;
  TamrakInfo info;
  tamrak_info(stream, &info);
  f[FACT_DECODABLE] = info.decodable;
  f[FACT_SAMPLE_RATE] = info.sample_rate;
  f[FACT_CHANNEL_COUNT] = info.channel_count;
  session->channels = info.channel_count;
  f[FACT_TRANSFORM_CODE] = info.transform_code;
  f[FACT_CODER_CODE] = info.coder_code;
  f[FACT_POSITION_DEGREE] = info.position_degree;
  f[FACT_LAP_FACTOR] = info.lap_factor;
  f[FACT_BITS_PER_SAMPLE] = info.bits_per_sample;
  f[FACT_INPUT_SIZE] = static_cast<double>(info.input_size);

  take_status(*session);
  f[FACT_NEXT_OFFSET] = static_cast<double>(tamrak_first_record(stream));
  return session;
}

void tamrak_web_close(TamrakWebSession* session) {
  if (session == nullptr) return;
  tamrak_close(session->stream);
  delete session;
}

double* tamrak_web_facts(TamrakWebSession* session) { return session->facts; }

// Decodes the next packet: its samples are then at tamrak_web_samples(),
// FACT_VALUES of them. The result as tamrak_decode_packet gives it
// (TAMRAK_END_OF_STREAM after the last record); on any other result the
// status facts are those of the decoded stream.
int tamrak_web_decode_next(TamrakWebSession* session) {
  double* f = session->facts;
  f[FACT_VALUES] = 0;
  if (session->stream == nullptr) return TAMRAK_INVALID_ARGUMENT;
  TamrakPacket& packet = session->packet;
  const int result = tamrak_decode_packet(session->stream, &packet);
  f[FACT_RECORD_INDEX] = static_cast<double>(packet.record_index);
  f[FACT_RECORD_OFFSET] = static_cast<double>(packet.record.offset);
  if (result == TAMRAK_OK) {
    f[FACT_VALUES] = static_cast<double>(packet.frames * session->channels);
    f[FACT_NEXT_OFFSET] = static_cast<double>(packet.record.next_offset);
  } else {
    take_status(*session);
  }
  return result;
}

const std::int16_t* tamrak_web_samples(TamrakWebSession* session) {
  return session->packet.samples;
}

const char* tamrak_web_result_text(int result) { return tamrak_strerror(result); }

// The library's words for the status facts (tamrak_status's text), and the
// names of a kind and a status.
const char* tamrak_web_status_text(TamrakWebSession* session) { return session->status.text; }
const char* tamrak_web_kind_name(int kind) { return tamrak_kind_name(kind); }
const char* tamrak_web_status_name(int status) { return tamrak_status_name(status); }

}  // extern "C"
