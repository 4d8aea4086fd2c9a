/*
 * Surveys a stream by walking its record headers through the library, then turns the findings into
 * text and figures. survey_stream fills a StreamSurvey, and the other functions read that survey
 * or single values from it and change nothing. The refusal text, the cut text, the duration and
 * the bitrate therefore describe a file only after survey_stream has run on it. The verdict on a
 * stream is the library's own; the field checks here just put a refusal into words.
 */
#include "driver/stream_survey.h"

#include <cmath>

#include "driver/open_stream.h"

namespace tamrak {
namespace {

// The codes of the information block's transform and coder fields.
constexpr std::uint32_t TRANSFORM_LAPPED = 5;
constexpr std::uint32_t TRANSFORM_LAPPED_0X105 = 0x105;
constexpr std::uint32_t TRANSFORM_LOSSLESS = 0x03020000;
constexpr std::int32_t CODER_HUFFMAN = -1;
constexpr std::int32_t CODER_HUFFMAN_ALT = -4;
constexpr std::int32_t CODER_NEMESIS = -16;

// The information block: 40 bytes at offset 132.
constexpr std::uint64_t INFO_OFFSET = 132;
constexpr std::uint64_t INFO_END = INFO_OFFSET + 40;

}  // namespace

StreamKind stream_kind(const TamrakInfo& info) {
  switch (info.transform_code) {
    case TRANSFORM_LAPPED: return StreamKind::LAPPED;
    case TRANSFORM_LAPPED_0X105: return StreamKind::LAPPED_0X105;
    case TRANSFORM_LOSSLESS: return StreamKind::LOSSLESS;
    default: return StreamKind::UNKNOWN;
  }
}

const char* stream_kind_name(StreamKind kind) {
  switch (kind) {
    case StreamKind::LAPPED: return "lapped";
    case StreamKind::LAPPED_0X105: return "lapped_0x105";
    case StreamKind::LOSSLESS: return "lossless";
    case StreamKind::UNKNOWN: break;
  }
  return "unknown";
}

const char* coder_name(std::int32_t coder_code) {
  if (coder_code == CODER_HUFFMAN || coder_code == CODER_HUFFMAN_ALT) return "huffman";
  if (coder_code == CODER_NEMESIS) return "NEMESIS";
  return "unknown";
}

// The library's verdict decides first, and the field checks are reached only for
// TAMRAK_NOT_LAPPED_STREAM. They name the first field out of range, so a Huffman-coded lapped
// stream with 3 channels and 8 bits per sample is reported for its channel count alone.
std::string refusal_reason(const StreamSurvey& survey) {
  const TamrakInfo& info = survey.info;
  switch (info.decodable) {
    case TAMRAK_OK: return "";
    case TAMRAK_REFUSED_LOSSLESS: return "lossless stream";
    case TAMRAK_REFUSED_STEREO_0X105: return "stereo stream with transform code 0x105";
    case TAMRAK_REFUSED_NEMESIS: return "NEMESIS-coded stream";
    case TAMRAK_NOT_LAPPED_STREAM: break;
    default: return tamrak_strerror(info.decodable);
  }
  if (!survey.info_complete) {
    return "not a MIO stream: " + std::to_string(info.input_size) +
           " bytes, too short for the information block";
  }
  if (survey.kind == StreamKind::UNKNOWN) return "not a lapped-transform MIO stream";
  if (survey.kind == StreamKind::LOSSLESS) return "lossless stream";
  if (info.coder_code != CODER_HUFFMAN && info.coder_code != CODER_HUFFMAN_ALT &&
      info.coder_code != CODER_NEMESIS) {
    return "unknown coder code " + std::to_string(info.coder_code);
  }
  if (info.channel_count < 1 || info.channel_count > 2) {
    return "channel count " + std::to_string(info.channel_count) + " (1 or 2 only)";
  }
  if (info.bits_per_sample != 16) {
    return std::to_string(info.bits_per_sample) + " bits per sample (16 only)";
  }
  if (info.position_degree < 8 || info.position_degree > 12) {
    return "position degree " + std::to_string(info.position_degree) + " (8 to 12 only)";
  }
  if (info.lap_factor != 1) return "lap factor " + std::to_string(info.lap_factor) + " (1 only)";
  return "information block refused";
}

int survey_stream(std::FILE* input, StreamSurvey& survey) {
  survey = StreamSurvey{};
  OpenStream opened;
  if (const int result = tamrak_open_file(&opened.stream, input); result != TAMRAK_OK) return result;
  TamrakStream* stream = opened.stream;
  tamrak_info(stream, &survey.info);
  // The block ends at 132 + 40 = 172, so a file of 172 bytes holds it whole and one of 171 does
  // not.
  survey.info_complete = survey.info.input_size >= INFO_END;
  survey.kind = stream_kind(survey.info);
  survey.accepted = survey.info.decodable == TAMRAK_OK || survey.info.decodable < 0;

  const std::uint64_t size = survey.info.input_size;
  TamrakRecord record{};
  std::uint64_t at = tamrak_first_record(stream);
  int walked = TAMRAK_OK;
  // When the walk stops, `at` is the offset of the first record that could not be read; the test
  // after the loop relies on that.
  for (; (walked = tamrak_record_at(stream, at, &record)) == TAMRAK_OK; at = record.next_offset) {
    ++survey.records;
    survey.claimed_samples += record.frames;
    if (record.fresh_model != 0) ++survey.fresh_model_packets;
    if (record.next_offset > size) {
      survey.cut = true;
      // `records` already counts this one, hence the minus 1. `at` then moves past `size`, so the
      // header test after the loop leaves this result alone.
      survey.cut_record = survey.records - 1;
      survey.cut_offset = at;
    }
  }
  if (walked != TAMRAK_END_OF_STREAM) return walked;
  if (at < size) {  // the file ends inside this record's headers
    survey.cut = true;
    // The unfinished record was not counted, so the number of whole ones is its index: after 3
    // whole records, index 3.
    survey.cut_record = survey.records;
    survey.cut_offset = at;
    survey.claims_known = false;
  }
  // This comes last because it takes precedence over a cut found in the walk: cut_offset is
  // replaced, and cut_text tests cut_in_information_block before it looks at cut_record.
  if (survey.accepted && !survey.info_complete) {
    survey.cut = true;
    survey.cut_in_information_block = true;
    survey.cut_offset = INFO_OFFSET;
  }
  return TAMRAK_OK;
}

std::string cut_text(const StreamSurvey& survey) {
  if (!survey.cut) return "";
  if (survey.cut_in_information_block) {
    return "the file ends inside the information block (byte " + std::to_string(survey.cut_offset) +
           ")";
  }
  return "the file ends inside record " + std::to_string(survey.cut_record) + " (byte " +
         std::to_string(survey.cut_offset) + ")";
}

double claimed_seconds(const StreamSurvey& s) {
  return s.info.sample_rate == 0 ? 0.0
                                 : static_cast<double>(s.claimed_samples) / s.info.sample_rate;
}

double bitrate_kbps(const StreamSurvey& s) {
  const double seconds = claimed_seconds(s);
  if (seconds <= 0.0) return 0.0;
  // Bytes times 8 over seconds is bits per second; dividing by 100, rounding and dividing by 10
  // keeps one decimal. 1,000,000 bytes over 60 s give 133333.3, then 1333, then 133.3.
  return std::round(static_cast<double>(s.info.input_size) * 8.0 / seconds / 100.0) / 10.0;
}

}  // namespace tamrak
