// miotool: the encoder's command line. It parses the arguments, reads the
// input through libsndfile and writes the MIO stream that the library's
// encoder (encoder/audio_encoder.h) makes of it, packet by packet.
//
// Exit codes: 0 success; 1 the input could not be read or is unsupported, or
// the output could not be written; 2 usage error. Problems are reported on
// standard error as "miotool: FILE: error: WHAT" or "miotool: error: WHAT".

#include <sndfile.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder/packet.h"
#include "encoder/audio_encoder.h"

namespace tamrak {
namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_IO = 1;
constexpr int EXIT_USAGE = 2;

// Inputs longer than this show their progress on a terminal by themselves.
constexpr double PROGRESS_SECONDS = 10.0;

struct EncodeCommand {
  std::string input;
  std::string output;
  EncoderOptions options;
  bool progress = false;
};

int report(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "miotool: %s: error: %s\n", file.c_str(), what.c_str());
  return EXIT_IO;
}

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

int run_encode(const EncodeCommand& command) {
  // Opened here rather than by name in libsndfile, so that a missing or
  // unreadable file is told apart from one that is not audio.
  std::FILE* raw = std::fopen(command.input.c_str(), "rb");
  if (raw == nullptr) return report(command.input, std::string("cannot open: ") + std::strerror(errno));
  SF_INFO format{};
  SNDFILE* sound = sf_open_fd(::fileno(raw), SFM_READ, &format, SF_FALSE);
  if (sound == nullptr) {
    std::fclose(raw);
    return report(command.input, "not an audio file in a format that can be read");
  }
  struct Closer {
    SNDFILE* sound;
    std::FILE* raw;
    ~Closer() {
      sf_close(sound);
      std::fclose(raw);
    }
  } closer{sound, raw};

  if (format.channels < 1 || format.channels > 2) {
    return report(command.input, "unsupported channel count " + std::to_string(format.channels) +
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
    return report(command.input, "out of memory");
  }
  std::FILE* out = std::fopen(command.output.c_str(), "wb");
  if (out == nullptr) {
    return report(command.output, std::string("cannot create: ") + std::strerror(errno));
  }

  Progress progress;
  progress.total = format.frames;
  const double seconds = static_cast<double>(format.frames) / format.samplerate;
  progress.shown = command.progress || (::isatty(STDERR_FILENO) && seconds > PROGRESS_SECONDS);

  std::vector<std::int16_t> samples(std::size_t{command.options.packet_samples} * channels);
  int result = EXIT_OK;
  std::string failed_file;
  std::string failure;
  sf_count_t done = 0;
  if (!write_all(out, encoder.file.bytes)) {
    failed_file = command.output;
    failure = std::string("write failed: ") + std::strerror(errno);
  }
  while (failure.empty()) {
    const sf_count_t got = sf_readf_short(sound, samples.data(), command.options.packet_samples);
    if (got <= 0) {
      if (sf_error(sound) != SF_ERR_NO_ERROR) {
        failed_file = command.input;
        failure = std::string("read failed: ") + sf_strerror(sound);
      }
      break;
    }
    const std::span<const std::int16_t> packet(samples.data(), static_cast<std::size_t>(got) * channels);
    if (audio_encoder_add_packet(encoder, packet) != 0) {
      failed_file = command.input;
      failure = "out of memory";
      break;
    }
    if (!write_all(out, encoder.file.bytes)) {
      failed_file = command.output;
      failure = std::string("write failed: ") + std::strerror(errno);
      break;
    }
    done += got;
    progress_update(progress, done);
  }
  progress_end(progress);
  if (std::fclose(out) != 0 && failure.empty()) {
    failed_file = command.output;
    failure = std::string("write failed: ") + std::strerror(errno);
  }
  if (!failure.empty()) {
    // Leave no partial stream behind (but never remove a device or a pipe).
    std::error_code ignored;
    if (std::filesystem::is_regular_file(command.output, ignored)) {
      std::filesystem::remove(command.output, ignored);
    }
    result = report(failed_file, failure);
  }
  return result;
}

}  // namespace
}  // namespace tamrak

int main(int argc, char** argv) {
  using tamrak::EncodeCommand;
  CLI::App app{"MIO stream tools.", "miotool"};
  app.footer(
      "Exit codes: 0 success; 1 the input could not be read or is unsupported, or the output "
      "could not be written; 2 usage error.");
  app.require_subcommand(1);

  EncodeCommand command;
  tamrak::EncoderOptions& options = command.options;
  CLI::App* encode = app.add_subcommand(
      "encode", "Encode 16-bit PCM audio (WAV, FLAC or any format libsndfile reads; mono or "
                "stereo, any rate) into a lapped-transform MIO stream.");
  encode->add_option("IN", command.input, "Input audio file")->required();
  encode->add_option("OUT", command.output, "Output MIO file")->required();
  encode->add_option("-q,--quality", options.quality, "1 (coarsest) to 10 (finest)")
      ->check(CLI::Range(tamrak::MIN_QUALITY, tamrak::MAX_QUALITY))
      ->capture_default_str();
  encode->add_option("--scale-code", options.scale_code,
                     "Scale code of every block, 1 to 65535, instead of the quality's (raised "
                     "where a block would clip)")
      ->check(CLI::Range(1, 65535));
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
      ->check(CLI::Range(std::uint64_t{1}, tamrak::MAX_PACKET_COEFFICIENTS))
      ->capture_default_str();
  bool keep_model = false;
  encode->add_flag("--keep-model", keep_model,
                   "Only the first packet starts a fresh entropy model (default: every packet)");
  encode->add_flag("--progress", command.progress,
                   "Show the progress on standard error even when it is not a terminal (it is "
                   "shown on a terminal for inputs over 10 seconds)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::fprintf(stderr, "miotool: error: %s\nRun with --help for more information.\n", e.what());
    return tamrak::EXIT_USAGE;
  }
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
