/*
 * Turns a FileReport into the words, exit code, JSON object and text line that the commands show.
 * classify_survey copies the library's verdict into the report once a survey is stored there;
 * report_json and report_line then read the report without changing it. Flags such as surveyed,
 * decoded and stopped_early say which fields count, and a fact whose flag is unset becomes null in
 * the JSON or is left off the line. File names go into the JSON through put_name, so their exact
 * bytes survive there even when they are not UTF-8.
 */
#include "tools/file_report.h"

#include <cinttypes>
#include <cstdio>

namespace tamrak {

const char* status_name(FileStatus status) {
  switch (status) {
    case FileStatus::OK: return "ok";
    case FileStatus::DAMAGED: return "damaged";
    case FileStatus::REFUSED: return "refused";
    case FileStatus::SKIPPED: return "skipped";
    // ERROR leaves a switch that has no default label, so a compiler can warn when a new status is
    // not handled, and a value outside the enum still gets a name.
    case FileStatus::ERROR: break;
  }
  return "error";
}

int status_exit_code(FileStatus status) {
  switch (status) {
    case FileStatus::OK:
    case FileStatus::SKIPPED: return 0;
    case FileStatus::REFUSED: return 2;
    case FileStatus::DAMAGED:
    case FileStatus::ERROR: break;
  }
  return 1;
}

bool is_utf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned c = s[i];
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 could only start overlong two-byte forms, and 80 to BF are continuation bytes, so
    // none of them is accepted as a lead byte. `length` counts the bytes that follow the lead.
    if (c >= 0xC2 && c <= 0xDF) length = 1;
    else if (c >= 0xE0 && c <= 0xEF) length = 2;
    else if (c >= 0xF0 && c <= 0xF4) length = 3;
    else return false;
    // The second byte's range rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    if (c == 0xE0) low = 0xA0;
    // ED 9F BF is U+D7FF, the last code point before the surrogates; ED A0 80 would be U+D800 and
    // fails on its second byte.
    if (c == 0xED) high = 0x9F;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    // A sequence cut by the end of the text fails before its missing bytes are read: for a lone
    // C3, i is 0, length is 1 and n is 1.
    if (i + length >= n) return false;
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (std::size_t k = 2; k <= length; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += length + 1;
  }
  return true;
}

void put_name(nlohmann::ordered_json& j, const std::string& key, const std::string& name) {
  j[key] = name;
  if (is_utf8(name)) {
    j[key + "_bytes"] = nullptr;
    return;
  }
  nlohmann::ordered_json bytes = nlohmann::ordered_json::array();
  // char may be signed: without the cast the byte E9 would be stored as -23 instead of 233.
  for (const char c : name) bytes.push_back(static_cast<unsigned char>(c));
  j[key + "_bytes"] = std::move(bytes);
}

std::string json_text(const nlohmann::ordered_json& j) {
  // -1 asks for no line breaks and false leaves non-ASCII characters unescaped; with its default
  // handler dump would throw on invalid UTF-8.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool report_described(const FileReport& report) {
  return report.surveyed && facts_known(report.survey);
}

void classify_survey(FileReport& report) {
  const TamrakStatus& s = report.survey.status;
  switch (s.status) {
    case TAMRAK_STATUS_OK: report.status = FileStatus::OK; break;
    case TAMRAK_STATUS_DAMAGED: report.status = FileStatus::DAMAGED; break;
    case TAMRAK_STATUS_REFUSED: report.status = FileStatus::REFUSED; break;
    default: report.status = FileStatus::ERROR; break;
  }
  report.problem = s.text;
  // Every problem but the stream's kind lies at a record (or at the
  // information block).
  report.stopped_early = s.problem != TAMRAK_PROBLEM_NONE && s.problem != TAMRAK_PROBLEM_NOT_MIO &&
                         s.problem != TAMRAK_PROBLEM_REFUSED_BLOCK &&
                         s.problem != TAMRAK_PROBLEM_REFUSED_KIND;
  report.stopped_at_record = report.stopped_early ? s.record_index : 0;
  report.stopped_at_byte = report.stopped_early ? s.byte_offset : 0;
}

double decoded_seconds(const FileReport& report) {
  if (!report_described(report) || report.survey.info.sample_rate == 0) return 0.0;
  return static_cast<double>(report.decoded_samples) / report.survey.info.sample_rate;
}

namespace {

using Json = nlohmann::ordered_json;

// The value argument is evaluated even when `is_known` is false, so the expressions passed in must
// also work on a report with nothing filled in.
template <typename T>
Json known(bool is_known, const T& value) {
  return is_known ? Json(value) : Json(nullptr);
}

}  // namespace

nlohmann::ordered_json report_json(const FileReport& report, ReportKind kind) {
  Json j;
  put_name(j, "path", report.path);
  if (kind == ReportKind::DECODE) {
    if (report.written) {
      put_name(j, "output", report.output);
    } else {
      // Null is set for both keys that put_name would make, so the object's keys do not depend on
      // whether an output was written.
      j["output"] = nullptr;
      j["output_bytes"] = nullptr;
    }
  }
  j["status"] = status_name(report.status);
  j["problem"] = known(!report.problem.empty(), report.problem);
  const bool facts = report_described(report);
  const StreamFacts& s = report.survey;
  const TamrakInfo& info = s.info;
  const TamrakStatus& status = s.status;
  const bool rated = facts && info.sample_rate != 0;
  const bool claims = facts && status.claims_known != 0;
  j["kind"] = known(facts, tamrak_kind_name(status.kind));
  j["transform_code"] = known(facts, info.transform_code);
  j["coder"] = known(facts, coder_name(info.coder_code));
  j["coder_code"] = known(facts, info.coder_code);
  j["sample_rate"] = known(facts, info.sample_rate);
  j["channels"] = known(facts, info.channel_count);
  j["bits_per_sample"] = known(facts, info.bits_per_sample);
  j["position_degree"] = known(facts, info.position_degree);
  j["records"] = known(facts, status.records);
  j["fresh_model_packets"] = known(facts, status.fresh_model_records);
  j["claimed_samples"] = known(claims, status.claimed_frames);
  j["claimed_seconds"] = known(claims && rated, claimed_seconds(s));
  j["bitrate_kbps"] = known(claims && rated && status.claimed_frames != 0, bitrate_kbps(s));
  // Needs a survey but not known facts, so a surveyed file that is not a MIO stream still shows
  // its size.
  j["bytes"] = known(report.surveyed, status.input_size);
  if (kind == ReportKind::INFO) return j;
  j["decoded_samples"] = known(report.decoded, report.decoded_samples);
  j["decoded_seconds"] = known(report.decoded && rated, decoded_seconds(report));
  j["clipped"] = known(report.decoded, report.clipped);
  j["stopped_at_record"] = known(report.stopped_early, report.stopped_at_record);
  j["stopped_at_byte"] = known(report.stopped_early, report.stopped_at_byte);
  return j;
}

std::string report_line(const FileReport& report, const std::string& shown_path) {
  std::string line = shown_path + ": " + status_name(report.status);
  if (!report.problem.empty()) line += ": " + report.problem;
  // The figures follow a problem as well as an ok, but they need both a decoding and known header
  // facts.
  if (!report.decoded || !report_described(report)) return line;
  const TamrakInfo& info = report.survey.info;
  const TamrakStatus& status = report.survey.status;
  const std::string claimed =
      status.claims_known != 0 ? std::to_string(status.claimed_frames) : "an unknown number of";
  char details[320];
  std::snprintf(details, sizeof details,
                " (%" PRIu32 " channel%s, %" PRIu32 " Hz, %" PRIu64 " of %s samples, %.3f s, %" PRIu64
                " clipped)",
                info.channel_count, info.channel_count == 1 ? "" : "s", info.sample_rate,
                report.decoded_samples, claimed.c_str(), decoded_seconds(report), report.clipped);
  return line + details;
}

}  // namespace tamrak
