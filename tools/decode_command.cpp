// miotool decode: MIO files to WAV files, one or many, each byte for byte
// what tamrak writes for it. Regular-file outputs are written under a
// temporary name and renamed when finished; an output that cannot seek
// (standard output, a pipe) gets the finished file copied to it, so that its
// header holds the true length.

#include <fcntl.h>
#include <sndfile.h>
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
#include <set>
#include <thread>
#include <vector>

#include "driver/safe_output.h"
#include "tools/batch.h"
#include "tools/commands.h"
#include "tools/file_conversion.h"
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

// -r: each folder among the inputs gives the .mio files below it, in the
// order of their paths, with their folders below it; other inputs stay.
struct Expanded {
  std::vector<std::string> inputs;
  std::vector<std::string> subfolders;
};

Expanded expand_folders(const std::vector<std::string>& given, bool recursive) {
  Expanded out;
  for (const std::string& input : given) {
    std::error_code error;
    if (!recursive || input == "-" || !fs::is_directory(input, error)) {
      out.inputs.push_back(input);
      out.subfolders.emplace_back();
      continue;
    }
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(
             input, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file(error) && lower_extension(it->path()) == ".mio") {
        found.push_back(it->path());
      }
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& file : found) {
      out.inputs.push_back(file.string());
      out.subfolders.push_back(file.parent_path().lexically_relative(input).lexically_normal().string());
      if (out.subfolders.back() == ".") out.subfolders.back().clear();
    }
  }
  return out;
}

// The FLAC file of the finished WAV in `wav` (read from its start), written
// to `fd` through libsndfile. Gives "" or what went wrong.
std::string write_flac(std::FILE* wav, int fd) {
  if (std::fflush(wav) != 0 || ::lseek(::fileno(wav), 0, SEEK_SET) != 0) {
    return std::string("reading the decoded WAV failed: ") + std::strerror(errno);
  }
  SF_INFO in_format{};
  SNDFILE* in = sf_open_fd(::fileno(wav), SFM_READ, &in_format, SF_FALSE);
  if (in == nullptr) return std::string("reading the decoded WAV failed: ") + sf_strerror(nullptr);
  SF_INFO out_format{};
  out_format.samplerate = in_format.samplerate;
  out_format.channels = in_format.channels;
  out_format.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open_fd(fd, SFM_WRITE, &out_format, SF_FALSE);
  if (out == nullptr) {
    sf_close(in);
    return std::string("cannot write FLAC: ") + sf_strerror(nullptr);
  }
  std::string problem;
  std::vector<short> frames(std::size_t{4096} * static_cast<std::size_t>(in_format.channels));
  for (sf_count_t got; (got = sf_readf_short(in, frames.data(), 4096)) > 0;) {
    if (sf_writef_short(out, frames.data(), got) != got) {
      problem = std::string("writing FLAC failed: ") + sf_strerror(out);
      break;
    }
  }
  if (problem.empty() && sf_error(in) != SF_ERR_NO_ERROR) {
    problem = std::string("reading the decoded WAV failed: ") + sf_strerror(in);
  }
  sf_close(in);
  if (sf_close(out) != 0 && problem.empty()) problem = "writing FLAC failed";
  return problem;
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

// Converts into an anonymous temporary file and copies it to `fd` when done.
void convert_spooled(FileReport& report, InputFile& input, int fd, unsigned threads,
                     const Watched& watched, bool flac) {
  std::string dir;
  std::FILE* spool = open_nameless_file(dir);
  if (spool == nullptr) {
    report.status = FileStatus::ERROR;
    report.problem = "cannot make a temporary file in " + dir + ": " + std::strerror(errno);
    return;
  }
  watch_output(watched, spool);
  convert_into(report, input, spool, report.output, threads);
  watch_output(watched, nullptr);
  if (gives_wav(report) && flac) {
    // The FLAC file is put together in a second nameless file, since its
    // header is written last too.
    std::FILE* encoded = open_nameless_file(dir);
    std::string problem = encoded == nullptr
                              ? "cannot make a temporary file in " + dir + ": " + std::strerror(errno)
                              : write_flac(spool, ::fileno(encoded));
    if (problem.empty() && !copy_out(encoded, fd)) {
      problem = std::string("writing failed: ") + std::strerror(errno);
    }
    if (encoded != nullptr) std::fclose(encoded);
    if (!problem.empty()) {
      report.status = FileStatus::ERROR;
      report.problem = problem;
    }
  } else if (gives_wav(report) && !copy_out(spool, fd)) {
    report.status = FileStatus::ERROR;
    report.problem = std::string("writing failed: ") + std::strerror(errno);
  }
  std::fclose(spool);
}

void decode_to_stdout(FileReport& report, InputFile& input, unsigned threads,
                      const Watched& watched, bool flac) {
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
      same_file(out, input.status)) {
    report.status = FileStatus::ERROR;
    report.problem = "standard output is the input file";
    return;
  }
  convert_spooled(report, input, STDOUT_FILENO, threads, watched, flac);
  report.written = gives_wav(report);
}

void decode_to_file(FileReport& report, InputFile& input, const DecodeCommand& command,
                    unsigned threads, const Watched& watched, bool flac) {
  SafeOutput out;
  OutputRules rules;
  rules.input_fd = ::fileno(input.file);
  rules.console_fd = command.batch.json ? STDOUT_FILENO : -1;
  // With -n, an output older than its input is done again.
  rules.replace_existing = command.force || command.skip_existing;
  rules.sync = command.sync;
  if (command.recursive && !command.dir.empty()) {
    std::error_code ignored;  // a folder that cannot be made fails the open below
    fs::create_directories(fs::path(report.output).parent_path(), ignored);
  }
  if (safe_output_open(out, report.output, rules) != 0) {
    report.status = FileStatus::ERROR;
    report.problem = report.output + ": " + output_problem_text(out);
    if (out.problem == OutputProblem::EXISTS) report.problem += " (-f replaces it)";
    return;
  }
  if (flac || ::lseek(::fileno(out.file), 0, SEEK_CUR) < 0) {
    convert_spooled(report, input, ::fileno(out.file), threads, watched, flac);
  } else {
    watch_output(watched, out.file);
    convert_into(report, input, out.file, report.output, threads);
    watch_output(watched, nullptr);
  }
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

void decode_one(std::size_t index, std::vector<FileReport>& reports, const DecodeCommand& command,
                unsigned threads, DecodeWatch& watch) {
  FileReport& report = reports[index];
  InputFile input;
  if (open_input(input, report.path, report.problem) != 0) {
    report.status = FileStatus::ERROR;
    return;
  }
  Watched watched{watch, index};
  if (watch.progress->shown) {
    StreamFacts facts;
    if (stream_facts(input.file, facts) == TAMRAK_OK) {
      watched.expected = static_cast<off_t>(WAV_HEADER_BYTES + facts.status.claimed_frames *
                                                                   facts.info.channel_count * 2);
    }
    const std::lock_guard lock(watch.mutex);
    progress_file(*watch.progress, watch.finished, file_name(report.path), 0);
  }
  const bool flac = command.flac || lower_extension(report.output) == ".flac";
  if (report.output == "-") decode_to_stdout(report, input, threads, watched, flac);
  else decode_to_file(report, input, command, threads, watched, flac);
  close_input(input);
}

}  // namespace

CLI::App* add_decode_command(CLI::App& app, DecodeCommand& command) {
  CLI::App* sub = app.add_subcommand(
      "decode",
      "Decode MIO files to 16-bit PCM WAV files, each byte for byte what tamrak writes. Without "
      "-o or -d, NAME.mio becomes NAME.wav beside it.");
  add_batch_options(*sub, command.batch,
                    "One JSON object per file on standard output (its keys: miotool(1))",
                    "No progress and no summary (damaged, refused and failed files are still "
                    "reported on standard error)");
  CLI::Option* output =
      sub->add_option("-o,--output", command.output, "Output WAV file of the one input ('-': "
                                                     "standard output)");
  sub->add_option("-d,--dir", command.dir, "Folder for the outputs, each NAME.wav")
      ->excludes(output);
  CLI::Option* force =
      sub->add_flag("-f,--force", command.force, "Replace existing outputs (refused otherwise)");
  sub->add_flag("-n,--skip-existing", command.skip_existing,
                "Leave an output that exists and is newer than its input (a batch run again "
                "finishes only what is missing)")
      ->excludes(force);
  sub->add_flag("-r,--recursive", command.recursive,
                "Folders among the inputs give every .mio file below them; with -d their folders "
                "are made again under DIR");
  sub->add_flag("--flac", command.flac,
                "Write lossless 16-bit FLAC files (NAME.flac) with the same samples instead of "
                "WAV (so does an -o name ending in .flac)");
  sub->add_flag("--sync", command.sync,
                "Make each output durable (fsync) before it takes its name, and the name after, "
                "so that a power loss never leaves an empty or partial output");
  sub->footer(std::string(EXIT_CODES_TEXT) +
              " A damaged file's WAV holds what was decoded; a refused file gets none.");
  return sub;
}

int run_decode(DecodeCommand& command) {
  BatchOptions& batch = command.batch;
  if (const int problem = gather_inputs(batch); problem != 0) return problem;
  Expanded expanded = expand_folders(batch.inputs, command.recursive);
  batch.inputs = std::move(expanded.inputs);
  if (batch.inputs.empty()) {
    std::fprintf(stderr, "miotool: error: no .mio files in the folders given\n");
    return EXIT_SOME_FILE;
  }
  if (!command.output.empty() && batch.inputs.size() != 1) {
    std::fprintf(stderr, "miotool: error: -o takes exactly one input (use -d for several)\n");
    return EXIT_BAD_USAGE;
  }
  if (command.output.empty() &&
      std::find(batch.inputs.begin(), batch.inputs.end(), std::string("-")) != batch.inputs.end()) {
    std::fprintf(stderr, "miotool: error: standard input as an input needs -o OUT\n");
    return EXIT_BAD_USAGE;
  }
  if (!command.dir.empty() && !fs::is_directory(command.dir)) {
    std::string ext = fs::path(command.dir).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".mio") {
      std::fprintf(stderr,
                   "miotool: error: the -d folder %s looks like a MIO file (was -d%s a file "
                   "name? put -- before the file names)\n",
                   command.dir.c_str(), command.dir.c_str());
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
    if (error) {
      std::fprintf(stderr, "miotool: %s: error: cannot make the folder: %s\n",
                   command.dir.c_str(), error.message().c_str());
      return EXIT_SOME_FILE;
    }
  }

  std::vector<FileReport> reports(batch.inputs.size());
  std::set<std::string> outputs;
  // The inputs as files: an output that is one of them would replace it
  // (before or after it is read), whatever its name.
  std::vector<std::pair<dev_t, ino_t>> input_files;
  for (const std::string& input : batch.inputs) {
    struct stat status {};
    if (::stat(input.c_str(), &status) == 0) input_files.emplace_back(status.st_dev, status.st_ino);
  }
  std::sort(input_files.begin(), input_files.end());
  for (std::size_t i = 0; i < reports.size(); ++i) {
    FileReport& r = reports[i];
    r.path = batch.inputs[i];
    r.output = command.output.empty()
                   ? output_for(batch.inputs[i], command.dir, expanded.subfolders[i],
                                command.flac ? ".flac" : ".wav")
                   : command.output;
    struct stat own {};
    struct stat target {};
    const bool own_known = ::stat(r.path.c_str(), &own) == 0;
    if (!outputs.insert(fs::path(r.output).lexically_normal().string()).second) {
      r.problem = "an earlier input of this run has the same output";
    } else if (r.output != "-" && ::stat(r.output.c_str(), &target) == 0 &&
               std::binary_search(input_files.begin(), input_files.end(),
                                  std::make_pair(target.st_dev, target.st_ino)) &&
               !(own_known && same_file(own, target))) {
      r.problem = r.output + ": the output is another input of this run";
    } else if (command.skip_existing && r.output != "-" && own_known &&
               ::stat(r.output.c_str(), &target) == 0 &&
               std::pair(target.st_mtim.tv_sec, target.st_mtim.tv_nsec) >=
                   std::pair(own.st_mtim.tv_sec, own.st_mtim.tv_nsec)) {
      r.status = FileStatus::SKIPPED;  // its output holds what this run would write
      r.written = true;
    }
  }
  BatchProgress progress = batch_progress("decoded", reports.size(), batch.quiet);
  const BatchPlan plan = plan_batch(batch, reports.size());
  int exit_code = EXIT_ALL_WELL;
  std::size_t counts[5] = {};  // by FileStatus
  DecodeWatch watch;
  watch.progress = &progress;
  watch.fds.assign(reports.size(), -1);
  watch.sizes.assign(reports.size(), 0);
  std::jthread watcher;
  if (progress.shown) watcher = std::jthread([&] { watch_progress(watch, reports); });
  run_batch(
      reports.size(), plan.jobs,
      [&](std::size_t i) {
        if (reports[i].problem.empty() && reports[i].status != FileStatus::SKIPPED) {
          decode_one(i, reports, command, plan.threads_per_file, watch);
        }
      },
      [&](std::size_t i) {
        const std::lock_guard lock(watch.mutex);
        watch.finished = i + 1;
        const FileReport& r = reports[i];
        exit_code = std::max(exit_code, status_exit_code(r.status));
        ++counts[static_cast<int>(r.status)];
        if (r.status != FileStatus::OK && r.status != FileStatus::SKIPPED) {
          progress_interrupt(progress);
          std::fprintf(stderr, "miotool: %s: %s: %s\n", r.path.c_str(), status_name(r.status),
                       r.problem.c_str());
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
      skipped = ", " + std::to_string(n) + " skipped (outputs newer than their inputs)";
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
