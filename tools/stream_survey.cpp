#include "tools/stream_survey.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "decoder/decoder_state.h"

namespace tamrak {
namespace {

// By position, without the stream's buffer: a record's headers are 24 bytes
// in thousands, so one small read each beats refilling a buffer per seek.
bool read_at(std::FILE* input, std::uint64_t offset, std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(::fileno(input), bytes + done, count - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool setup_accepts(const SoundInfo& info) {
  DecoderState state;
  state.info = info;
  return decoder_setup(state) == 0;
}

}  // namespace

StreamKind stream_kind(const SoundInfo& info) {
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

std::string refusal_reason(const StreamSurvey& survey) {
  const SoundInfo& info = survey.info;
  if (!survey.info_complete) {
    return "not a MIO stream: " + std::to_string(survey.file_size) +
           " bytes, too short for the information block";
  }
  if (survey.kind == StreamKind::UNKNOWN) return "not a lapped-transform MIO stream";
  if (survey.kind == StreamKind::LOSSLESS) return "lossless stream";
  if (!survey.accepted) {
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
  if (survey.kind == StreamKind::LAPPED_0X105 && info.channel_count == 2) {
    return "stereo stream with transform code 0x105";
  }
  if (info.coder_code == CODER_NEMESIS) return "NEMESIS-coded stream";
  return "";
}

int survey_stream(std::FILE* input, StreamSurvey& survey) {
  survey = StreamSurvey{};
  if (fseeko(input, 0, SEEK_END) != 0) return 1;
  const off_t end = ftello(input);
  if (end < 0) return 1;
  survey.file_size = static_cast<std::uint64_t>(end);

  std::uint8_t info_bytes[SOUND_INFO_SIZE] = {};
  survey.info_complete = survey.file_size >= SOUND_INFO_OFFSET + SOUND_INFO_SIZE;
  if (survey.info_complete && !read_at(input, SOUND_INFO_OFFSET, info_bytes, SOUND_INFO_SIZE)) {
    return 1;
  }
  survey.info = sound_info_from_bytes(info_bytes);
  survey.kind = stream_kind(survey.info);
  survey.accepted = survey.info_complete && setup_accepts(survey.info);

  constexpr std::uint64_t HEADERS = RECORD_HEADER_SIZE + PACKET_HEADER_SIZE;
  std::uint64_t at = FIRST_RECORD_OFFSET;
  // Every record moves at least 16 bytes on, so the walk ends.
  while (at < survey.file_size) {
    if (survey.file_size - at < HEADERS) {
      survey.cut = true;
      survey.cut_record = survey.records;
      survey.cut_offset = at;
      break;
    }
    std::uint8_t bytes[HEADERS];
    if (!read_at(input, at, bytes, HEADERS)) return 1;
    RecordHeader record;
    PacketHeader packet;
    std::copy(bytes, bytes + RECORD_HEADER_SIZE, record.bytes.begin());
    std::copy(bytes + RECORD_HEADER_SIZE, bytes + HEADERS, packet.bytes.begin());
    ++survey.records;
    survey.claimed_samples += packet_sample_count(packet);
    if (packet_fresh_model(packet)) ++survey.fresh_model_packets;
    const std::uint64_t next = at + RECORD_HEADER_SIZE + record_payload_length(record);
    if (next > survey.file_size) {
      survey.cut = true;
      survey.cut_record = survey.records - 1;
      survey.cut_offset = at;
    }
    at = next;
  }
  return 0;
}

}  // namespace tamrak
