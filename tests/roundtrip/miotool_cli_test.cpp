// miotool encode through the built executable: it writes what the library
// encoder makes of the same samples, whatever the input format, and reports
// bad arguments and bad files with exact texts and exit codes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "encoder/audio_encoder.h"
#include "tests/roundtrip/audio_files.h"
#include "tests/support/child_process.h"

namespace tamrak::testing {
namespace {

// Runs the miotool executable as a child process inside a scratch directory and checks its exit
// code, its two output streams and the files it leaves behind. Expected streams come from
// encode_audio, called in the test process with the same samples and options, so a mismatch points
// at the command line, the readers or the writers. Equal seeds give equal signals from
// tones_and_noise, which lets a test rebuild its input instead of keeping it. Commands that need
// pipes, redirections or limits go through /bin/sh -c, where the argument after the command text
// arrives as $0 and carries the path of the tool.
constexpr std::uint32_t RATE = 22050;

// Fatal assertions need a void function, and they end this helper alone: after a failed open the
// calling test still runs on.
void write_flac(const fs::path& path, const std::vector<std::int16_t>& samples, int channels) {
  SF_INFO format{};
  format.samplerate = RATE;
  format.channels = channels;
  format.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &format);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // libsndfile's writef calls count frames, not values: 18002 stereo samples are 9001 frames.
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  EXPECT_EQ(sf_writef_short(file, samples.data(), frames), frames);
  // Closing finishes the file, so it has to come before the tool reads it.
  EXPECT_EQ(sf_close(file), 0);
}

// Pairs extra command line arguments with the library options they must amount to; a change to one
// side needs the same change on the other.
struct OptionCase {
  std::vector<std::string> args;
  EncoderOptions options;
};

// Starts from the defaults, so a case states just the fields its arguments change. The lambdas
// passed in must capture nothing, or they would not convert to a plain function pointer.
EncoderOptions options_with(void (*change)(EncoderOptions&)) {
  EncoderOptions options;
  change(options);
  return options;
}

TEST(MiotoolEncode, WritesWhatTheLibraryMakesOfTheSamplesFromWavAndFlac) {
  // One argument may set two fields: --random-codes 5 selects random switching and gives the seed,
  // --fixed-code 2 selects fixed switching and gives the code. --keep-model turns a default off,
  // and the weight code is passed in hexadecimal.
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
      {{"--vary-scale", "--scale-code", "300"}, options_with([](EncoderOptions& o) {
         o.vary_scale = true;
         o.scale_code = 300;
       })},
  };
  for (const std::uint32_t channels : {1u, 2u}) {
    // 9001 is not a multiple of the 3000 used as packet size above, so the input does not divide
    // into full packets. The channel count doubles as the seed.
    const std::vector<std::int16_t> samples = tones_and_noise(9001, channels, channels);
    ScratchDir dir;
    write_file(dir / "in.wav", wav_file(samples, channels, RATE));
    write_flac(dir / "in.flac", samples, static_cast<int>(channels));
    for (const OptionCase& c : cases) {
      std::vector<std::uint8_t> expected;
      // Made from the samples in memory, not from either file, so both readers must deliver
      // exactly these values; FLAC is lossless and can meet that.
      ASSERT_EQ(encode_audio(expected, c.options, channels, RATE, samples), 0);
      for (const char* input : {"in.wav", "in.flac"}) {
        SCOPED_TRACE(std::string(input) + " with " + std::to_string(c.args.size()) + " arguments");
        std::vector<std::string> args = {"encode", input, "out.mio"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fs::remove(dir / "out.mio");  // an existing output is refused without -f
        const CommandResult r = run_program(miotool_program(), args, dir.path());
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");  // no progress unless asked for, off a terminal
        // Comparing inside EXPECT_TRUE keeps the bytes of both streams out of the failure message.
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
  // 5000 mono samples in packets of 2500 make two packets, hence 50% and 100%. A carriage return
  // before each report redraws the same terminal line, and the newline comes once, after the last.
  EXPECT_EQ(r.err, "\rmiotool: encoding:  50%\rmiotool: encoding: 100%\n");
}

TEST(MiotoolEncode, UsageErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // The last two cases meet different checks: 0 falls outside the fixed range of the option, while
  // 4194305 lies within 1 to 8388608 and is refused only against the limit for the opened input.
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
  // Stereo matters here: the last case expects the limit of 4194304, half the option's upper
  // bound.
  write_file(dir / "in.wav", wav_file(tones_and_noise(100, 2, 1), 2, RATE));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    const CommandResult r = run_program(miotool_program(), c.args, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // Only the first line is compared, so text after it may change freely. Without a newline, find
    // gives npos and substr keeps the whole text.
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
  // 400 bytes are more than a whole WAV header, so the file is refused for its content and not for
  // being too short.
  write_file(dir / "text.wav", std::vector<std::uint8_t>(400, 'x'));
  // 300 values are 100 complete frames of three channels, which leaves the channel count as the
  // reason for refusal.
  write_file(dir / "three.wav", wav_file(std::vector<std::int16_t>(300, 7), 3, RATE));
  write_file(dir / "in.wav", wav_file(tones_and_noise(100, 1, 1), 1, RATE));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each message names the path at fault, which is the input in the first four cases and the
  // output in the last. "." is the scratch directory itself.
  const Case cases[] = {
      {{"encode", "missing.wav", "out.mio"},
       "miotool: missing.wav: error: cannot open: No such file or directory\n"},
      {{"encode", ".", "out.mio"}, "miotool: .: error: cannot open: Is a directory\n"},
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
  // The samples take 400000 bytes, and their encoding must outgrow the limit set below or no write
  // would fail. This file is written by the test process, which the shell's limit does not touch.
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

// A WAV file of IEEE floats (format code 3), 32 or 64 bits per value,
// written byte by byte.
std::vector<std::uint8_t> float_wav(const std::vector<double>& values, std::uint16_t channels,
                                    std::uint32_t rate, std::uint16_t bits) {
  // Callers must pass 32 or 64, giving 4 or 8 bytes per value.
  const std::uint32_t width = bits / 8u;
  const auto data_size = static_cast<std::uint32_t>(values.size() * width);
  std::vector<std::uint8_t> bytes(44);
  std::memcpy(bytes.data(), "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus the data.
  // For 9001 mono floats that is 36 + 36004 = 36040.
  write_le32(bytes.data() + 4, 36 + data_size);
  std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
  write_le32(bytes.data() + 16, 16);
  write_le16(bytes.data() + 20, 3);
  write_le16(bytes.data() + 22, channels);
  write_le32(bytes.data() + 24, rate);
  // Bytes per second: stereo 32-bit floats at 22050 Hz give 22050 * 2 * 4 = 176400, and the frame
  // size in the next field is 8.
  write_le32(bytes.data() + 28, rate * channels * width);
  write_le16(bytes.data() + 32, static_cast<std::uint16_t>(channels * width));
  write_le16(bytes.data() + 34, bits);
  std::memcpy(bytes.data() + 36, "data", 4);
  write_le32(bytes.data() + 40, data_size);
  for (const double v : values) {
    // Takes the bit pattern, not the numeric value; the 32-bit pattern is widened with zeros, so
    // one loop can serve both widths.
    const std::uint64_t raw = bits == 32 ? std::bit_cast<std::uint32_t>(static_cast<float>(v))
                                         : std::bit_cast<std::uint64_t>(v);
    // Lowest byte first, whatever the byte order of the host: 1.0f, 0x3F800000, is stored as 00 00
    // 80 3F.
    for (std::uint32_t b = 0; b < width; ++b) bytes.push_back(static_cast<std::uint8_t>(raw >> (8 * b)));
  }
  return bytes;
}

// Float input takes the scale of 16-bit PCM (full scale 1 is 32768), is
// rounded to the nearest step and clamped: the stream is the one the library
// makes of the 16-bit samples worked out here.
TEST(MiotoolEncode, FloatAndDoubleWavInputsTakeTheScaleOf16BitPcm) {
  struct Extreme {
    double value;
    std::int16_t sample;
  };
  // 1.5 scales to 49152 and 1.0 to 32768, both clamped to 32767, while -1.0 fits exactly as
  // -32768. The fractions tell rounding from its neighbours: truncation would turn 32766.8 into
  // 32766, and rounding down would turn -1.2 into -2.
  const Extreme extremes[] = {
      {1.5, 32767},          {-2.0, -32768},       {1.0, 32767},      {-1.0, -32768},
      {32766.8 / 32768, 32767}, {-32767.7 / 32768, -32768}, {0.3 / 32768, 0}, {-1.2 / 32768, -1},
  };
  for (const std::uint16_t channels : {1, 2}) {
    std::vector<std::int16_t> samples = tones_and_noise(9001, channels, 4);
    std::vector<double> values;
    // Division by a power of two is exact, and 16 bits fit a float's mantissa, so these values
    // scale back to the same samples at either width.
    for (const std::int16_t s : samples) values.push_back(s / 32768.0);
    for (std::size_t i = 0; i < std::size(extremes); ++i) {
      // Both lists are patched at the same places before the expected stream is made. The index
      // counts interleaved values, so in stereo the eight extremes fill frames 50 to 53, on both
      // channels.
      values[100 + i] = extremes[i].value;
      samples[100 + i] = extremes[i].sample;
    }
    std::vector<std::uint8_t> expected;
    ASSERT_EQ(encode_audio(expected, EncoderOptions{}, channels, RATE, samples), 0);
    for (const std::uint16_t bits : {32, 64}) {
      SCOPED_TRACE(std::to_string(channels) + " channels of " + std::to_string(bits) + "-bit floats");
      ScratchDir dir;
      write_file(dir / "in.wav", float_wav(values, channels, RATE, bits));
      const CommandResult r = run_program(miotool_program(), {"encode", "in.wav", "out.mio"}, dir.path());
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(read_file(dir / "out.mio") == expected);
    }
  }
}

TEST(MiotoolEncode, DashReadsStandardInputAndWritesStandardOutput) {
  const std::vector<std::int16_t> samples = tones_and_noise(20000, 2, 6);
  std::vector<std::uint8_t> expected;
  ASSERT_EQ(encode_audio(expected, EncoderOptions{}, 2, RATE, samples), 0);
  // Covers input from a redirected file and from a pipe, and output to a redirected file and to a
  // pipe.
  const std::string commands[] = {
      "\"$0\" encode - out.mio < in.wav",
      // A pipe delivers the samples in pieces; the packets are whole all the same.
      "cat in.wav | \"$0\" encode - out.mio --packet-samples 7000",
      "\"$0\" encode in.wav - > out.mio",
      "cat in.wav | \"$0\" encode - - | cat > out.mio",
  };
  std::vector<std::uint8_t> expected_7000;
  EncoderOptions packets_of_7000;
  packets_of_7000.packet_samples = 7000;
  ASSERT_EQ(encode_audio(expected_7000, packets_of_7000, 2, RATE, samples), 0);
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ScratchDir dir;
    write_file(dir / "in.wav", wav_file(samples, 2, RATE));
    const CommandResult r = run_program("/bin/sh", {"-c", command, miotool_program().string()}, dir.path());
    // The shell reports the status of the last command in a pipeline. In the final case that is
    // cat, so there the tool's own failures show in its error text and in the stream.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The packet size in the command text selects the expected stream, so a new command with
    // another size needs a stream of its own.
    const bool pieces = command.find("7000") != std::string::npos;
    EXPECT_TRUE(read_file(dir / "out.mio") == (pieces ? expected_7000 : expected));
  }
}

// A set makes the comparison independent of the order in which the directory is listed, which is
// unspecified.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(MiotoolEncode, RefusesToOverwriteItsInputOrAnExistingFileWithoutForce) {
  ScratchDir dir;
  const std::vector<std::uint8_t> wav = wav_file(tones_and_noise(3000, 1, 2), 1, RATE);
  const std::vector<std::uint8_t> previous = {'o', 'l', 'd'};
  write_file(dir / "in.wav", wav);
  write_file(dir / "old.mio", previous);
  // The link target is resolved from the link's own directory, so the bare name reaches the input.
  // The hard link has no target path at all: only the identity of the file shows that the two
  // names are one.
  fs::create_symlink("in.wav", dir / "link.wav");
  fs::create_hard_link(dir / "in.wav", dir / "hard.wav");
  const std::string same = "error: the output is the input file\n";
  struct Case {
    std::string command;
    std::string err;
  };
  // The first case lacks -f and still expects the "input file" message, so that check comes before
  // the one for an existing output; the cases with -f show that force does not lift it. The
  // redirection to in.wav appends because a plain > would make the shell empty the file before the
  // tool starts.
  const Case cases[] = {
      {"\"$0\" encode in.wav in.wav", "miotool: in.wav: " + same},
      {"\"$0\" encode in.wav ./in.wav -f", "miotool: ./in.wav: " + same},
      {"\"$0\" encode in.wav link.wav -f", "miotool: link.wav: " + same},
      {"\"$0\" encode hard.wav in.wav -f", "miotool: in.wav: " + same},
      {"\"$0\" encode - - < in.wav >> in.wav", "miotool: (standard output): " + same},
      {"\"$0\" encode in.wav old.mio",
       "miotool: old.mio: error: the output exists (use -f to overwrite)\n"},
  };
  // Taken once the links exist and before the first run, so a temporary file left under whatever
  // name changes the set.
  const std::set<std::string> names = names_in(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandResult r = run_program("/bin/sh", {"-c", c.command, miotool_program().string()}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(names_in(dir.path()), names);
    EXPECT_TRUE(read_file(dir / "in.wav") == wav);
    EXPECT_TRUE(read_file(dir / "old.mio") == previous);
  }
  const CommandResult forced = run_program(miotool_program(), {"encode", "in.wav", "old.mio", "-f"}, dir.path());
  EXPECT_EQ(forced.exit_code, 0);
  EXPECT_EQ(forced.err, "");
  std::vector<std::uint8_t> expected;
  // Seed 2 rebuilds the samples that went into in.wav.
  ASSERT_EQ(encode_audio(expected, EncoderOptions{}, 1, RATE, tones_and_noise(3000, 1, 2)), 0);
  EXPECT_TRUE(read_file(dir / "old.mio") == expected);
  EXPECT_EQ(names_in(dir.path()), names);
}

// The input arrives through a pipe that stops half-way, so the encoder is
// certainly in the middle of its output when SIGINT comes.
TEST(MiotoolEncode, AnInterruptedEncodeLeavesThePreviousOutputAndNoTemporaryFile) {
  ScratchDir dir;
  const std::vector<std::uint8_t> previous = {'o', 'l', 'd'};
  write_file(dir / "out.mio", previous);
  const std::vector<std::uint8_t> wav = wav_file(tones_and_noise(60000, 1, 3), 1, RATE);
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  // -f is needed because out.mio already exists; without it the run would be refused before it
  // reads anything.
  const pid_t child = start_program(miotool_program(), {"encode", "-", "out.mio", "-f", "--packet-samples", "1000"},
                                    dir.path(), input[0], -1, -1);
  ::close(input[0]);
  const std::size_t half = wav.size() / 2;
  // The file is 120044 bytes, so 60022 are sent: the header and 29989 samples, enough for 29
  // packets of 1000. The write end stays open, so the child waits for more instead of seeing the
  // end of its input.
  ASSERT_EQ(::write(input[1], wav.data(), half), static_cast<ssize_t>(half));
  // The temporary file has received packets: the run is under way.
  const auto under_way = [&] {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      std::error_code gone;  // an entry may vanish while it is looked at
      // On failure file_size returns the largest value of its type, which passes the > 0 test, so
      // the error code has to be checked after it.
      if (entry.path().filename() != "out.mio" && fs::file_size(entry.path(), gone) > 0 && !gone) {
        return true;
      }
    }
    return false;
  };
  // Not a fatal assertion: even if this times out, the child is still signalled and waited for
  // below.
  EXPECT_TRUE(wait_until(under_way));
  ::kill(child, SIGINT);
  // Waiting comes before closing the write end, since an early close could show the child the end
  // of its input before the signal takes effect.
  const int status = wait_for_child(child);
  ::close(input[1]);
  // The child must die of the signal itself; cleaning up and then exiting with a code, even 130,
  // would not satisfy WIFSIGNALED.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.mio"});
  EXPECT_TRUE(read_file(dir / "out.mio") == previous);
}

}  // namespace
}  // namespace tamrak::testing
