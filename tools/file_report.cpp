#include "tools/file_report.h"

#include <cinttypes>
#include <cstdio>

namespace tamrak {

const char* status_name(FileStatus status) {
  switch (status) {
    case FileStatus::OK: return "ok";
    case FileStatus::DAMAGED: return "damaged";
    case FileStatus::REFUSED: return "refused";
    case FileStatus::ERROR: break;
  }
  return "error";
}

double report_seconds(const FileReport& report) {
  if (!report.has_format || report.sample_rate == 0) return 0.0;
  return static_cast<double>(report.samples) / report.sample_rate;
}

nlohmann::ordered_json report_json(const FileReport& report, bool with_output) {
  nlohmann::ordered_json j;
  j["path"] = report.path;
  if (with_output) {
    j["output"] = report.written ? nlohmann::ordered_json(report.output) : nullptr;
  }
  j["status"] = status_name(report.status);
  j["sample_rate"] = report.has_format ? nlohmann::ordered_json(report.sample_rate) : nullptr;
  j["channels"] = report.has_format ? nlohmann::ordered_json(report.channels) : nullptr;
  j["samples"] = report.samples;
  j["seconds"] = report_seconds(report);
  j["clipped"] = report.clipped;
  j["claimed_samples"] = report.claimed_samples;
  if (report.stopped_early) {
    j["stopped_at_record"] = report.stopped_at_record;
    j["stopped_at_byte"] = report.stopped_at_byte;
  }
  if (!report.problem.empty()) j["problem"] = report.problem;
  return j;
}

std::string report_line(const FileReport& report) {
  std::string line = report.path + ": " + status_name(report.status);
  if (!report.problem.empty()) line += ": " + report.problem;
  if (!report.has_format) return line;
  char details[256];
  std::snprintf(details, sizeof details,
                " (%" PRIu32 " channel%s, %" PRIu32 " Hz, %" PRIu64 " of %" PRIu64
                " samples, %.3f s, %" PRIu64 " clipped)",
                report.channels, report.channels == 1 ? "" : "s", report.sample_rate,
                report.samples, report.claimed_samples, report_seconds(report), report.clipped);
  return line + details;
}

}  // namespace tamrak
