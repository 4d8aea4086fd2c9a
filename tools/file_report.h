#pragma once
// One input's outcome in miotool decode, test and info: what its headers
// say, how its decoding ended, and the words and JSON object that tell it.
// The three commands share one JSON schema (man/miotool.1.in lists it).

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/stream_facts.h"

namespace tamrak {

// ok: whole (and, for decode and test, decoded to its end); damaged: a MIO
// stream that is cut or whose decoding stopped early; refused: not a MIO
// stream, or a kind that is not decoded; error: the file could not be read
// or the output not written.
// skipped: decode -n found its output whole and left it; or a symbolic link
// to a folder that -r does not follow. Nothing was done.
enum class FileStatus { OK, DAMAGED, REFUSED, ERROR, SKIPPED };

const char* status_name(FileStatus status);

// The exit code a file of this status asks for: 0 ok; 1 damaged or error;
// 2 refused (nothing decodable: a refused kind or not a MIO stream). A run
// exits with the largest of its files'.
int status_exit_code(FileStatus status);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool is_utf8(const std::string& text);

// Sets j[key] to the file name `name`; a name that is not UTF-8 is given
// with each bad byte as U+FFFD, and its exact bytes as j[key + "_bytes"], an
// array of byte values (null for a UTF-8 name).
void put_name(nlohmann::ordered_json& j, const std::string& key, const std::string& name);

// The object as one line of JSON; never fails on bytes that are not UTF-8
// (they become U+FFFD).
std::string json_text(const nlohmann::ordered_json& j);

// Which command the report is for: the keys of its JSON object.
enum class ReportKind { INFO, TEST, DECODE };

struct FileReport {
  std::string path;
  std::string output;  // where the WAV goes ("-": standard output); empty for none
  bool written = false;  // the output now holds this input's WAV
  bool output_exists = false;  // decode -n: the output was there before the run
  FileStatus status = FileStatus::ERROR;
  std::string problem;  // what is wrong, in words; empty when ok
  bool surveyed = false;  // `survey` holds what the library says of the file
  StreamFacts survey;
  bool decoded = false;  // the fields below are set (test and decode)
  std::uint64_t decoded_samples = 0;  // per channel
  std::uint64_t clipped = 0;          // samples at -32768 or 32767
  bool stopped_early = false;         // the stop fields below are set
  std::uint64_t stopped_at_record = 0;
  std::uint64_t stopped_at_byte = 0;
};

// The header facts are known: the library reads the file as a MIO stream
// (of a kind it decodes or refuses).
bool report_described(const FileReport& report);
// Status, problem and stop fields as the library's status says them.
void classify_survey(FileReport& report);

double decoded_seconds(const FileReport& report);

nlohmann::ordered_json report_json(const FileReport& report, ReportKind kind);

// "PATH: ok (2 channels, 44100 Hz, 176400 of 176400 samples, 4.000 s, 0
// clipped)" or "PATH: damaged: WHAT (...)" and the like, without a newline.
// `shown_path` is the path as the line shows it.
std::string report_line(const FileReport& report, const std::string& shown_path);

}  // namespace tamrak
