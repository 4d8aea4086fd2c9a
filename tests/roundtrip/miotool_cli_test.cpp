// miotool encode through the built executable: it writes what the library
// encoder makes of the same samples, whatever the input format, and reports
// bad arguments and bad files with exact texts and exit codes.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "encoder/audio_encoder.h"
#include "tests/roundtrip/audio_files.h"

namespace tamrak::testing {
namespace {

constexpr std::uint32_t RATE = 22050;

void write_flac(const fs::path& path, const std::vector<std::int16_t>& samples, int channels) {
  SF_INFO format{};
  format.samplerate = RATE;
  format.channels = channels;
  format.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &format);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  EXPECT_EQ(sf_writef_short(file, samples.data(), frames), frames);
  EXPECT_EQ(sf_close(file), 0);
}

struct OptionCase {
  std::vector<std::string> args;
  EncoderOptions options;
};

EncoderOptions options_with(void (*change)(EncoderOptions&)) {
  EncoderOptions options;
  change(options);
  return options;
}

TEST(MiotoolEncode, WritesWhatTheLibraryMakesOfTheSamplesFromWavAndFlac) {
  const OptionCase cases[] = {
      {{}, EncoderOptions{}},
      {{"-q", "3", "-d", "9", "--random-codes", "5", "--packet-samples", "3000", "--keep-model"},
       options_with([](EncoderOptions& o) {
         o.quality = 3;
         o.position_degree = 9;
         o.switching = BlockSwitching::random;
         o.seed = 5;
         o.packet_samples = 3000;
         o.fresh_model_every_packet = false;
       })},
      {{"--position-degree", "12", "--fixed-code", "2", "--scale-code", "40", "--weight-code",
        "0xAF59C5ED"},
       options_with([](EncoderOptions& o) {
         o.position_degree = 12;
         o.switching = BlockSwitching::fixed;
         o.fixed_code = 2;
         o.scale_code = 40;
         o.weight_code = 0xAF59C5EDu;
       })},
  };
  for (const std::uint32_t channels : {1u, 2u}) {
    const std::vector<std::int16_t> samples = tones_and_noise(9001, channels, channels);
    ScratchDir dir;
    write_file(dir / "in.wav", wav_file(samples, channels, RATE));
    write_flac(dir / "in.flac", samples, static_cast<int>(channels));
    for (const OptionCase& c : cases) {
      std::vector<std::uint8_t> expected;
      ASSERT_EQ(encode_audio(expected, c.options, channels, RATE, samples), 0);
      for (const char* input : {"in.wav", "in.flac"}) {
        SCOPED_TRACE(std::string(input) + " with " + std::to_string(c.args.size()) + " arguments");
        std::vector<std::string> args = {"encode", input, "out.mio"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult r = run_program(miotool_program(), args, dir.path());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");  // no progress unless asked for, off a terminal
        EXPECT_TRUE(read_file(dir / "out.mio") == expected);
      }
    }
  }
}

TEST(MiotoolEncode, ShowsTheProgressWhenAskedTo) {
  ScratchDir dir;
  write_file(dir / "in.wav", wav_file(tones_and_noise(5000, 1, 1), 1, RATE));
  const CommandResult r = run_program(
      miotool_program(), {"encode", "in.wav", "out.mio", "--progress", "--packet-samples", "2500"},
      dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "\rmiotool: encoding:  50%\rmiotool: encoding: 100%\n");
}

TEST(MiotoolEncode, UsageErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{}, "miotool: error: A subcommand is required"},
      {{"encode", "in.wav"}, "miotool: error: OUT is required"},
      {{"encode", "in.wav", "out.mio", "-d", "13"},
       "miotool: error: --position-degree: Value 13 not in range 8 to 12"},
      {{"encode", "in.wav", "out.mio", "-q", "0"},
       "miotool: error: --quality: Value 0 not in range 1 to 10"},
      {{"encode", "in.wav", "out.mio", "--fixed-code", "1", "--random-codes", "2"},
       "miotool: error: --fixed-code excludes --random-codes"},
      {{"encode", "in.wav", "out.mio", "--packet-samples", "0"},
       "miotool: error: --packet-samples: Value 0 not in range 1 to 8388608"},
      // Depends on the input's channel count, so it is found after opening it.
      {{"encode", "in.wav", "out.mio", "--packet-samples", "4194305"},
       "miotool: error: samples per packet must be 1 to 4194304 for this channel count and "
       "position degree"},
  };
  ScratchDir dir;
  write_file(dir / "in.wav", wav_file(tones_and_noise(100, 2, 1), 2, RATE));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    const CommandResult r = run_program(miotool_program(), c.args, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_FALSE(fs::exists(dir / "out.mio"));
  }
}

TEST(MiotoolEncode, HelpListsTheExitCodes) {
  ScratchDir dir;
  const CommandResult r = run_program(miotool_program(), {"encode", "--help"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Usage: miotool encode [OPTIONS] IN OUT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Exit codes: 0 success; 1 the input could not be read or is unsupported, "
                       "or the output could not be written; 2 usage error."),
            std::string::npos);
}

TEST(MiotoolEncode, BadFilesExitWithOneAndLeaveNoOutput) {
  ScratchDir dir;
  write_file(dir / "text.wav", std::vector<std::uint8_t>(400, 'x'));
  write_file(dir / "three.wav", wav_file(std::vector<std::int16_t>(300, 7), 3, RATE));
  write_file(dir / "in.wav", wav_file(tones_and_noise(100, 1, 1), 1, RATE));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"encode", "missing.wav", "out.mio"},
       "miotool: missing.wav: error: cannot open: No such file or directory\n"},
      {{"encode", "text.wav", "out.mio"},
       "miotool: text.wav: error: not an audio file in a format that can be read\n"},
      {{"encode", "three.wav", "out.mio"},
       "miotool: three.wav: error: unsupported channel count 3 (mono and stereo only)\n"},
      {{"encode", "in.wav", "no/such/dir/out.mio"},
       "miotool: no/such/dir/out.mio: error: cannot create: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const CommandResult r = run_program(miotool_program(), c.args, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(dir / "out.mio"));
  }
}

TEST(MiotoolEncode, AFailedWriteIsReportedAndRemovesThePartialOutput) {
  ScratchDir dir;
  write_file(dir / "in.wav", wav_file(tones_and_noise(100000, 2, 1), 2, RATE));
  // A file size limit of a few kilobytes, with the signal it raises ignored
  // (which exec keeps), makes the writes fail with EFBIG.
  const CommandResult r = run_program(
      "/bin/sh",
      {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" encode in.wav out.mio",
       miotool_program().string()},
      dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "miotool: out.mio: error: write failed: File too large\n");
  EXPECT_FALSE(fs::exists(dir / "out.mio"));
}

}  // namespace
}  // namespace tamrak::testing
