#include "tools/file_conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "driver/convert.h"
#include "driver/file_records.h"
#include "tools/stream_survey.h"

namespace tamrak {
namespace {

// A write-through stream in front of the output that counts the sample bytes
// going by and the samples among them at the 16-bit limits (the clamp's two
// results). Only bytes written for the first time behind the 44-byte header
// are samples: the header itself is written last, over offset 0.
struct SampleCounter {
  std::FILE* inner = nullptr;  // nullptr: the bytes are only counted
  std::uint64_t position = 0;
  std::uint64_t end = 0;  // one past the furthest byte written
  std::uint64_t clipped = 0;
  std::uint8_t low_byte = 0;
};

ssize_t counter_write(void* cookie, const char* bytes, std::size_t count) {
  auto& c = *static_cast<SampleCounter*>(cookie);
  if (c.inner != nullptr && std::fwrite(bytes, 1, count, c.inner) != count) return -1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t at = c.position + i;
    if (at < c.end || at < WAV_HEADER_SIZE) continue;
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (((at - WAV_HEADER_SIZE) & 1) == 0) {
      c.low_byte = byte;
    } else {
      const auto sample = static_cast<std::uint16_t>(c.low_byte | (byte << 8));
      if (sample == 0x7FFF || sample == 0x8000) ++c.clipped;
    }
  }
  c.position += count;
  if (c.position > c.end) c.end = c.position;
  return static_cast<ssize_t>(count);
}

int counter_seek(void* cookie, off64_t* offset, int whence) {
  auto& c = *static_cast<SampleCounter*>(cookie);
  std::int64_t target = *offset;
  if (whence == SEEK_CUR) target += static_cast<std::int64_t>(c.position);
  if (whence == SEEK_END) target += static_cast<std::int64_t>(c.end);
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  if (c.inner != nullptr && fseeko(c.inner, static_cast<off_t>(target), SEEK_SET) != 0) return -1;
  c.position = static_cast<std::uint64_t>(target);
  *offset = target;
  return 0;
}

int counter_close(void* cookie) {
  auto& c = *static_cast<SampleCounter*>(cookie);
  return c.inner != nullptr ? std::fflush(c.inner) : 0;
}

// The first error line the conversion wrote, without its "tamrak: NAME: error: " lead.
std::string first_error(const char* text, std::size_t length) {
  std::string line(text, length);
  line = line.substr(0, line.find('\n'));
  const std::size_t lead = line.find("error: ");
  return lead == std::string::npos ? line : line.substr(lead + 7);
}

}  // namespace

int open_input(InputFile& input, const std::string& path, std::string& problem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

void convert_into(FileReport& report, InputFile& input, std::FILE* output,
                  const std::string& output_name) {
  SampleCounter counter;
  counter.inner = output;
  std::FILE* counted = ::fopencookie(&counter, "w+b",
                                     cookie_io_functions_t{nullptr, counter_write, counter_seek,
                                                           counter_close});
  std::FILE* console = std::fopen("/dev/null", "wb");
  char* error_text = nullptr;
  std::size_t error_length = 0;
  std::FILE* errors = ::open_memstream(&error_text, &error_length);
  if (counted == nullptr || console == nullptr || errors == nullptr) {
    report.status = FileStatus::ERROR;
    report.problem = "out of memory";
    if (counted != nullptr) std::fclose(counted);
    if (console != nullptr) std::fclose(console);
    if (errors != nullptr) std::fclose(errors);
    std::free(error_text);
    return;
  }
  ConvertOptions options;
  options.output_name = output_name.c_str();
  const int result = convert_stream(input.file, counted, console, errors, options);
  const bool flushed = std::fclose(counted) == 0;
  std::fclose(console);
  std::fclose(errors);
  const std::string failure = first_error(error_text, error_length);
  std::free(error_text);

  StreamSurvey survey;
  const std::uint64_t data_bytes = counter.end > WAV_HEADER_SIZE ? counter.end - WAV_HEADER_SIZE : 0;
  const bool surveyed = survey_stream(input.file, survey, data_bytes / 2) == 0;
  const std::uint32_t channels = survey.info.channel_count;
  const std::uint64_t samples = channels != 0 ? data_bytes / 2 / channels : 0;

  report.has_format = survey.accepted;
  report.sample_rate = survey.info.sample_rate;
  report.channels = survey.info.channel_count;
  report.samples = samples;
  report.claimed_samples = survey.accepted ? survey.claimed_samples : 0;
  report.clipped = counter.clipped;
  const std::string refusal = refusal_reason(survey);
  char where[160];
  if (result != 0 || !flushed || !surveyed) {
    report.status = FileStatus::ERROR;
    report.problem = !failure.empty() ? failure
                     : surveyed       ? std::string("writing failed: ") + std::strerror(errno)
                                      : std::string("reading failed: ") + std::strerror(errno);
  } else if (!refusal.empty()) {
    report.status = FileStatus::REFUSED;
    report.problem = refusal;
  } else if (survey.stop_record < survey.records) {
    report.status = FileStatus::DAMAGED;
    report.stopped_early = true;
    report.stopped_at_record = survey.stop_record;
    report.stopped_at_byte = survey.stop_offset;
    std::snprintf(where, sizeof where, "decoding stopped at record %" PRIu64 " (byte %" PRIu64 ")",
                  survey.stop_record, survey.stop_offset);
    report.problem = where;
  } else if (survey.cut) {
    report.status = FileStatus::DAMAGED;
    report.stopped_early = true;
    report.stopped_at_record = survey.cut_record;
    report.stopped_at_byte = survey.cut_offset;
    std::snprintf(where, sizeof where, "the file ends inside record %" PRIu64 " (byte %" PRIu64 ")",
                  survey.cut_record, survey.cut_offset);
    report.problem = where;
  } else {
    report.status = FileStatus::OK;
  }
}

}  // namespace tamrak
