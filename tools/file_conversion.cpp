/*
 * Runs one input through the stream converter and turns the outcome into a FileReport. open_input
 * yields a seekable, blocking stdio stream, spooling piped standard input to a nameless file
 * first; convert_into reads that stream, captures the converter's messages in memory and derives
 * the report from them and from the run's results. The caller then releases the input with
 * close_input and keeps ownership of the target's file, which is not closed here.
 */
#include "tools/file_conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver/convert.h"
#include "driver/safe_output.h"

namespace tamrak {
namespace {

// The first error line the conversion wrote, without its "tamrak: NAME: error: " lead.
std::string first_error(const char* text, std::size_t length) {
  std::string line(text, length);
  // With no newline, find gives npos and substr keeps the whole text; empty text stays empty,
  // which lets classify use its fallback message.
  line = line.substr(0, line.find('\n'));
  const std::size_t lead = line.find("error: ");
  // The 7 is the length of "error: ", so "tamrak: a: error: bad header" becomes "bad header".
  return lead == std::string::npos ? line : line.substr(lead + 7);
}

// Status and problem from how the run ended: the library's status of the
// stream, unless the converter stopped for a reason of its own.
void classify(FileReport& report, const ConvertReport& run, const std::string& failure) {
  // A failed write or the size limit wins even when the stream's own status is known, because the
  // output is then incomplete whatever the stream was like.
  if (run.end == ConvertEnd::WRITE_FAILED || run.end == ConvertEnd::SIZE_LIMIT || !run.status_known) {
    report.status = FileStatus::ERROR;
    report.problem = failure.empty() ? "the conversion failed" : failure;
    return;
  }
  classify_survey(report);
}

}  // namespace

namespace {

// Standard input as a file that can seek: itself when it is one, otherwise
// its bytes copied into a nameless file. Gives the descriptor or -1 with
// `problem` set.
int standard_input_file(std::string& problem) {
  if (::lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0) {
    // The copy gets the lowest free number from 3 up, so it cannot take a standard stream's place,
    // and closing it leaves standard input open. Both share one file offset.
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
  // The duplicate keeps the nameless file alive after fclose drops the stdio handle, so the bytes
  // can be written with plain descriptor calls.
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
    // A write may take only part of the buffer: with got 65536 and a first put of 40000, the next
    // round writes the remaining 25536 from offset 40000.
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
  // A path is opened without waiting: a FIFO with no writer would block the open.
  const int fd = path == "-" ? standard_input_file(problem)
                             : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // standard_input_file has already set the problem, so it must not be overwritten here.
  if (fd < 0 && path == "-") return 1;
  if (fd < 0) {
    problem = std::string("cannot open: ") + std::strerror(errno);
    return 1;
  }
  if (::fstat(fd, &input.status) != 0) {
    problem = std::string("cannot open: ") + std::strerror(errno);
  } else if (S_ISDIR(input.status.st_mode)) {
    problem = "cannot open: Is a directory";
  } else if (S_ISFIFO(input.status.st_mode) || S_ISSOCK(input.status.st_mode) ||
             S_ISCHR(input.status.st_mode) || ::lseek(fd, 0, SEEK_END) < 0) {
    problem = "cannot seek in the input (a pipe?); decode it from a file";
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
             (input.file = ::fdopen(fd, "rb")) == nullptr) {
    // fdopen comes last in the chain, so in every failing branch the descriptor is still ours and
    // is closed below; after success it belongs to input.file.
    problem = std::string("cannot open: ") + std::strerror(errno);
  } else {
    return 0;
  }
  ::close(fd);
  return 1;
}

void close_input(InputFile& input) {
  if (input.file != nullptr) std::fclose(input.file);
  // Clearing the pointer makes a second call do nothing.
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
    // Some of the three may have opened before another failed, so each is checked; sink is also
    // null whenever a real output was given.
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
  // error_text and error_length are final only once the memory stream is closed, and the text must
  // be copied before the buffer is freed.
  const std::string failure = first_error(error_text, error_length);
  std::free(error_text);

  report.surveyed = run.status_known;
  report.survey.info = run.info;
  report.survey.status = run.status;
  report.decoded = true;
  report.decoded_samples = run.samples_per_channel;
  report.clipped = run.clipped_samples;
  // Runs last because classify_survey gets nothing but the report and so depends on the fields
  // filled above.
  classify(report, run, failure);
}

}  // namespace tamrak
