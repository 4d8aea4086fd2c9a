/*
 * Walks a MIO stream from record to record, collecting its information fields, its record and
 * sample counts and the place where the file is cut off, then puts those findings into words.
 * survey_stream comes first: it fills the StreamSurvey that refusal_reason and cut_text read
 * without touching the file. The name functions turn codes into fixed strings, with "unknown" for
 * the rest.
 */
#include "tools/stream_survey.h"

#include "format/file_records.h"

namespace tamrak {

StreamKind stream_kind(const StreamInfo& info) {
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

// NOT_LAPPED_STREAM alone leaves the switch for the field checks, where the first mismatch wins:
// with position degree 13 and lap factor 2, only the degree is named.
std::string refusal_reason(const StreamSurvey& survey) {
  const StreamInfo& info = survey.info;
  switch (info.decodable) {
    case Result::OK: return "";
    case Result::REFUSED_LOSSLESS: return "lossless stream";
    case Result::REFUSED_STEREO_0X105: return "stereo stream with transform code 0x105";
    case Result::REFUSED_NEMESIS: return "NEMESIS-coded stream";
    case Result::NOT_LAPPED_STREAM: break;
    default: return result_text(info.decodable);
  }
  // Tested before the fields, since a file this short does not hold all of them.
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

// Returns an error only when opening fails, with the survey left at its defaults; a refused or
// truncated stream still gives OK, and the survey's flags tell.
Result survey_stream(std::FILE* input, StreamSurvey& survey) {
  survey = StreamSurvey{};
  StreamHandle stream;
  if (const Result opened = open_stream_file(stream, input); opened != Result::OK) return opened;
  survey.info = stream_info(*stream);
  survey.info_complete = survey.info.input_size >= SOUND_INFO_OFFSET + SOUND_INFO_SIZE;
  survey.kind = stream_kind(survey.info);
  survey.accepted = survey.info.decodable == Result::OK || is_refusal(survey.info.decodable);

  const std::uint64_t size = survey.info.input_size;
  RecordEntry entry;
  std::uint64_t at = stream_first_record(*stream);
  for (; stream_record_at(*stream, at, entry) == Result::OK; at = entry.next_offset) {
    ++survey.records;
    survey.claimed_samples += entry.sample_count;
    if (entry.fresh_model) ++survey.fresh_model_packets;
    // A record that runs past the end is still counted. With size 1000 and a third record at 900
    // ending at 1100, cut_record is 2 (counted from zero) and cut_offset 900; at then moves to
    // 1100, so the check after the loop leaves them alone.
    if (entry.next_offset > size) {
      survey.cut = true;
      survey.cut_record = survey.records - 1;
      survey.cut_offset = at;
    }
  }
  if (at < size) {  // the file ends inside this record's headers
    survey.cut = true;
    survey.cut_record = survey.records;
    survey.cut_offset = at;
    // The sample count of this record was not read, so claimed_samples falls short of the full
    // claim.
    survey.claims_known = false;
  }
  // Runs last so that a cut information block overrides the offset of a record cut; cut_record may
  // keep its value, which cut_text passes over by testing this flag first.
  if (survey.accepted && !survey.info_complete) {
    survey.cut = true;
    survey.cut_in_information_block = true;
    survey.cut_offset = SOUND_INFO_OFFSET;
  }
  return Result::OK;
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

}  // namespace tamrak
