#include "tools/file_conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "driver/convert.h"
#include "driver/safe_output.h"
#include "driver/stream_survey.h"

namespace tamrak {
namespace {

// The first error line the conversion wrote, without its "tamrak: NAME: error: " lead.
std::string first_error(const char* text, std::size_t length) {
  std::string line(text, length);
  line = line.substr(0, line.find('\n'));
  const std::size_t lead = line.find("error: ");
  return lead == std::string::npos ? line : line.substr(lead + 7);
}

std::string at_record(const char* what, std::uint64_t index, std::uint64_t offset) {
  char text[160];
  std::snprintf(text, sizeof text, "%s record %" PRIu64 " (byte %" PRIu64 ")", what, index, offset);
  return text;
}

// Status and problem from how the run ended and what the headers say.
void classify(FileReport& report, const ConvertReport& run, const std::string& failure) {
  switch (run.end) {
    case ConvertEnd::WRITE_FAILED:
    case ConvertEnd::SIZE_LIMIT:
    case ConvertEnd::OUT_OF_MEMORY:
    case ConvertEnd::READ_FAILED:
      report.status = FileStatus::ERROR;
      report.problem = failure.empty() ? "the conversion failed" : failure;
      return;
    case ConvertEnd::NOT_LAPPED_STREAM:
    case ConvertEnd::REFUSED:
      report.status = FileStatus::REFUSED;
      report.problem = refusal_reason(report.survey);
      if (report.problem.empty()) report.problem = "refused kind of stream";
      return;
    case ConvertEnd::DAMAGED:
    case ConvertEnd::PACKET_TOO_LARGE:
      report.status = FileStatus::DAMAGED;
      report.stopped_early = true;
      report.stopped_at_record = run.stop_record_index;
      report.stopped_at_byte = run.stop_record_offset;
      report.problem = at_record("decoding stopped at", run.stop_record_index,
                                 run.stop_record_offset);
      if (run.end == ConvertEnd::PACKET_TOO_LARGE) {
        report.problem += ": a packet too large to decode";
      }
      return;
    case ConvertEnd::END_OF_DATA:
      break;
  }
  // Every record was used, but the file may be cut inside its last one.
  const StreamSurvey& survey = report.survey;
  if (survey.cut) {
    report.status = FileStatus::DAMAGED;
    report.problem = cut_text(survey);
    if (!survey.cut_in_information_block) {
      report.stopped_early = true;
      report.stopped_at_record = survey.cut_record;
      report.stopped_at_byte = survey.cut_offset;
    }
    return;
  }
  report.status = FileStatus::OK;
}

}  // namespace

namespace {

// Standard input as a file that can seek: itself when it is one, otherwise
// its bytes copied into a nameless file. Gives the descriptor or -1 with
// `problem` set.
int standard_input_file(std::string& problem) {
  if (::lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0) {
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) problem = std::string("cannot open standard input: ") + std::strerror(errno);
    return fd;
  }
  std::string folder;
  std::FILE* spool = open_nameless_file(folder);
  if (spool == nullptr) {
    problem = "cannot make a temporary file in " + folder + ": " + std::strerror(errno);
    return -1;
  }
  const int fd = ::fcntl(::fileno(spool), F_DUPFD_CLOEXEC, 3);
  std::fclose(spool);
  if (fd < 0) {
    problem = std::string("cannot open standard input: ") + std::strerror(errno);
    return -1;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      problem = std::string("reading standard input failed: ") + std::strerror(errno);
      ::close(fd);
      return -1;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(fd, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        problem = "cannot keep standard input in " + folder + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
      }
      done += put;
    }
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

int open_input(InputFile& input, const std::string& path, std::string& problem) {
  const int fd = path == "-" ? standard_input_file(problem) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && path == "-") return 1;
  if (fd < 0) {
    problem = std::string("cannot open: ") + std::strerror(errno);
    return 1;
  }
  if (::fstat(fd, &input.status) != 0) {
    problem = std::string("cannot open: ") + std::strerror(errno);
  } else if (S_ISDIR(input.status.st_mode)) {
    problem = "cannot open: Is a directory";
  } else if (::lseek(fd, 0, SEEK_END) < 0) {
    problem = "cannot seek in the input (a pipe?); decode it from a file";
  } else if ((input.file = ::fdopen(fd, "rb")) == nullptr) {
    problem = std::string("cannot open: ") + std::strerror(errno);
  } else {
    return 0;
  }
  ::close(fd);
  return 1;
}

void close_input(InputFile& input) {
  if (input.file != nullptr) std::fclose(input.file);
  input.file = nullptr;
}

void convert_into(FileReport& report, InputFile& input, const ConvertTarget& target,
                  const std::string& output_name, TamrakThreadPool* pool) {
  std::FILE* output = target.file;
  std::FILE* sink = output == nullptr ? std::fopen("/dev/null", "wb") : nullptr;
  std::FILE* console = std::fopen("/dev/null", "wb");
  char* error_text = nullptr;
  std::size_t error_length = 0;
  std::FILE* errors = ::open_memstream(&error_text, &error_length);
  if ((output == nullptr && sink == nullptr) || console == nullptr || errors == nullptr) {
    report.status = FileStatus::ERROR;
    report.problem = std::string("cannot open /dev/null or memory: ") + std::strerror(errno);
    for (std::FILE* f : {sink, console, errors}) {
      if (f != nullptr) std::fclose(f);
    }
    std::free(error_text);
    return;
  }
  ConvertOptions options;
  options.output_name = output_name.c_str();
  options.threads = 1;
  options.pool = pool;
  options.layout = target.layout;
  // Nothing kept: the whole stream is checked, however long.
  if (target.unlimited || output == nullptr) options.max_data_bytes = UINT64_MAX;
  ConvertReport run;
  convert_stream(input.file, output != nullptr ? output : sink, console, errors, options, &run);
  if (sink != nullptr) std::fclose(sink);
  std::fclose(console);
  std::fclose(errors);
  const std::string failure = first_error(error_text, error_length);
  std::free(error_text);

  if (const int surveyed = survey_stream(input.file, report.survey); surveyed != TAMRAK_OK) {
    report.status = FileStatus::ERROR;
    report.problem = std::string("cannot walk the records: ") + tamrak_strerror(surveyed);
    return;
  }
  report.surveyed = true;
  report.decoded = true;
  report.decoded_samples = run.samples_per_channel;
  report.clipped = run.clipped_samples;
  classify(report, run, failure);
}

}  // namespace tamrak
