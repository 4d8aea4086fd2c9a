// miotool: the encoder's command line. It parses the arguments, reads the
// input through libsndfile and writes the MIO stream that the library's
// encoder (encoder/audio_encoder.h) makes of it, packet by packet. An output
// file appears only complete: it is written under a temporary name and
// renamed at the end, and it is never the input or, without -f, an
// existing file.
//
// Exit codes: 0 success; 1 the input could not be read or is unsupported, or
// the output could not be written; 2 usage error. Problems are reported on
// standard error as "miotool: FILE: error: WHAT" or "miotool: error: WHAT".

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/safe_output.h"
#include "encoder/audio_encoder.h"
#include "tamrak/version.h"
#include "tools/commands.h"

namespace tamrak {
namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_IO = 1;
constexpr int EXIT_USAGE = 2;

// Inputs longer than this show their progress on a terminal by themselves.
constexpr double PROGRESS_SECONDS = 10.0;

// Frames converted from libsndfile's doubles at a time.
constexpr sf_count_t READ_CHUNK_FRAMES = 4096;

struct EncodeCommand {
  std::string input;   // "-": standard input
  std::string output;  // "-": standard output
  EncoderOptions options;
  bool progress = false;
  bool overwrite = false;
};

int report(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "miotool: %s: error: %s\n", file.c_str(), what.c_str());
  return EXIT_IO;
}

std::string shown_name(const std::string& path) { return path == "-" ? "(standard input)" : path; }

// One line on standard error, rewritten in place as the percentage moves.
struct Progress {
  bool shown = false;
  sf_count_t total = 0;
  int last_percent = -1;
};

void progress_update(Progress& progress, sf_count_t done) {
  if (!progress.shown || progress.total <= 0) return;
  const int percent = static_cast<int>(done * 100 / progress.total);
  if (percent == progress.last_percent) return;
  progress.last_percent = percent;
  std::fprintf(stderr, "\rmiotool: encoding: %3d%%", percent);
  std::fflush(stderr);
}

void progress_end(const Progress& progress) {
  if (progress.shown && progress.last_percent >= 0) std::fputc('\n', stderr);
}

bool write_all(std::FILE* out, std::vector<std::uint8_t>& bytes) {
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  bytes.clear();
  return ok;
}

// libsndfile hands every format over as doubles of full scale 1, 16-bit PCM
// as s / 32768 exactly: scaled back by 32768 and rounded to the nearest
// integer, 16-bit input comes back unchanged and float input takes the
// scale of 16-bit PCM. Values beyond full scale clamp; NaN is silence.
std::int16_t pcm16_from_unit(double x) {
  if (std::isnan(x)) return 0;
  const double scaled = std::nearbyint(x * 32768.0);
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  return static_cast<std::int16_t>(scaled);
}

// Reads up to `frames` frames into `samples`, whole packets even from a pipe
// that delivers less per read. Gives the frames read; 0 at the end.
sf_count_t read_frames(SNDFILE* sound, std::vector<double>& chunk, std::uint32_t channels,
                       std::vector<std::int16_t>& samples, sf_count_t frames) {
  const auto chunk_frames = static_cast<sf_count_t>(chunk.size() / channels);
  sf_count_t done = 0;
  while (done < frames) {
    const sf_count_t got = sf_readf_double(sound, chunk.data(), std::min(chunk_frames, frames - done));
    if (got <= 0) break;
    const std::size_t values = static_cast<std::size_t>(got) * channels;
    std::int16_t* into = samples.data() + static_cast<std::size_t>(done) * channels;
    for (std::size_t i = 0; i < values; ++i) into[i] = pcm16_from_unit(chunk[i]);
    done += got;
  }
  return done;
}

// The input, opened here rather than by name in libsndfile so that a missing
// or unreadable file is told apart from one that is not audio.
struct EncodeInput {
  std::FILE* raw = nullptr;  // not owned for standard input
  SNDFILE* sound = nullptr;
  SF_INFO format{};
  bool owned = false;
  ~EncodeInput() {
    if (sound != nullptr) sf_close(sound);
    if (owned) std::fclose(raw);
  }
};

int open_input(EncodeInput& in, const std::string& path) {
  if (path == "-") {
    in.raw = stdin;
  } else {
    in.raw = std::fopen(path.c_str(), "rb");
    if (in.raw == nullptr) return report(path, std::string("cannot open: ") + std::strerror(errno));
    in.owned = true;
    // A folder opens for reading but has no bytes: say what it is.
    struct stat status {};
    if (::fstat(::fileno(in.raw), &status) == 0 && S_ISDIR(status.st_mode)) {
      return report(path, std::string("cannot open: ") + std::strerror(EISDIR));
    }
  }
  in.sound = sf_open_fd(::fileno(in.raw), SFM_READ, &in.format, SF_FALSE);
  if (in.sound == nullptr) return report(shown_name(path), "not an audio file in a format that can be read");
  return EXIT_OK;
}

// The output: standard output as it is, or a file written under a temporary
// name and renamed when the stream is complete (driver/safe_output.h).
struct EncodeOutput {
  SafeOutput file;
  std::FILE* stream = nullptr;
};

int open_output(EncodeOutput& out, const EncodeCommand& command, const EncodeInput& in) {
  if (command.output == "-") {
    struct stat input_stat {};
    struct stat output_stat {};
    if (::fstat(::fileno(in.raw), &input_stat) == 0 && ::fstat(STDOUT_FILENO, &output_stat) == 0 &&
        S_ISREG(output_stat.st_mode) && same_file(input_stat, output_stat)) {
      return report("(standard output)", "the output is the input file");
    }
    out.stream = stdout;
    return EXIT_OK;
  }
  OutputRules rules;
  rules.input_fd = ::fileno(in.raw);
  rules.replace_existing = command.overwrite;
  if (safe_output_open(out.file, command.output, rules) != 0) {
    switch (out.file.problem) {
      case OutputProblem::EXISTS:
        return report(command.output, "the output exists (use -f to overwrite)");
      case OutputProblem::NOT_WRITABLE:
      case OutputProblem::CANNOT_CREATE:
        return report(command.output, "cannot create: " + output_problem_text(out.file));
      default:
        return report(command.output, output_problem_text(out.file));
    }
  }
  out.stream = out.file.file;
  return EXIT_OK;
}

// Ends the output: a file is renamed into place only when everything went
// well, and is otherwise removed, leaving what was there before.
std::string close_output(EncodeOutput& out, bool complete) {
  if (out.stream == stdout) {
    return std::fflush(stdout) == 0 ? "" : std::string("write failed: ") + std::strerror(errno);
  }
  if (!complete) {
    safe_output_discard(out.file);
    return "";
  }
  if (safe_output_commit(out.file) == 0) return "";
  if (out.file.problem == OutputProblem::WRITE_FAILED) {
    return std::string("write failed: ") + std::strerror(out.file.system_error);
  }
  if (out.file.problem == OutputProblem::EXISTS) return "the output appeared while it was written";
  return output_problem_text(out.file);
}

int run_encode(const EncodeCommand& command) {
  EncodeInput in;
  if (const int opened = open_input(in, command.input); opened != EXIT_OK) return opened;
  const SF_INFO& format = in.format;
  const std::string input_name = shown_name(command.input);
  const std::string output_name = command.output == "-" ? "(standard output)" : command.output;

  if (format.channels < 1 || format.channels > 2) {
    return report(input_name, "unsupported channel count " + std::to_string(format.channels) +
                                  " (mono and stereo only)");
  }
  const auto channels = static_cast<std::uint32_t>(format.channels);
  std::string problem;
  if (validate_encoder_options(command.options, channels, problem) != 0) {
    std::fprintf(stderr, "miotool: error: %s\n", problem.c_str());
    return EXIT_USAGE;
  }

  AudioEncoder encoder;
  if (audio_encoder_begin(encoder, command.options, channels,
                          static_cast<std::uint32_t>(format.samplerate)) != 0) {
    return report(input_name, "out of memory");
  }
  EncodeOutput out;
  if (const int opened = open_output(out, command, in); opened != EXIT_OK) return opened;

  Progress progress;
  progress.total = format.frames;
  const double seconds = static_cast<double>(format.frames) / format.samplerate;
  progress.shown = command.progress || (::isatty(STDERR_FILENO) && seconds > PROGRESS_SECONDS);

  std::vector<std::int16_t> samples(std::size_t{command.options.packet_samples} * channels);
  std::vector<double> chunk(std::size_t{READ_CHUNK_FRAMES} * channels);
  std::string failed_file;
  std::string failure;
  sf_count_t done = 0;
  if (!write_all(out.stream, encoder.file.bytes)) {
    failed_file = output_name;
    failure = std::string("write failed: ") + std::strerror(errno);
  }
  while (failure.empty()) {
    const sf_count_t got = read_frames(in.sound, chunk, channels, samples, command.options.packet_samples);
    if (sf_error(in.sound) != SF_ERR_NO_ERROR) {
      failed_file = input_name;
      failure = std::string("read failed: ") + sf_strerror(in.sound);
      break;
    }
    if (got == 0) break;
    const std::span<const std::int16_t> packet(samples.data(), static_cast<std::size_t>(got) * channels);
    if (audio_encoder_add_packet(encoder, packet) != 0) {
      failed_file = input_name;
      failure = "out of memory";
      break;
    }
    if (!write_all(out.stream, encoder.file.bytes)) {
      failed_file = output_name;
      failure = std::string("write failed: ") + std::strerror(errno);
      break;
    }
    done += got;
    progress_update(progress, done);
  }
  progress_end(progress);
  if (std::string closing = close_output(out, failure.empty()); !closing.empty()) {
    failed_file = output_name;
    failure = std::move(closing);
  }
  return failure.empty() ? EXIT_OK : report(failed_file, failure);
}

}  // namespace
}  // namespace tamrak

int main(int argc, char** argv) {
  using tamrak::EncodeCommand;
  CLI::App app{"MIO stream tools.", "miotool"};
  app.footer("Each subcommand's --help lists its exit codes.");
  app.set_version_flag("--version", "miotool " TAMRAK_VERSION_STRING, "Print the version and exit");
  app.require_subcommand(1);

  EncodeCommand command;
  tamrak::EncoderOptions& options = command.options;
  CLI::App* encode = app.add_subcommand(
      "encode", "Encode audio (WAV, FLAC or any format libsndfile reads, integer or float, "
                "taken to 16 bits; mono or stereo, any rate) into a lapped-transform MIO stream.");
  encode->footer(
      "Exit codes: 0 success; 1 the input could not be read or is unsupported, or the output "
      "could not be written; 2 usage error.");
  encode->add_option("IN", command.input, "Input audio file, - for standard input")->required();
  encode->add_option("OUT", command.output, "Output MIO file, - for standard output")->required();
  encode->add_flag("-f,--force", command.overwrite, "Replace an existing output file");
  encode->add_option("-q,--quality", options.quality, "1 (coarsest) to 10 (finest)")
      ->check(CLI::Range(tamrak::MIN_QUALITY, tamrak::MAX_QUALITY))
      ->capture_default_str();
  encode->add_option("--scale-code", options.scale_code,
                     "Scale code of every block, 1 to 65535, instead of the quality's (raised "
                     "where a block would clip)")
      ->check(CLI::Range(1, 65535));
  encode->add_flag("--vary-scale", options.vary_scale,
                   "Step each block's scale code through the chosen one and seven above it (up "
                   "to a fifth), as encoders that choose it block by block do; for tests");
  encode->add_option("--weight-code", options.weight_code,
                     "32-bit weight code of every block (decimal or 0x hex) instead of the "
                     "quality's");
  encode->add_option("-d,--position-degree", options.position_degree,
                     "Positions and largest blocks of 2^D samples, 8 to 12")
      ->check(CLI::Range(8, 12))
      ->capture_default_str();
  std::uint32_t fixed_code = 0;
  std::uint32_t seed = 0;
  CLI::Option* fixed = encode->add_option(
      "--fixed-code", fixed_code,
      "No block switching: every position takes this degree code (0 to 3: blocks of 2^(D-code))");
  fixed->check(CLI::Range(0, 3));
  CLI::Option* random = encode->add_option(
      "--random-codes", seed,
      "Degree codes drawn at random from this seed (for tests); by default a transient detector "
      "chooses them");
  random->excludes(fixed);
  encode->add_option("--packet-samples", options.packet_samples, "Samples per channel in a packet")
      ->check(CLI::Range(std::uint64_t{1}, tamrak::MAX_PACKET_SAMPLES))
      ->capture_default_str();
  bool keep_model = false;
  encode->add_flag("--keep-model", keep_model,
                   "Only the first packet starts a fresh entropy model (default: every packet)");
  encode->add_flag("--progress", command.progress,
                   "Show the progress on standard error even when it is not a terminal (it is "
                   "shown on a terminal for inputs over 10 seconds)");

  tamrak::DecodeCommand decode_command;
  tamrak::BatchOptions test_command;
  tamrak::BatchOptions info_command;
  CLI::App* decode = tamrak::add_decode_command(app, decode_command);
  CLI::App* test = tamrak::add_test_command(app, test_command);
  CLI::App* info = tamrak::add_info_command(app, info_command);

  if (const int problem = tamrak::refuse_names_read_as_options(argc, argv); problem != 0) return problem;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::fprintf(stderr, "miotool: error: %s\nRun with --help for more information.\n", e.what());
    return tamrak::EXIT_USAGE;
  }
  if (decode->parsed()) return tamrak::run_decode(decode_command);
  if (test->parsed()) return tamrak::run_test(test_command);
  if (info->parsed()) return tamrak::run_info(info_command);
  if (*fixed) {
    options.switching = tamrak::BlockSwitching::fixed;
    options.fixed_code = static_cast<std::uint8_t>(fixed_code);
  } else if (*random) {
    options.switching = tamrak::BlockSwitching::random;
    options.seed = seed;
  }
  options.fresh_model_every_packet = !keep_model;
  return tamrak::run_encode(command);
}
