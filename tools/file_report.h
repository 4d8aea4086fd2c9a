#pragma once
// One input's outcome in miotool decode and test: how its decoding ended,
// what it held, and the words and JSON line that tell it.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tamrak {

// ok: decoded to the end of the file; damaged: decoding stopped before it (a
// failed packet, a cut file); refused: a kind of stream that is not decoded;
// error: the file could not be read or the output not written.
enum class FileStatus { OK, DAMAGED, REFUSED, ERROR };

const char* status_name(FileStatus status);

struct FileReport {
  std::string path;
  std::string output;  // where the WAV goes ("-": standard output); empty for none
  bool written = false;  // the output now holds this input's WAV
  FileStatus status = FileStatus::ERROR;
  bool has_format = false;  // sample_rate and channels are known
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint64_t samples = 0;          // decoded, per channel
  std::uint64_t claimed_samples = 0;  // what the records claim, per channel
  std::uint64_t clipped = 0;          // samples at -32768 or 32767
  bool stopped_early = false;         // the stop fields below are set
  std::uint64_t stopped_at_record = 0;
  std::uint64_t stopped_at_byte = 0;
  std::string problem;  // what is wrong, in words; empty when ok
};

double report_seconds(const FileReport& report);

// One object: path, output (when `with_output`: null unless written), status, sample_rate,
// channels, samples, seconds, clipped, claimed_samples, stopped_at_record and
// stopped_at_byte when it stopped early, problem when there is one.
nlohmann::ordered_json report_json(const FileReport& report, bool with_output);

// "PATH: ok (2 channels, 44100 Hz, 176400 samples, 4.000 s, 0 clipped)" or
// "PATH: damaged: WHAT (...)" and the like, without a newline.
std::string report_line(const FileReport& report);

}  // namespace tamrak
