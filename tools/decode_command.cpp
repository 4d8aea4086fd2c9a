// miotool decode: MIO files to WAV files, one or many, each byte for byte
// what tamrak writes for it. Regular-file outputs are written under a
// temporary name and renamed when finished; an output that cannot seek
// (standard output, a pipe) gets the finished file copied to it, so that its
// header holds the true length.

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/safe_output.h"
#include "driver/user_files.h"
#include "tools/batch.h"
#include "tools/commands.h"
#include "tools/file_conversion.h"
#include "tools/sound_output.h"
#include "tools/stream_facts.h"

namespace tamrak {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t WAV_HEADER_BYTES = 44;

// NAME.mio becomes NAME.wav (any other name gains ".wav"), beside the input
// or in `dir`.
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// NAME.mio becomes NAME.wav (or NAME.flac); any other name gains the
// extension. Beside the input, or in `dir` under the input's `subfolder`
// (its place below a folder given with -r).
std::string output_for(const std::string& input, const std::string& dir,
                       const std::string& subfolder, const char* extension) {
  fs::path name = fs::path(input).filename();
  if (lower_extension(name) == ".mio") name.replace_extension(extension);
  else name += extension;
  const fs::path folder = dir.empty() ? fs::path(input).parent_path() : fs::path(dir) / subfolder;
  return (folder / name).string();
}

bool same_file_as(const std::string& path, const struct stat& status) {
  struct stat other {};
  return ::stat(path.c_str(), &other) == 0 && same_file(other, status);
}

bool write_all(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies the finished file `spool` to `fd` from its start.
bool copy_out(std::FILE* spool, int fd) {
  if (std::fflush(spool) != 0 || fseeko(spool, 0, SEEK_SET) != 0) return false;
  char buffer[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, spool);
    if (got > 0 && !write_all(fd, buffer, got)) return false;
    if (got < sizeof buffer) return std::ferror(spool) == 0;
  }
}

// Only a stream that decodes, whole or in part, gets a WAV: a refused kind
// or a file that is no MIO stream gets none (tamrak's bare header would be
// a WAV of nothing).
bool gives_wav(const FileReport& report) {
  return report.status == FileStatus::OK || report.status == FileStatus::DAMAGED;
}

// The files being decoded, for the percentage on a terminal: each worker
// names the descriptor of the file its WAV is put together in while it
// converts, with the size the WAV will have, and a progress thread compares
// the two. Every line on standard error is written under `mutex`.
struct DecodeWatch {
  std::mutex mutex;
  std::condition_variable wake;
  bool ended = false;
  BatchProgress* progress = nullptr;
  std::size_t finished = 0;  // files told so far
  std::vector<int> fds;      // by file; -1 when not in work
  std::vector<off_t> sizes;  // the whole WAV's bytes
};

// One file's place in the watch.
struct Watched {
  DecodeWatch& watch;
  std::size_t index;
  off_t expected = 0;
};

void watch_output(const Watched& watched, std::FILE* output) {
  const std::lock_guard lock(watched.watch.mutex);
  watched.watch.fds[watched.index] = output == nullptr ? -1 : ::fileno(output);
  watched.watch.sizes[watched.index] = watched.expected;
}

// How one output is written.
struct OutputPlan {
  SoundFormat format;
  TamrakThreadPool* pool = nullptr;
  // The stream's records claim more than a WAV file holds: a WAV output is
  // put together as RF64 (and made tamrak's WAV again if the data fits).
  bool claims_past_wav = false;
};

ConvertTarget wav_target(std::FILE* file, const OutputPlan& plan) {
  ConvertTarget target;
  target.file = file;
  const bool rf64 = plan.format.kind == SoundKind::RF64 ||
                    (plan.format.kind == SoundKind::WAV && plan.claims_past_wav);
  target.layout = rf64 ? WavLayout::RF64 : WavLayout::WAV;
  target.unlimited = rf64;
  return target;
}

// A WAV output put together as RF64 whose data fits a WAV file after all (a
// stream that claims more than it decodes) becomes tamrak's WAV file.
void settle_layout(FileReport& report, std::FILE* file, const OutputPlan& plan) {
  if (plan.format.kind != SoundKind::WAV || !plan.claims_past_wav || !gives_wav(report)) return;
  const std::uint64_t data = report.decoded_samples * report.survey.info.channel_count * 2;
  if (data > MAX_WAV_DATA_BYTES) return;
  if (const int error = rf64_to_wav(file, data, report.survey.info.channel_count,
                                    report.survey.info.sample_rate);
      error != 0) {
    report.status = FileStatus::ERROR;
    report.problem = std::string("writing failed: ") + std::strerror(error);
  }
}

// Converts into an anonymous temporary file and copies the finished file
// to `fd`: as WAV (or RF64), or the samples written in another format.
void convert_spooled(FileReport& report, InputFile& input, int fd, const Watched& watched,
                     const OutputPlan& plan) {
  std::string dir;
  std::FILE* spool = open_nameless_file(dir);
  if (spool == nullptr) {
    report.status = FileStatus::ERROR;
    report.problem = "cannot make a temporary file in " + dir + ": " + std::strerror(errno);
    return;
  }
  const bool wav = plan.format.kind == SoundKind::WAV || plan.format.kind == SoundKind::RF64;
  ConvertTarget target = wav_target(spool, plan);
  if (!wav) target = {spool, WavLayout::WAV, true};  // the samples behind a header left unused
  watch_output(watched, spool);
  convert_into(report, input, target, report.output, plan.pool);
  watch_output(watched, nullptr);
  if (wav) settle_layout(report, spool, plan);
  if (gives_wav(report) && !wav) {
    // The other format's file is put together in a second nameless file,
    // since its header is written last too.
    std::FILE* encoded = open_nameless_file(dir);
    std::string problem =
        encoded == nullptr
            ? "cannot make a temporary file in " + dir + ": " + std::strerror(errno)
            : write_sound(spool, WAV_HEADER_BYTES, report.decoded_samples,
                          report.survey.info.channel_count, report.survey.info.sample_rate,
                          plan.format, ::fileno(encoded));
    if (problem.empty() && !copy_out(encoded, fd)) {
      problem = std::string("writing failed: ") + std::strerror(errno);
    }
    if (encoded != nullptr) std::fclose(encoded);
    if (!problem.empty()) {
      report.status = FileStatus::ERROR;
      report.problem = problem;
    }
  } else if (gives_wav(report) && report.status != FileStatus::ERROR && !copy_out(spool, fd)) {
    report.status = FileStatus::ERROR;
    report.problem = std::string("writing failed: ") + std::strerror(errno);
  }
  std::fclose(spool);
}

void decode_to_stdout(FileReport& report, InputFile& input, const Watched& watched,
                      const OutputPlan& plan) {
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
      same_file(out, input.status)) {
    report.status = FileStatus::ERROR;
    report.problem = "standard output is the input file";
    return;
  }
  convert_spooled(report, input, STDOUT_FILENO, watched, plan);
  report.written = gives_wav(report);
}

void decode_to_file(FileReport& report, InputFile& input, const DecodeCommand& command,
                    const Watched& watched, const OutputPlan& plan) {
  SafeOutput out;
  OutputRules rules;
  rules.input_fd = ::fileno(input.file);
  rules.console_fd = command.batch.json ? STDOUT_FILENO : -1;
  // Only -f replaces: with -n an output that appeared meanwhile is kept.
  rules.replace_existing = command.force;
  rules.sync = command.sync;
  if (!command.dir.empty()) {
    std::error_code ignored;  // a folder that cannot be made fails the open below
    fs::create_directories(fs::path(report.output).parent_path(), ignored);
  }
  if (is_mio_stream(report.output) && !same_file_as(report.output, input.status)) {
    report.status = FileStatus::ERROR;
    report.problem = report.output + ": the output is a MIO stream, which is never replaced";
    return;
  }
  if (safe_output_open(out, report.output, rules) != 0) {
    report.status = FileStatus::ERROR;
    report.problem = report.output + ": " + output_problem_text(out);
    if (out.problem == OutputProblem::EXISTS) report.problem += " (-f replaces it)";
    return;
  }
  const bool wav = plan.format.kind == SoundKind::WAV || plan.format.kind == SoundKind::RF64;
  if (!wav || ::lseek(::fileno(out.file), 0, SEEK_CUR) < 0) {
    convert_spooled(report, input, ::fileno(out.file), watched, plan);
  } else {
    watch_output(watched, out.file);
    convert_into(report, input, wav_target(out.file, plan), report.output, plan.pool);
    watch_output(watched, nullptr);
    settle_layout(report, out.file, plan);
  }
  // A file whose writing failed in any way is never given the output's name.
  if (!gives_wav(report)) {
    safe_output_discard(out);
  } else if (safe_output_commit(out) != 0) {
    report.status = FileStatus::ERROR;
    report.problem = report.output + ": " + output_problem_text(out);
  } else {
    report.written = true;
  }
}

constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(250);

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

// The file in work that came first, and how far it is: once at its start
// (by `start`), then every PROGRESS_INTERVAL.
void show_progress(DecodeWatch& watch, const std::vector<FileReport>& reports) {
  for (std::size_t i = 0; i < watch.fds.size(); ++i) {
    if (watch.fds[i] < 0) continue;
    struct stat written {};
    const off_t at = ::fstat(watch.fds[i], &written) == 0 ? written.st_size : 0;
    const off_t size = watch.sizes[i];
    const int percent =
        at <= 0 || size <= 0 ? 0 : static_cast<int>(std::min<off_t>(99, at * 100 / size));
    progress_file(*watch.progress, watch.finished, file_name(reports[i].path), percent);
    return;
  }
}

void watch_progress(DecodeWatch& watch, const std::vector<FileReport>& reports) {
  std::unique_lock lock(watch.mutex);
  while (!watch.wake.wait_for(lock, PROGRESS_INTERVAL, [&] { return watch.ended; })) {
    show_progress(watch, reports);
  }
}

// -n, for an output that exists: it is never replaced. A whole output that
// holds as many frames as the stream claims is skipped, unless the headers
// show the stream damaged; otherwise the stream is checked (nothing
// written) so that a damaged one is reported damaged again, with its
// earlier output kept. An output that is not whole, or holds another
// length, is reported and kept.
void check_existing(FileReport& report, InputFile& input, const OutputPlan& plan) {
  const std::int64_t frames = whole_sound_frames(report.output);
  if (frames < 0) {
    report.status = FileStatus::ERROR;
    report.problem = report.output +
                     ": exists but is not whole (its header's sizes do not match the file); "
                     "kept (-f replaces it)";
    return;
  }
  if (stream_facts(input.file, report.survey) != TAMRAK_OK) {
    report.status = FileStatus::ERROR;
    report.problem = "cannot walk the records";
    return;
  }
  report.surveyed = true;
  classify_survey(report);
  if (report.status == FileStatus::OK && report.survey.status.claims_known != 0 &&
      static_cast<std::uint64_t>(frames) == report.survey.status.claimed_frames) {
    report.status = FileStatus::SKIPPED;
    report.written = true;
    return;
  }
  convert_into(report, input, ConvertTarget{}, report.output, plan.pool);
  if (report.status == FileStatus::ERROR || report.status == FileStatus::REFUSED) return;
  if (static_cast<std::uint64_t>(frames) == report.decoded_samples) {
    report.written = true;
    if (report.status == FileStatus::OK) report.status = FileStatus::SKIPPED;
    else report.problem += "; its output from an earlier run is kept";
    return;
  }
  report.status = FileStatus::ERROR;
  report.written = false;
  report.problem = report.output + ": exists and holds " + std::to_string(frames) +
                   " frames, not the " + std::to_string(report.decoded_samples) +
                   " of this input; kept (-f replaces it)";
}

void decode_one(std::size_t index, std::vector<FileReport>& reports, const DecodeCommand& command,
                TamrakThreadPool* pool, DecodeWatch& watch) {
  FileReport& report = reports[index];
  InputFile input;
  if (open_input(input, report.path, report.problem) != 0) {
    report.status = FileStatus::ERROR;
    return;
  }
  Watched watched{watch, index};
  OutputPlan plan;
  plan.pool = pool;
  std::string problem;
  if (report.output == "-") {
    plan.format = sound_format(command.flac ? SoundKind::FLAC : SoundKind::WAV);
  } else {
    format_for_name(report.output, plan.format, problem);  // checked before the run
  }
  StreamFacts facts;
  if (stream_facts(input.file, facts) == TAMRAK_OK) {
    const std::uint64_t claimed_bytes = facts.status.claimed_frames * facts.info.channel_count * 2;
    plan.claims_past_wav = claimed_bytes > MAX_WAV_DATA_BYTES;
    watched.expected = static_cast<off_t>(WAV_HEADER_BYTES + claimed_bytes);
  }
  if (watch.progress->shown) {
    const std::lock_guard lock(watch.mutex);
    progress_file(*watch.progress, watch.finished, file_name(report.path), 0);
  }
  if (report.output_exists) check_existing(report, input, plan);
  else if (report.output == "-") decode_to_stdout(report, input, watched, plan);
  else decode_to_file(report, input, command, watched, plan);
  close_input(input);
}

}  // namespace

CLI::App* add_decode_command(CLI::App& app, DecodeCommand& command) {
  CLI::App* sub = app.add_subcommand(
      "decode",
      "Decode MIO files to 16-bit PCM WAV files, each byte for byte what tamrak writes (RF64 "
      "where the data passes 4 GiB). Without -o or -d, NAME.mio becomes NAME.wav beside it.");
  add_batch_options(*sub, command.batch,
                    "One JSON object per file on standard output (its keys: miotool(1))",
                    "No progress and no summary (damaged, refused and failed files are still "
                    "reported on standard error)");
  CLI::Option* output = sub->add_option(
      "-o,--output", command.output,
      "Output file of the one input ('-': standard output); its extension names the format "
      "(.wav, .flac, .aiff, .caf, .w64, .rf64...)");
  sub->add_option("-d,--dir", command.dir,
                  "Folder for the outputs, each NAME.wav; a folder given with -r is made again "
                  "under it by its own name")
      ->excludes(output);
  CLI::Option* force =
      sub->add_flag("-f,--force", command.force, "Replace existing outputs (refused otherwise)");
  sub->add_flag("-n,--skip-existing", command.skip_existing,
                "Leave every output that exists, and never replace one: a whole output of the "
                "stream's length is skipped (a batch run again finishes only what is missing); "
                "the rest are reported")
      ->excludes(force);
  sub->add_flag("--flac", command.flac,
                "Write lossless 16-bit FLAC files (NAME.flac) with the same samples instead of "
                "WAV");
  sub->add_flag("--sync", command.sync,
                "Make each output durable (fsync) before it takes its name, and the name after, "
                "so that a power loss never leaves an empty or partial output");
  sub->footer(std::string(EXIT_CODES_TEXT) +
              " A damaged file's WAV holds what was decoded; a refused file gets none.");
  return sub;
}

int run_decode(DecodeCommand& command) {
  BatchOptions& batch = command.batch;
  std::vector<BatchInput> inputs;
  if (const int problem = gather_inputs(batch, inputs); problem != 0) return problem;
  if (!command.output.empty() && batch.inputs.size() != 1) {
    std::fprintf(stderr, "miotool: error: -o takes exactly one input (use -d for several)\n");
    return EXIT_BAD_USAGE;
  }
  if (command.output.empty() &&
      std::find(batch.inputs.begin(), batch.inputs.end(), std::string("-")) != batch.inputs.end()) {
    std::fprintf(stderr, "miotool: error: standard input as an input needs -o OUT\n");
    return EXIT_BAD_USAGE;
  }
  // (An output that is the input is refused as such when its turn comes.)
  struct stat single {};
  const bool output_is_input = !command.output.empty() && ::stat(batch.inputs[0].c_str(), &single) == 0 &&
                               same_file_as(command.output, single);
  if (!command.output.empty() && command.output != "-" && !output_is_input) {
    SoundFormat format;
    std::string problem;
    if (format_for_name(command.output, format, problem) != 0) {
      std::fprintf(stderr, "miotool: %s: error: %s\n",
                   shown_name(command.output, STDERR_FILENO).c_str(), problem.c_str());
      return EXIT_BAD_USAGE;
    }
    if (command.flac && format.kind != SoundKind::FLAC) {
      std::fprintf(stderr, "miotool: %s: error: --flac asks for FLAC, but the name asks for %s\n",
                   shown_name(command.output, STDERR_FILENO).c_str(), format.name.c_str());
      return EXIT_BAD_USAGE;
    }
  }
  std::error_code dir_error;
  if (!command.dir.empty() && !fs::is_directory(command.dir, dir_error)) {
    std::string ext = fs::path(command.dir).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".mio") {
      std::fprintf(stderr,
                   "miotool: error: the -d folder %s looks like a MIO file (was -d%s a file "
                   "name? put -- before the file names)\n",
                   shown_name(command.dir, STDERR_FILENO).c_str(),
                   shown_name(command.dir, STDERR_FILENO).c_str());
      return EXIT_BAD_USAGE;
    }
  }
  if (command.output == "-" && batch.json) {
    std::fprintf(stderr, "miotool: error: --json cannot share standard output with the WAV\n");
    return EXIT_BAD_USAGE;
  }
  if (batch.json) {
    if (const int problem = refuse_output_to_an_input(batch); problem != 0) return problem;
  }
  if (!command.dir.empty()) {
    std::error_code error;
    fs::create_directories(command.dir, error);
    if (!error && !fs::is_directory(command.dir, error)) error = std::make_error_code(std::errc::not_a_directory);
    if (error) {
      std::fprintf(stderr, "miotool: %s: error: cannot make the folder: %s\n",
                   shown_name(command.dir, STDERR_FILENO).c_str(), error.message().c_str());
      return EXIT_SOME_FILE;
    }
  }

  std::vector<FileReport> reports(inputs.size());
  // Each output's normal form and the input that has it.
  std::map<std::string, std::string> outputs;
  // The inputs as files: an output that is one of them would replace it
  // (before or after it is read), whatever its name.
  std::vector<std::pair<dev_t, ino_t>> input_files;
  for (const BatchInput& input : inputs) {
    struct stat status {};
    if (::stat(input.path.c_str(), &status) == 0) input_files.emplace_back(status.st_dev, status.st_ino);
  }
  std::sort(input_files.begin(), input_files.end());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    FileReport& r = reports[i];
    r.path = inputs[i].path;
    if (!inputs[i].problem.empty()) {
      r.status = inputs[i].status;
      r.problem = inputs[i].problem;
      continue;
    }
    r.output = command.output.empty()
                   ? output_for(r.path, command.dir, inputs[i].subfolder,
                                command.flac ? ".flac" : ".wav")
                   : command.output;
    struct stat own {};
    struct stat target {};
    const bool own_known = ::stat(r.path.c_str(), &own) == 0;
    const bool exists = r.output != "-" && ::stat(r.output.c_str(), &target) == 0;
    const auto [earlier, fresh] = outputs.emplace(fs::path(r.output).lexically_normal().string(), r.path);
    if (!fresh) {
      r.problem = r.output + ": also the output of " + earlier->second + ", given earlier";
    } else if (exists &&
               std::binary_search(input_files.begin(), input_files.end(),
                                  std::make_pair(target.st_dev, target.st_ino)) &&
               !(own_known && same_file(own, target))) {
      r.problem = r.output + ": the output is another input of this run";
    } else if (command.skip_existing && exists && !(own_known && same_file(own, target))) {
      r.output_exists = true;
    }
  }
  BatchProgress progress = batch_progress("decoded", reports.size(), batch.quiet);
  BatchPlan plan;
  plan_batch(plan, batch, reports.size());
  int exit_code = EXIT_ALL_WELL;
  std::size_t counts[5] = {};  // by FileStatus
  DecodeWatch watch;
  watch.progress = &progress;
  watch.fds.assign(reports.size(), -1);
  watch.sizes.assign(reports.size(), 0);
  std::jthread watcher;
  if (progress.shown) {
    try {
      watcher = std::jthread([&] { watch_progress(watch, reports); });
    } catch (const std::system_error&) {
      // No thread for the percentage: the line moves as files finish.
    }
  }
  run_batch(
      reports.size(), plan.jobs,
      [&](std::size_t i) {
        if (reports[i].problem.empty()) decode_one(i, reports, command, plan.pool, watch);
      },
      [&](std::size_t i) {
        const std::lock_guard lock(watch.mutex);
        watch.finished = i + 1;
        const FileReport& r = reports[i];
        exit_code = std::max(exit_code, status_exit_code(r.status));
        ++counts[static_cast<int>(r.status)];
        if (r.status != FileStatus::OK && !(r.status == FileStatus::SKIPPED && r.output_exists)) {
          progress_interrupt(progress);
          std::fprintf(stderr, "miotool: %s: %s: %s\n", shown_name(r.path, STDERR_FILENO).c_str(),
                       status_name(r.status), shown_text(r.problem, STDERR_FILENO).c_str());
        }
        if (batch.json) {
          std::printf("%s\n", json_text(report_json(r, ReportKind::DECODE)).c_str());
          std::fflush(stdout);
        }
        progress_step(progress, i + 1);
      });
  {
    const std::lock_guard lock(watch.mutex);
    watch.ended = true;
  }
  watch.wake.notify_all();
  if (watcher.joinable()) watcher.join();
  progress_end(progress);
  if (reports.size() > 1 && !batch.quiet) {
    std::string skipped;
    if (const std::size_t n = counts[static_cast<int>(FileStatus::SKIPPED)]; n > 0) {
      skipped = ", " + std::to_string(n) + " skipped";
    }
    std::fprintf(stderr, "miotool: %zu files: %zu decoded whole, %zu damaged, %zu refused, %zu failed%s\n",
                 reports.size(), counts[static_cast<int>(FileStatus::OK)],
                 counts[static_cast<int>(FileStatus::DAMAGED)],
                 counts[static_cast<int>(FileStatus::REFUSED)],
                 counts[static_cast<int>(FileStatus::ERROR)], skipped.c_str());
  }
  return exit_code;
}

}  // namespace tamrak
