// The WebAssembly module under the web page: one decoding session per input,
// driven packet by packet from JavaScript through the library's C interface,
// so that the page can report progress. The input is not copied into the
// module: the library reads it through callbacks that ask JavaScript for the
// bytes at a position (tamrak_web_read), so a long file is read in slices
// and the module's memory holds only the decoder and one packet. Every
// figure JavaScript reads is a double in one table (exact for every offset
// and count below 2^53), so the JavaScript side needs no structure layouts.

#include <cstddef>
#include <cstdint>
#include <new>

#include "tamrak/tamrak.h"

// Given by JavaScript: up to `count` bytes of input `input` at `position`
// into `buffer`; the number copied (fewer only at the end), or -1 when the
// bytes cannot be had.
extern "C" __attribute__((import_module("env"), import_name("tamrak_web_read"))) double
tamrak_web_read(double position, void* buffer, double count);

namespace {

// Positions in the facts table (TamrakWebSession::facts).
enum Fact {
  FACT_OPEN_RESULT,     // tamrak_open_callbacks' result
  FACT_DECODABLE,       // the information block's verdict
  FACT_SAMPLE_RATE,     // raw fields of the information block
  FACT_CHANNEL_COUNT,
  FACT_TRANSFORM_CODE,
  FACT_CODER_CODE,
  FACT_POSITION_DEGREE,
  FACT_LAP_FACTOR,
  FACT_BITS_PER_SAMPLE,
  FACT_INPUT_SIZE,
  // The library's status of the stream (tamrak_status), after a survey and
  // once decoding ended:
  FACT_RECORDS,         // records whose headers lie within the input
  FACT_FRAMES_CLAIMED,  // samples per channel the records claim
  FACT_STATUS,          // TAMRAK_STATUS_*
  FACT_PROBLEM_RECORD,  // where the problem is: the record's index and byte offset
  FACT_PROBLEM_OFFSET,
  FACT_RECORD_INDEX,    // the record decoded last, or where decoding stopped, from 0
  FACT_RECORD_OFFSET,   // the byte offset of its header
  FACT_NEXT_OFFSET,     // where the next record starts: the input read so far
  FACT_VALUES,          // sample values (all channels) of the last decoded packet
  FACT_RECORD_END,      // tamrak_web_record: where the record asked about ends
  FACT_KIND,            // TAMRAK_KIND_* of the information block
  FACT_PROBLEM,         // TAMRAK_PROBLEM_* (with FACT_STATUS)
  FACT_CLAIMS_KNOWN,    // 1: no record's headers are cut, so FACT_FRAMES_CLAIMED is all
  FACT_COUNT
};

}  // namespace

struct TamrakWebSession {
  TamrakStream* stream = nullptr;
  TamrakPacket packet{};
  TamrakStatus status{};
  std::uint32_t channels = 0;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  double facts[FACT_COUNT] = {};
};

namespace {

std::int64_t read_input(void* user, void* buffer, std::size_t count) {
  auto* session = static_cast<TamrakWebSession*>(user);
  const double got = tamrak_web_read(static_cast<double>(session->position), buffer,
                                     static_cast<double>(count));
  if (got < 0 || got > static_cast<double>(count)) return -1;
  session->position += static_cast<std::uint64_t>(got);
  return static_cast<std::int64_t>(got);
}

int seek_input(void* user, std::int64_t offset, int whence) {
  auto* session = static_cast<TamrakWebSession*>(user);
  std::int64_t base = 0;
  if (whence == TAMRAK_SEEK_CUR) base = static_cast<std::int64_t>(session->position);
  if (whence == TAMRAK_SEEK_END) base = static_cast<std::int64_t>(session->size);
  if (base + offset < 0) return -1;
  session->position = static_cast<std::uint64_t>(base + offset);
  return 0;
}

std::int64_t tell_input(void* user) {
  return static_cast<std::int64_t>(static_cast<TamrakWebSession*>(user)->position);
}

std::int64_t size_input(void* user) {
  return static_cast<std::int64_t>(static_cast<TamrakWebSession*>(user)->size);
}

// The status facts, from the library's status of the stream now: its
// record headers, and how its decoding ended once it did.
int take_status(TamrakWebSession& session) {
  double* f = session.facts;
  TamrakStatus& s = session.status;
  const int result = tamrak_status(session.stream, &s);
  f[FACT_RECORDS] = static_cast<double>(s.records);
  f[FACT_FRAMES_CLAIMED] = static_cast<double>(s.claimed_frames);
  f[FACT_CLAIMS_KNOWN] = s.claims_known;
  f[FACT_STATUS] = s.status;
  f[FACT_PROBLEM] = s.problem;
  f[FACT_PROBLEM_RECORD] = static_cast<double>(s.record_index);
  f[FACT_PROBLEM_OFFSET] = static_cast<double>(s.byte_offset);
  return result;
}

}  // namespace

extern "C" {

// A session over an input of `size` bytes read through tamrak_web_read, or
// null when memory ran out. The facts of the information block are set at
// once; the information block's bytes must be readable.
TamrakWebSession* tamrak_web_open(double size) {
  auto* session = new (std::nothrow) TamrakWebSession;
  if (session == nullptr) return nullptr;
  session->size = static_cast<std::uint64_t>(size);
  double* f = session->facts;
  TamrakCallbacks callbacks{};
  callbacks.struct_size = sizeof callbacks;
  callbacks.read = read_input;
  callbacks.seek = seek_input;
  callbacks.tell = tell_input;
  callbacks.size = size_input;
  const int opened = tamrak_open_callbacks(&session->stream, &callbacks, session);
  f[FACT_OPEN_RESULT] = opened;
  f[FACT_INPUT_SIZE] = size;
  f[FACT_KIND] = TAMRAK_KIND_NOT_MIO;
  if (opened != TAMRAK_OK) return session;
  TamrakInfo info;
  tamrak_info(session->stream, &info);
  f[FACT_DECODABLE] = info.decodable;
  f[FACT_KIND] = info.kind;
  f[FACT_SAMPLE_RATE] = info.sample_rate;
  f[FACT_CHANNEL_COUNT] = info.channel_count;
  session->channels = info.channel_count;
  f[FACT_TRANSFORM_CODE] = info.transform_code;
  f[FACT_CODER_CODE] = info.coder_code;
  f[FACT_POSITION_DEGREE] = info.position_degree;
  f[FACT_LAP_FACTOR] = info.lap_factor;
  f[FACT_BITS_PER_SAMPLE] = info.bits_per_sample;
  f[FACT_NEXT_OFFSET] = static_cast<double>(tamrak_first_record(session->stream));
  return session;
}

// The stream's status from its record headers (24 bytes read per record,
// no decoding): the records, the frames they claim, whether the input is
// cut. Needs the whole input readable; a session that decodes a stream of
// unknown extent does without it (its status comes when decoding ends).
int tamrak_web_survey(TamrakWebSession* session) {
  if (session->stream == nullptr) return TAMRAK_INVALID_ARGUMENT;
  return take_status(*session);
}

// Where the record whose headers start at `offset` ends (FACT_RECORD_END),
// so that JavaScript can have its bytes ready before decoding it: the result
// of tamrak_record_at. Needs the 24 header bytes readable.
int tamrak_web_record(TamrakWebSession* session, double offset) {
  if (session->stream == nullptr) return TAMRAK_INVALID_ARGUMENT;
  TamrakRecord record;
  const int result =
      tamrak_record_at(session->stream, static_cast<std::uint64_t>(offset), &record);
  session->facts[FACT_RECORD_END] =
      result == TAMRAK_OK ? static_cast<double>(record.next_offset) : offset;
  return result;
}

void tamrak_web_close(TamrakWebSession* session) {
  if (session == nullptr) return;
  tamrak_close(session->stream);
  delete session;
}

double* tamrak_web_facts(TamrakWebSession* session) { return session->facts; }

// Decodes the next packet: its samples are then at tamrak_web_samples(),
// FACT_VALUES of them. The result as tamrak_decode_packet gives it
// (TAMRAK_END_OF_STREAM after the last record); on a failure or refusal the
// record facts name the record where decoding stopped. On any result but
// TAMRAK_OK the status facts are then those of the decoded stream (from the
// run itself: a stream decoded to its end needs no walk of earlier headers).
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
// stable names of a kind and of a status.
const char* tamrak_web_status_text(TamrakWebSession* session) { return session->status.text; }
const char* tamrak_web_kind_name(int kind) { return tamrak_kind_name(kind); }
const char* tamrak_web_status_name(int status) { return tamrak_status_name(status); }

}  // extern "C"
