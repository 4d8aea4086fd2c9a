// miotool decode through the built executable: every output is tamrak's
// bytes, standard output carries only the WAV and is read to its true length
// by other programs, batches and refusals have exact texts and exit codes.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/streams.h"

namespace tamrak::testing {
namespace {

CommandResult shell(const std::string& script, const ScratchDir& dir) {
  return run_program("/bin/sh", {"-c", script, miotool_program().string()}, dir.path());
}

// Where record 1 of the mono stream and its variants starts.
const std::string RECORD_1 = std::to_string(record_offset(mono_stream(), 1));

struct InputCase {
  std::string name;
  int exit_code;
  std::string err;
};

const std::vector<InputCase>& input_cases() {
  static const std::vector<InputCase> cases = {
      {"mono.mio", 0, ""},
      {"stereo.mio", 0, ""},
      {"loud.mio", 0, ""},
      {"damaged.mio", 1,
       "miotool: damaged.mio: damaged: decoding stopped at record 1 (byte " + RECORD_1 + ")\n"},
      {"cut.mio", 1,
       "miotool: cut.mio: damaged: decoding stopped at record 1 (byte " + RECORD_1 + ")\n"},
      {"huge.mio", 1,
       "miotool: huge.mio: damaged: decoding stopped at record 1 (byte " + RECORD_1 +
           "): a packet too large to decode\n"},
      {"lossless.mio", 1, "miotool: lossless.mio: refused: lossless stream\n"},
      {"text.mio", 1, "miotool: text.mio: refused: not a lapped-transform MIO stream\n"},
  };
  return cases;
}

TEST(MiotoolDecode, EachOutputIsTamraksBytesToAFileAndToStandardOutput) {
  ScratchDir dir;
  write_library(dir);
  for (const InputCase& c : input_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> expected = tamrak_output(dir, c.name);
    ASSERT_GE(expected.size(), WAV_HEADER_SIZE);
    CommandResult r = run_program(miotool_program(), {"decode", c.name, "-o", "out.wav"}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(read_file(dir / "out.wav") == expected);
    fs::remove(dir / "out.wav");

    r = shell("\"$0\" decode " + c.name + " -o - > piped.wav", dir);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(read_file(dir / "piped.wav") == expected);
  }
}

std::vector<std::int16_t> data_samples(const std::vector<std::uint8_t>& wav) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = WAV_HEADER_SIZE; i + 1 < wav.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(read_le16(wav.data() + i)));
  }
  return samples;
}

TEST(MiotoolDecode, APipeIsReadToItsTrueLengthBySoxAndLibsndfile) {
  ScratchDir dir;
  write_library(dir);
  const std::vector<std::int16_t> expected = data_samples(tamrak_output(dir, "stereo.mio"));
  ASSERT_EQ(expected.size(), 2u * 22050u);

  const CommandResult sox =
      shell("\"$0\" decode stereo.mio -o - | sox -t wav - -t raw sox.raw", dir);
  EXPECT_EQ(sox.exit_code, 0);
  EXPECT_EQ(sox.err, "");
  const std::vector<std::uint8_t> raw = read_file(dir / "sox.raw");
  ASSERT_EQ(raw.size(), expected.size() * 2);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(static_cast<std::int16_t>(read_le16(raw.data() + 2 * i)), expected[i]) << i;
  }

  const std::string command = shell_quote(miotool_program().string()) + " decode " +
                              shell_quote((dir / "stereo.mio").string()) + " -o -";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  SF_INFO format{};
  SNDFILE* sound = sf_open_fd(::fileno(pipe), SFM_READ, &format, SF_FALSE);
  ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(format.channels, 2);
  EXPECT_EQ(format.samplerate, 44100);
  EXPECT_EQ(format.frames, 22050);
  std::vector<std::int16_t> got(expected.size() + 64);
  EXPECT_EQ(sf_readf_short(sound, got.data(), 22050 + 32), 22050);
  got.resize(expected.size());
  EXPECT_TRUE(got == expected);
  sf_close(sound);
  EXPECT_EQ(::pclose(pipe), 0);

  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg here";
  const CommandResult ffmpeg = shell(
      "\"$0\" decode stereo.mio -o - | ffmpeg -v error -f wav -i - -f s16le ffmpeg.raw", dir);
  EXPECT_EQ(ffmpeg.exit_code, 0);
  EXPECT_EQ(ffmpeg.err, "");
  EXPECT_TRUE(read_file(dir / "ffmpeg.raw") == raw);
}

TEST(MiotoolDecode, StandardOutputNeedsATemporaryFolder) {
  ScratchDir dir;
  write_library(dir);
  const CommandResult r = shell("TMPDIR=no/such \"$0\" decode mono.mio -o - > out.wav", dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "miotool: mono.mio: error: cannot make a temporary file in no/such: No such "
                   "file or directory\n");
  EXPECT_EQ(fs::file_size(dir / "out.wav"), 0u);
}

TEST(MiotoolDecode, JsonLineForEachFileInInputOrderWhateverTheJobs) {
  ScratchDir dir;
  write_library(dir);
  const std::size_t loud_clipped = clipped_in(tamrak_output(dir, "loud.mio"));
  ASSERT_GT(loud_clipped, 0u);
  const std::string expected =
      "{\"path\":\"mono.mio\",\"output\":\"wavs/mono.wav\",\"status\":\"ok\",\"sample_rate\":22050,"
      "\"channels\":1,\"samples\":11025,\"seconds\":0.5,\"clipped\":0,\"claimed_samples\":11025}\n"
      "{\"path\":\"loud.mio\",\"output\":\"wavs/loud.wav\",\"status\":\"ok\",\"sample_rate\":22050,"
      "\"channels\":1,\"samples\":11025,\"seconds\":0.5,\"clipped\":" +
      std::to_string(loud_clipped) +
      ",\"claimed_samples\":11025}\n"
      "{\"path\":\"damaged.mio\",\"output\":\"wavs/damaged.wav\",\"status\":\"damaged\","
      "\"sample_rate\":22050,\"channels\":1,\"samples\":4096,\"seconds\":0.18575963718820862,"
      "\"clipped\":0,\"claimed_samples\":11025,\"stopped_at_record\":1,\"stopped_at_byte\":" +
      RECORD_1 + ",\"problem\":\"decoding stopped at record 1 (byte " + RECORD_1 + ")\"}\n"
      "{\"path\":\"lossless.mio\",\"output\":\"wavs/lossless.wav\",\"status\":\"refused\","
      "\"sample_rate\":22050,\"channels\":1,\"samples\":0,\"seconds\":0.0,\"clipped\":0,"
      "\"claimed_samples\":11025,\"problem\":\"lossless stream\"}\n"
      "{\"path\":\"text.mio\",\"output\":\"wavs/text.wav\",\"status\":\"refused\","
      "\"sample_rate\":null,\"channels\":null,\"samples\":0,\"seconds\":0.0,\"clipped\":0,"
      "\"claimed_samples\":0,\"problem\":\"not a lapped-transform MIO stream\"}\n"
      "{\"path\":\"missing.mio\",\"output\":null,\"status\":\"error\",\"sample_rate\":null,"
      "\"channels\":null,\"samples\":0,\"seconds\":0.0,\"clipped\":0,\"claimed_samples\":0,"
      "\"problem\":\"cannot open: No such file or directory\"}\n";
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(dir / "wavs");
    const CommandResult r = run_program(
        miotool_program(),
        {"decode", "-q", "--json", "-j", jobs, "-d", "wavs", "mono.mio", "loud.mio", "damaged.mio",
         "lossless.mio", "text.mio", "missing.mio"},
        dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "miotool: missing.mio: error: cannot open: No such file or directory\n");
    for (const char* name : {"mono", "loud", "damaged", "lossless", "text"}) {
      EXPECT_TRUE(read_file(dir / "wavs" / (std::string(name) + ".wav")) ==
                  tamrak_output(dir, std::string(name) + ".mio"))
          << name;
    }
    EXPECT_FALSE(fs::exists(dir / "wavs" / "missing.wav"));
  }
}

TEST(MiotoolDecode, InputsFromAListOnStandardInputOrInAFile) {
  ScratchDir dir;
  write_library(dir);
  write_file(dir / "list.txt", {'m', 'o', 'n', 'o', '.', 'm', 'i', 'o', '\n', '\n'});
  CommandResult r = shell("printf 'stereo.mio\\nloud.mio\\n' | \"$0\" decode --from - mono.mio", dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
  for (const char* name : {"mono", "stereo", "loud"}) {
    EXPECT_TRUE(read_file(dir / (std::string(name) + ".wav")) ==
                tamrak_output(dir, std::string(name) + ".mio"))
        << name;
  }
  r = run_program(miotool_program(), {"decode", "--from", "list.txt", "-d", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(read_file(dir / "out" / "mono.wav") == read_file(dir / "mono.wav"));
  r = run_program(miotool_program(), {"decode", "--from", "nolist.txt"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "miotool: nolist.txt: error: cannot open the input list\n");
}

TEST(MiotoolDecode, AnExistingOutputIsReplacedOnlyWithForce) {
  ScratchDir dir;
  write_library(dir);
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  write_file(dir / "mono.wav", old);
  CommandResult r = run_program(miotool_program(), {"decode", "mono.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "miotool: mono.mio: error: mono.wav: the output exists (-f replaces it)\n");
  EXPECT_TRUE(read_file(dir / "mono.wav") == old);
  r = run_program(miotool_program(), {"decode", "-f", "mono.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(dir / "mono.wav") == tamrak_output(dir, "mono.mio"));
  // Two inputs of one name in one folder would write one output twice.
  fs::create_directory(dir / "again");
  fs::copy_file(dir / "stereo.mio", dir / "again" / "mono.mio");
  r = run_program(miotool_program(), {"decode", "-d", "both", "mono.mio", "again/mono.mio"},
                  dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "miotool: again/mono.mio: error: an earlier input of this run has the same output\n");
  EXPECT_TRUE(read_file(dir / "both" / "mono.wav") == read_file(dir / "mono.wav"));
}

TEST(MiotoolDecode, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
  ScratchDir dir;
  write_library(dir);
  const std::vector<std::uint8_t> input = read_file(dir / "mono.mio");
  fs::create_symlink("mono.mio", dir / "link.wav");
  fs::create_hard_link(dir / "mono.mio", dir / "hard.wav");
  struct Case {
    std::string script;
    std::string err;
  };
  write_file(dir / "old.wav", {'o', 'l', 'd'});
  const Case cases[] = {
      {"\"$0\" decode -f mono.mio -o mono.mio", "mono.mio: the output is the input file"},
      {"\"$0\" decode -f mono.mio -o link.wav", "link.wav: the output is the input file"},
      {"\"$0\" decode -f mono.mio -o hard.wav", "hard.wav: the output is the input file"},
      {"\"$0\" decode mono.mio -o - 1<>mono.mio", "standard output is the input file"},
      // The JSON lines would land in the audio.
      {"\"$0\" decode -f --json mono.mio -o old.wav 1<>old.wav",
       "old.wav: the output is the file that standard output goes to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const CommandResult r = shell(c.script, dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "miotool: mono.mio: error: " + c.err + "\n");
    EXPECT_TRUE(read_file(dir / "mono.mio") == input);
  }
  // Standard output went there as asked, with the JSON line and no audio.
  EXPECT_EQ(read_text(dir / "old.wav").rfind("{\"path\":\"mono.mio\",\"output\":null,", 0), 0u);
  const CommandResult r = run_program(miotool_program(), {"decode", "."}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "miotool: .: error: cannot open: Is a directory\n");
}

// `script` runs the command on a pseudo-terminal (which ends lines in "\r\n").
TEST(MiotoolDecode, ShowsTheProgressOnATerminalOnly) {
  ScratchDir dir;
  write_library(dir);
  CommandResult r = shell("script -qec '\"'\"$0\"'\" decode mono.mio stereo.mio -d a' /dev/null", dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "\rmiotool: decoded: 1 of 2 files\rmiotool: decoded: 2 of 2 files\r\n");
  EXPECT_TRUE(read_file(dir / "a" / "stereo.wav") == tamrak_output(dir, "stereo.mio"));
  r = shell("script -qec '\"'\"$0\"'\" decode -q mono.mio stereo.mio -d b' /dev/null", dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::exists(dir / "b" / "stereo.wav"));
}

TEST(MiotoolDecode, UsageErrorsExitWithTwoAndWriteNothing) {
  ScratchDir dir;
  write_library(dir);
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"decode"}, "miotool: error: no input files (give paths or --from LIST)"},
      {{"decode", "mono.mio", "stereo.mio", "-o", "x.wav"},
       "miotool: error: -o takes exactly one input (use -d for several)"},
      {{"decode", "mono.mio", "-o", "-", "--json"},
       "miotool: error: --json cannot share standard output with the WAV"},
      {{"decode", "mono.mio", "-o", "x.wav", "-d", "wavs"},
       "miotool: error: --output excludes --dir"},
      {{"decode", "mono.mio", "-j", "x"},
       "miotool: error: Could not convert: --jobs = x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    const CommandResult r = run_program(miotool_program(), c.args, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
    EXPECT_FALSE(fs::exists(dir / "mono.wav"));
  }
}

}  // namespace
}  // namespace tamrak::testing
