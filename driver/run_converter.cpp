#include "driver/run_converter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "driver/convert.h"
#include "driver/safe_output.h"
#include "driver/user_files.h"

namespace tamrak {
namespace {

constexpr const char* USAGE_BANNER =
    "\n"
    "MIO to WAV converter -- built on Dec 25, 2010\n"
    "\n"
    "USAGE: Tamrak <mio_file> <output_wav>\n"
    "\n"
    " only lossy MIO audio files are supported right now. that was my decision.\n"
    "\n"
    " --- lossless, stereo 0x105 and NEMESIS-coded files are recognised and give an empty WAV.\n"
    "\n"
    " ::: also, this program is still experimental; use at your own risk.\n"
    " /// some assumptions were made regarding file structure;\n"
    " ... the sound block is read at offset 132 and the records from offset 188.\n";

// TAMRAK_THREADS=N asks for N decoding threads (1: the calling thread alone). A value
// that is not a whole number from 1 up leaves the library's default, one
// thread per core but one; a larger one than MAX_CONVERT_THREADS means that many.
unsigned threads_from_environment() {
  const char* text = std::getenv("TAMRAK_THREADS");
  if (text == nullptr || *text == '\0') return 0;
  unsigned long long threads = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    threads = std::min<unsigned long long>(threads * 10 + static_cast<unsigned>(*c - '0'),
                                           MAX_CONVERT_THREADS);
  }
  return static_cast<unsigned>(threads);
}

// Opens the input for reading, refusing (with the reason on `errors`) what
// cannot be read as a file: a folder, and an input that cannot seek, since
// the run measures the input's size and moves between its records.
std::FILE* open_input(const char* path, const char* shown, std::FILE* errors) {
  // Opened without waiting: a FIFO with no writer would block the open.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    std::fprintf(errors, "tamrak: %s: error: %s\n", shown, std::strerror(errno));
    return nullptr;
  }
  struct stat status {};
  const char* problem = nullptr;
  std::FILE* input = nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    problem = std::strerror(EISDIR);
  } else if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISCHR(status.st_mode) ||
             ::lseek(fd, 0, SEEK_CUR) < 0) {
    problem = "the input cannot seek (a pipe or a terminal); convert it from a file";
  } else if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
             (input = ::fdopen(fd, "rb")) == nullptr) {
    problem = std::strerror(errno);
  }
  if (problem == nullptr) return input;
  std::fprintf(errors, "tamrak: %s: error: %s\n", shown, problem);
  ::close(fd);
  return nullptr;
}

// One line on `errors` exactly when the stream's status is not ok: the
// library's words for what is wrong with it.
void report_status(const ConvertReport& report, const char* input_path, std::FILE* errors) {
  if (!report.status_known || report.status.status == TAMRAK_STATUS_OK) return;
  std::fprintf(errors, "tamrak: %s: error: %s\n", input_path, report.status.text);
}

// A name as the stream `to` shows it: quoted when `to` is a terminal and the
// name holds control characters.
std::string shown_on(std::FILE* to, const char* name) {
  return ::isatty(::fileno(to)) != 0 ? terminal_name(name) : std::string(name);
}

}  // namespace

int run_converter(int argc, char** argv, std::FILE* console, std::FILE* errors, int kernels) {
  if (argc != 3) {
    std::fprintf(console, "%s\n", USAGE_BANNER);
    return 1;
  }
  const std::string shown_input_text = shown_on(errors, argv[1]);
  const std::string shown_output_text = shown_on(errors, argv[2]);
  const char* input_path = shown_input_text.c_str();  // in messages
  const char* output_path = shown_output_text.c_str();
  std::FILE* input = open_input(argv[1], input_path, errors);
  if (input == nullptr) {
    std::fprintf(console, "failed to open %s\n", shown_on(console, argv[1]).c_str());
    return 1;
  }
  // The progress text would land in the input and be read back as records:
  // nothing at all is written to standard output then.
  struct stat input_file {};
  struct stat console_file {};
  if (::fstat(::fileno(input), &input_file) == 0 && ::fstat(::fileno(console), &console_file) == 0 &&
      S_ISREG(console_file.st_mode) && input_file.st_dev == console_file.st_dev &&
      input_file.st_ino == console_file.st_ino) {
    std::fprintf(errors, "tamrak: %s: error: standard output is the input file; nothing was done\n",
                 input_path);
    std::fclose(input);
    return 1;
  }
  // Checked before anything is opened for writing: the output may not be
  // the input, nor the file the progress text goes to.
  // `tamrak *.mio` with two streams in the folder names the second as the
  // output: a stream is never replaced by another's WAV.
  struct stat output_file {};
  const bool output_is_input = ::stat(argv[2], &output_file) == 0 && same_file(output_file, input_file);
  if (!output_is_input && is_mio_stream(argv[2])) {
    std::fprintf(console, "failed to create %s\n", shown_on(console, argv[2]).c_str());
    std::fprintf(errors,
                 "tamrak: %s: error: the output is a MIO stream, which would be replaced; "
                 "nothing was written (name a .wav file as the output, or remove %s first)\n",
                 output_path, output_path);
    std::fclose(input);
    return 1;
  }
  SafeOutput output;
  OutputRules rules;
  rules.input_fd = ::fileno(input);
  rules.console_fd = ::fileno(console);
  // TAMRAK_SYNC=1: the output is made durable before and after its rename.
  const char* sync = std::getenv("TAMRAK_SYNC");
  rules.sync = sync != nullptr && std::strcmp(sync, "1") == 0;
  if (safe_output_open(output, argv[2], rules) != 0) {
    std::fprintf(console, "failed to create %s\n", shown_on(console, argv[2]).c_str());
    std::fprintf(errors, "tamrak: %s: error: %s\n", output_path, output_problem_text(output).c_str());
    std::fclose(input);
    return 1;
  }
  ConvertOptions options;
  options.output_name = output_path;
  options.kernels = kernels;
  options.threads = threads_from_environment();
  ConvertReport report;
  int result = convert_stream(input, output.file, console, errors, options, &report);
  std::fclose(input);
  // Only a complete conversion takes the output's name; a failed one leaves
  // what was there before.
  if (result != 0) {
    safe_output_discard(output);
  } else if (safe_output_commit(output) != 0) {
    std::fprintf(errors, "tamrak: %s: error: %s\n", output_path, output_problem_text(output).c_str());
    result = 1;
  }
  report_status(report, input_path, errors);
  return result;
}

}  // namespace tamrak
