// miotool info: what MIO files hold, from their information blocks and
// record headers alone (no audio is decoded).

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "tools/batch.h"
#include "tools/commands.h"
#include "tools/file_conversion.h"
#include "tools/file_report.h"
#include "tools/stream_survey.h"

namespace tamrak {
namespace {

struct FileInfo {
  std::string path;
  bool opened = false;
  std::string problem;  // why it could not be read
  StreamSurvey survey;
};

// ok: a stream the decoder takes, whole; damaged: cut short; refused: a kind
// that is not decoded (or not a MIO stream); error: unreadable.
FileStatus info_status(const FileInfo& f) {
  if (!f.opened) return FileStatus::ERROR;
  if (!refusal_reason(f.survey).empty()) return FileStatus::REFUSED;
  return f.survey.cut ? FileStatus::DAMAGED : FileStatus::OK;
}

std::string info_problem(const FileInfo& f) {
  if (!f.opened) return f.problem;
  const std::string refusal = refusal_reason(f.survey);
  if (!refusal.empty()) return refusal;
  if (!f.survey.cut) return "";
  return "the file ends inside record " + std::to_string(f.survey.cut_record) + " (byte " +
         std::to_string(f.survey.cut_offset) + ")";
}

// A MIO stream's fields are told; a file that is none gets only its status.
bool described(const FileInfo& f) {
  return f.opened && f.survey.info_complete && f.survey.kind != StreamKind::UNKNOWN;
}

double info_seconds(const StreamSurvey& s) {
  return s.info.sample_rate == 0 ? 0.0
                                 : static_cast<double>(s.claimed_samples) / s.info.sample_rate;
}

// Kilobits per second of the whole file, to one decimal; 0 without duration.
double bitrate_kbps(const StreamSurvey& s) {
  const double seconds = info_seconds(s);
  if (seconds <= 0.0) return 0.0;
  return std::round(static_cast<double>(s.info.input_size) * 8.0 / seconds / 100.0) / 10.0;
}

nlohmann::ordered_json info_json(const FileInfo& f) {
  nlohmann::ordered_json j;
  j["path"] = f.path;
  j["status"] = status_name(info_status(f));
  if (described(f)) {
    const StreamSurvey& s = f.survey;
    j["kind"] = stream_kind_name(s.kind);
    j["transform_code"] = s.info.transform_code;
    j["coder"] = coder_name(s.info.coder_code);
    j["coder_code"] = s.info.coder_code;
    j["sample_rate"] = s.info.sample_rate;
    j["channels"] = s.info.channel_count;
    j["bits_per_sample"] = s.info.bits_per_sample;
    j["position_degree"] = s.info.position_degree;
    j["records"] = s.records;
    j["fresh_model_packets"] = s.fresh_model_packets;
    j["samples"] = s.claimed_samples;
    j["seconds"] = info_seconds(s);
    j["bitrate_kbps"] = bitrate_kbps(s);
    j["bytes"] = s.info.input_size;
  }
  const std::string problem = info_problem(f);
  if (!problem.empty()) j["problem"] = problem;
  return j;
}

std::string info_line(const FileInfo& f) {
  std::string line = f.path + ": ";
  if (described(f)) {
    const StreamSurvey& s = f.survey;
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s (transform 0x%" PRIX32 ", %s coder %" PRId32 "), %" PRIu32 " channel%s, %" PRIu32
                  " Hz, %" PRIu32 " bits, position degree %" PRIu32 ", %" PRIu64
                  " record%s (%" PRIu64 " fresh model), %" PRIu64 " samples, %.3f s, %.1f kbps",
                  stream_kind_name(s.kind), s.info.transform_code, coder_name(s.info.coder_code),
                  s.info.coder_code, s.info.channel_count, s.info.channel_count == 1 ? "" : "s",
                  s.info.sample_rate, s.info.bits_per_sample, s.info.position_degree, s.records,
                  s.records == 1 ? "" : "s", s.fresh_model_packets, s.claimed_samples, info_seconds(s), bitrate_kbps(s));
    line += text;
    const FileStatus status = info_status(f);
    if (status != FileStatus::OK) {
      line += std::string("; ") + status_name(status) + ": " + info_problem(f);
    }
    return line;
  }
  return line + status_name(info_status(f)) + ": " + info_problem(f);
}

}  // namespace

CLI::App* add_info_command(CLI::App& app, BatchOptions& command) {
  CLI::App* sub = app.add_subcommand(
      "info", "Tell what MIO files hold, from their headers and records alone (no audio is "
              "decoded).");
  add_batch_options(*sub, command,
                    "One JSON object per file instead of a line: path, status, kind, "
                    "transform_code, coder, coder_code, sample_rate, channels, bits_per_sample, "
                    "position_degree, records, fresh_model_packets, samples (per channel, as "
                    "the records claim), seconds, bitrate_kbps, bytes, problem");
  sub->footer("Exit codes: 0 every file was read; 1 a file could not be read or is not a MIO "
              "stream; 2 usage error.");
  return sub;
}

int run_info(BatchOptions& command) {
  if (const int problem = gather_inputs(command); problem != 0) return problem;
  std::vector<FileInfo> files(command.inputs.size());
  int exit_code = EXIT_ALL_WELL;
  run_batch(
      files.size(), plan_batch(command, files.size()).jobs,
      [&](std::size_t i) {
        FileInfo& f = files[i];
        f.path = command.inputs[i];
        InputFile input;
        if (open_input(input, f.path, f.problem) != 0) return;
        if (const int surveyed = survey_stream(input.file, f.survey); surveyed != TAMRAK_OK) {
          f.problem = std::string("cannot walk the records: ") + tamrak_strerror(surveyed);
        } else {
          f.opened = true;
        }
        close_input(input);
      },
      [&](std::size_t i) {
        const FileInfo& f = files[i];
        if (!described(f)) exit_code = EXIT_SOME_FILE;
        if (command.json) std::printf("%s\n", info_json(f).dump().c_str());
        else std::printf("%s\n", info_line(f).c_str());
      });
  std::fflush(stdout);
  return exit_code;
}

}  // namespace tamrak
