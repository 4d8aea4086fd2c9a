// What the library finds a stream to be: its kind from the information
// block, what the record walk says, and how decoding ended, in one record
// and one text that every interface reports as it is.

#include <cstddef>
#include <cstring>

#include "api/public_common.h"
#include "api/stream_records.h"
#include "api/stream_state.h"

using namespace tamrak;

namespace {

// Judges an open stream and fills one TamrakStatus with counts, a single problem, its place and a
// sentence for it. tamrak_status clears the caller's record and hands it to fill_status, which
// takes the record counts from a finished decoding run or else from a walk of the headers. It then
// picks one problem by a fixed precedence, and the status class and the text are derived from that
// problem. The text goes straight into the record's fixed buffer. The name functions turn codes
// into constant strings, and tamrak_info_from_bytes interprets a bare information block without a
// stream.
constexpr std::uint64_t INFO_END = SOUND_INFO_OFFSET + SOUND_INFO_SIZE;

struct Problem {
  std::int32_t problem = TAMRAK_PROBLEM_NONE;
  std::uint64_t index = 0;
  std::uint64_t offset = 0;
};

// The status's words, put together without the formatted-print machinery
// (which would more than double what the web module carries for them).
struct Text {
  char* at;
  std::size_t room;  // bytes left, the terminator's included

  // Stops copying with one byte left, so text that does not fit is cut short: a room of 8 takes at
  // most 7 characters. The terminator is written even when nothing is copied, so room must start
  // at 1 or more.
  Text& operator<<(const char* words) {
    for (; *words != '\0' && room > 1; ++words, --room) *at++ = *words;
    *at = '\0';
    return *this;
  }
  Text& operator<<(std::uint64_t value) {
    // The largest 64-bit value has 20 digits; the last byte is the terminator.
    char digits[21];
    char* d = digits + sizeof digits;
    *--d = '\0';
    // Digits are filled from the back, and the body runs once before the test so that 0 prints as
    // "0".
    do {
      *--d = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    return *this << d;
  }
  Text& operator<<(std::int32_t value) {
    if (value < 0) *this << "-";
    // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
    // bits: -2147483648 becomes 2147483648.
    return *this << static_cast<std::uint64_t>(value < 0 ? -std::int64_t{value} : value);
  }
};

// Why set-up refuses a block, in words.
void not_mio_text(const TamrakInfo& info, Text text) {
  // The first failing test names the reason, so the order matters when several fields are wrong.
  // Length comes first because bytes past the input's end read as 0 and would otherwise be blamed
  // on a field. The last branch tests nothing: it relies on set-up having refused the block for
  // one of these reasons.
  if (info.input_size < INFO_END) {
    text << "not a MIO stream: " << info.input_size << " bytes, too short for the information block";
  } else if (info.transform_code != TRANSFORM_LAPPED && info.transform_code != TRANSFORM_LAPPED_0X105) {
    text << "not a lapped-transform MIO stream";
  } else if (info.coder_code != CODER_HUFFMAN && info.coder_code != CODER_HUFFMAN_ALT &&
             info.coder_code != CODER_NEMESIS) {
    text << "unknown coder code " << info.coder_code;
  } else if (info.channel_count < 1 || info.channel_count > 2) {
    text << "channel count " << std::uint64_t{info.channel_count} << " (1 or 2 only)";
  } else if (info.bits_per_sample != 16) {
    text << std::uint64_t{info.bits_per_sample} << " bits per sample (16 only)";
  } else if (info.position_degree < 8 || info.position_degree > 12) {
    text << "position degree " << std::uint64_t{info.position_degree} << " (8 to 12 only)";
  } else {
    text << "lap factor " << std::uint64_t{info.lap_factor} << " (1 only)";
  }
}

const char* refused_kind_text(std::int32_t kind) {
  switch (kind) {
    case TAMRAK_KIND_LOSSLESS: return "lossless stream";
    case TAMRAK_KIND_STEREO_0X105: return "stereo stream with transform code 0x105";
    default: return "NEMESIS-coded stream";
  }
}

void problem_text(const TamrakStatus& st, Text text) {
  // Reads the place from the status, which must therefore be filled in before the text is made. It
  // returns the text so that a caller can continue the sentence after the place.
  const auto at_record = [&st](Text& t) -> Text& {
    return t << "record " << st.record_index << " (byte " << st.byte_offset << ")";
  };
  switch (st.problem) {
    case TAMRAK_PROBLEM_NONE: text << ""; return;
    case TAMRAK_PROBLEM_REFUSED_KIND: text << refused_kind_text(st.kind); return;
    case TAMRAK_PROBLEM_CUT_INFORMATION_BLOCK:
      // The byte printed is where the block starts, not where the file ends.
      text << "the file ends inside the information block (byte " << st.byte_offset << ")";
      return;
    case TAMRAK_PROBLEM_CUT_HEADERS:
    case TAMRAK_PROBLEM_CUT_PAYLOAD: at_record(text << "the file ends inside "); return;
    case TAMRAK_PROBLEM_READ_FAILED: at_record(text << "reading the input failed at "); return;
    case TAMRAK_PROBLEM_PACKET_TOO_LARGE:
      at_record(text << "decoding stopped at ") << ": a packet too large to decode";
      return;
    case TAMRAK_PROBLEM_OUT_OF_MEMORY: at_record(text << "decoding stopped at ") << ": out of memory"; return;
    default: at_record(text << "decoding stopped at "); return;
  }
}

std::int32_t stop_problem(int result) {
  switch (result) {
    case TAMRAK_END_OF_STREAM: return TAMRAK_PROBLEM_NONE;
    case TAMRAK_PACKET_TOO_LARGE: return TAMRAK_PROBLEM_PACKET_TOO_LARGE;
    case TAMRAK_READ_FAILED: return TAMRAK_PROBLEM_READ_FAILED;
    case TAMRAK_OUT_OF_MEMORY: return TAMRAK_PROBLEM_OUT_OF_MEMORY;
    default: return TAMRAK_PROBLEM_PACKET_FAILED;
  }
}

// What the walk of the record headers found wrong, with its result.
int walk_problem(TamrakStream& s, TamrakStatus& st, Problem& found) {
  // Set beforehand so that a walk that throws counts as out of memory; an exception leaving here
  // would end the program at the noexcept entry point.
  int walked = TAMRAK_OUT_OF_MEMORY;
  try {
    walked = walk_to(s, UINT64_MAX);
  } catch (...) {
  }
  const SeekIndex& index = s.index;
  // Copied before the result is checked, so a walk that failed partway still reports the records
  // it reached.
  st.records = index.frontier.index;
  st.claimed_frames = index.frontier.frame;
  st.fresh_model_records = index.fresh_records;
  const std::uint64_t size = s.input.size;
  const std::uint64_t at = index.frontier.offset;
  if (walked != TAMRAK_OK) {
    found = {walked == TAMRAK_READ_FAILED ? TAMRAK_PROBLEM_READ_FAILED : TAMRAK_PROBLEM_OUT_OF_MEMORY,
             index.frontier.index, at};
    return walked;
  }
  // The frontier is where the next record would start. In an input of 1000 bytes, 1000 is a clean
  // end, 990 leaves 10 bytes that cannot hold a record's 24 bytes of headers, and 1040 means the
  // last payload runs 40 bytes past the end. Only leftover bytes make the claimed total uncertain.
  st.claims_known = at >= size ? 1 : 0;
  if (at < size) {
    found = {TAMRAK_PROBLEM_CUT_HEADERS, index.frontier.index, at};
  } else if (at > size && index.frontier.index > 0) {
    // The record at fault is the one before the frontier. The index test above keeps 0 - 1 from
    // wrapping when the input ends before any record.
    found = {TAMRAK_PROBLEM_CUT_PAYLOAD, index.frontier.index - 1, index.last_offset};
  }
  return TAMRAK_OK;
}

// A problem code not listed here counts as damage, failed reads included.
std::int32_t status_of(std::int32_t problem) {
  switch (problem) {
    case TAMRAK_PROBLEM_NONE: return TAMRAK_STATUS_OK;
    case TAMRAK_PROBLEM_NOT_MIO:
    case TAMRAK_PROBLEM_REFUSED_BLOCK:
    case TAMRAK_PROBLEM_REFUSED_KIND: return TAMRAK_STATUS_REFUSED;
    case TAMRAK_PROBLEM_OUT_OF_MEMORY: return TAMRAK_STATUS_FAILED;
    default: return TAMRAK_STATUS_DAMAGED;
  }
}

// What a run decoded from the first record to the end of the records says
// of them, as a walk would: every record's headers were read on the way.
void decoded_records(const TamrakStream& s, TamrakStatus& st, Problem& found) {
  const std::uint64_t size = s.input.size;
  const std::uint64_t at = s.end.record_offset;
  st.records = s.end.record_index;
  st.claimed_frames = s.end.frames;
  // Counted once per record however often it is decoded again after a seek, since count_decoded
  // only accepts the next record of the run from the first.
  st.fresh_model_records = s.decoded_fresh;
  st.claims_known = at >= size ? 1 : 0;
  // The same comparison as in walk_problem; the two must agree, or a stream's status would depend
  // on whether it had been decoded.
  if (at < size) {
    found = {TAMRAK_PROBLEM_CUT_HEADERS, s.end.record_index, at};
  } else if (at > size && s.end.record_index > 0) {
    found = {TAMRAK_PROBLEM_CUT_PAYLOAD, s.end.record_index - 1, s.decoded_last_offset};
  }
}

int fill_status(TamrakStream& s, TamrakStatus& st) {
  st = TamrakStatus{};
  const TamrakInfo& info = s.info;
  st.kind = info.kind;
  st.decodable = info.decodable;
  st.input_size = s.input.size;
  // Until every record before the stop has been decoded, the end is provisional and these fields
  // stay at their defaults.
  if (s.end_certain) {
    st.decoded = 1;
    st.result = s.end.result;
    st.event = s.end.event;
    st.event_value = s.end.event_value;
    st.decoded_frames = s.end.frames;
  }
  int result = TAMRAK_OK;
  Problem found;
  Problem records;
  // The records of a stream that names a kind: from the run that decoded
  // them all when there was one, else from the walk of their headers.
  if (info.kind != TAMRAK_KIND_NOT_MIO) {
    // A run that stopped on a failure has not seen the later records, so their counts need the
    // walk.
    if (st.decoded != 0 && s.end.result == TAMRAK_END_OF_STREAM && !s.index.done) {
      decoded_records(s, st, records);
    } else {
      result = walk_problem(s, st, records);
    }
  }
  // The first match wins: what the block says outranks how decoding stopped, and that outranks
  // what the record headers show.
  if (info.kind == TAMRAK_KIND_NOT_MIO) {
    found.problem = TAMRAK_PROBLEM_NOT_MIO;
  } else if (info.kind == TAMRAK_KIND_LAPPED && info.decodable == TAMRAK_NOT_LAPPED_STREAM) {
    found.problem = TAMRAK_PROBLEM_REFUSED_BLOCK;
  } else if (info.kind != TAMRAK_KIND_LAPPED) {
    found.problem = TAMRAK_PROBLEM_REFUSED_KIND;
  } else if (info.decodable == TAMRAK_OUT_OF_MEMORY) {
    // No packet was reached, so the place given is the first record.
    found = {TAMRAK_PROBLEM_OUT_OF_MEMORY, 0, FIRST_RECORD_OFFSET};
  } else if (s.input.size < INFO_END) {
    found = {TAMRAK_PROBLEM_CUT_INFORMATION_BLOCK, 0, SOUND_INFO_OFFSET};
  } else if (st.decoded != 0 && s.end.result != TAMRAK_END_OF_STREAM) {
    // Every record before the stop was read and decoded: nothing the walk
    // finds lies before it, and a walk that could not read is no problem
    // of the stream's.
    found = {stop_problem(s.end.result), s.end.record_index, s.end.record_offset};
    result = TAMRAK_OK;
  } else {
    found = records;
  }
  if (found.problem == TAMRAK_PROBLEM_NONE) found = Problem{};
  // The place must be stored before problem_text runs, as it reads these fields back.
  st.problem = found.problem;
  st.record_index = found.index;
  st.byte_offset = found.offset;
  st.status = status_of(found.problem);
  if (found.problem == TAMRAK_PROBLEM_NOT_MIO || found.problem == TAMRAK_PROBLEM_REFUSED_BLOCK) {
    not_mio_text(info, Text{st.text, sizeof st.text});
  } else {
    problem_text(st, Text{st.text, sizeof st.text});
  }
  return result;
}

}  // namespace

extern "C" {

const char* tamrak_kind_name(int kind) noexcept {
  switch (kind) {
    case TAMRAK_KIND_NOT_MIO: return "not_mio";
    case TAMRAK_KIND_LAPPED: return "lapped";
    case TAMRAK_KIND_LOSSLESS: return "lossless";
    case TAMRAK_KIND_STEREO_0X105: return "stereo_0x105";
    case TAMRAK_KIND_NEMESIS: return "nemesis";
    default: return "unknown";
  }
}

// Codes outside the list give "unknown" rather than null, as in the other name functions.
const char* tamrak_status_name(int status) noexcept {
  switch (status) {
    case TAMRAK_STATUS_OK: return "ok";
    case TAMRAK_STATUS_DAMAGED: return "damaged";
    case TAMRAK_STATUS_REFUSED: return "refused";
    case TAMRAK_STATUS_FAILED: return "error";
    default: return "unknown";
  }
}

const char* tamrak_problem_name(int problem) noexcept {
  switch (problem) {
    case TAMRAK_PROBLEM_NONE: return "none";
    case TAMRAK_PROBLEM_NOT_MIO: return "not_mio";
    case TAMRAK_PROBLEM_REFUSED_BLOCK: return "refused_block";
    case TAMRAK_PROBLEM_REFUSED_KIND: return "refused_kind";
    case TAMRAK_PROBLEM_CUT_INFORMATION_BLOCK: return "cut_information_block";
    case TAMRAK_PROBLEM_CUT_HEADERS: return "cut_headers";
    case TAMRAK_PROBLEM_CUT_PAYLOAD: return "cut_payload";
    case TAMRAK_PROBLEM_PACKET_FAILED: return "packet_failed";
    case TAMRAK_PROBLEM_PACKET_TOO_LARGE: return "packet_too_large";
    case TAMRAK_PROBLEM_READ_FAILED: return "read_failed";
    case TAMRAK_PROBLEM_OUT_OF_MEMORY: return "out_of_memory";
    default: return "unknown";
  }
}

int tamrak_status(TamrakStream* stream, TamrakStatus* status) noexcept {
  // Cleared before the stream is checked, so a null stream still leaves the caller a defined
  // record.
  if (status != nullptr) *status = TamrakStatus{};
  if (stream == nullptr || status == nullptr) return TAMRAK_INVALID_ARGUMENT;
  // The result tells whether the examination worked, not whether the stream is sound: a stream
  // with cut headers gives OK here and carries the damage in the record.
  return fill_status(*stream, *status);
}

int tamrak_info_from_bytes(TamrakInfo* info, const void* block, std::size_t size) noexcept {
  if (info == nullptr || (block == nullptr && size != 0)) return TAMRAK_INVALID_ARGUMENT;
  // Zeroed so that the missing end of a short block reads as 0, as it does for a short input.
  std::uint8_t bytes[SOUND_INFO_SIZE] = {};
  // A block of 12 bytes leaves the other 28 at 0, and bytes beyond 40 are ignored. The size test
  // keeps a null block, allowed when empty, away from memcpy.
  if (size != 0) std::memcpy(bytes, block, size < SOUND_INFO_SIZE ? size : SOUND_INFO_SIZE);
  const SoundInfo sound = sound_info_from_bytes(bytes);
  *info = TamrakInfo{};
  fill_public_info(*info, sound, size >= SOUND_INFO_SIZE);
  info->decodable = info_decodable(sound);
  return TAMRAK_OK;
}

}  // extern "C"
