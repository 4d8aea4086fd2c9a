// miotool decode through the built executable: every output is tamrak's
// bytes, standard output carries only the WAV and is read to its true length
// by other programs, batches and refusals have exact texts and exit codes.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/tools/streams.h"

namespace tamrak::testing {
namespace {

// Runs script with sh -c in the scratch folder. The argument after the script becomes $0, so
// scripts call the program as "$0" and its path is never pasted into shell text. Input and output
// names in the scripts are relative to that folder.
CommandResult shell(const std::string& script, const ScratchDir& dir) {
  return run_program("/bin/sh", {"-c", script, miotool_program().string()}, dir.path());
}

// Where record 1 of the mono stream and its variants starts.
const std::string RECORD_1 = std::to_string(record_offset(mono_stream(), 1));

// One input with what decoding it alone must give. A damaged stream exits with 1 and still gets a
// WAV, while a refused input exits with 2 and gets none, so exit_code alone does not tell whether
// an output exists.
struct InputCase {
  std::string name;
  int exit_code;
  std::string err;
  bool gives_wav;  // a refused or non-MIO input gets no WAV at all
};

// The table is a static inside the function, so it is built at the first call from a running test,
// when RECORD_1, a namespace-scope string that its messages use, is already initialised.
const std::vector<InputCase>& input_cases() {
  static const std::vector<InputCase> cases = {
      {"mono.mio", 0, "", true},
      {"stereo.mio", 0, "", true},
      {"loud.mio", 0, "", true},
      {"damaged.mio", 1,
       "miotool: damaged.mio: damaged: decoding stopped at record 1 (byte " + RECORD_1 + ")\n", true},
      {"cut.mio", 1,
       "miotool: cut.mio: damaged: decoding stopped at record 1 (byte " + RECORD_1 + ")\n", true},
      {"huge.mio", 1,
       "miotool: huge.mio: damaged: decoding stopped at record 1 (byte " + RECORD_1 +
           "): a packet too large to decode\n",
       true},
      {"lossless.mio", 2, "miotool: lossless.mio: refused: lossless stream\n", false},
      {"text.mio", 2, "miotool: text.mio: refused: not a lapped-transform MIO stream\n", false},
      {"empty.mio", 2,
       "miotool: empty.mio: refused: not a MIO stream: 0 bytes, too short for the information "
       "block\n",
       false},
      {"short.mio", 2,
       "miotool: short.mio: refused: not a MIO stream: 100 bytes, too short for the information "
       "block\n",
       false},
      {"lines.mio", 2, "miotool: lines.mio: refused: not a lapped-transform MIO stream\n", false},
  };
  // The reference stays valid for the whole run because the vector is static.
  return cases;
}

// Files that are no MIO stream: empty, too short, and text of many lines.
void write_non_streams(const ScratchDir& dir) {
  // The refusal quotes the size, so this file must give "0 bytes" and the next one "100 bytes".
  write_file(dir / "empty.mio", {});
  write_file(dir / "short.mio", std::vector<std::uint8_t>(100, 'x'));
  std::string lines;
  // Ten lines of 33 bytes and thirty of 34 make 1350 bytes. That passes the length check that
  // stops short.mio, so this text is refused for its content and gets the other message.
  for (int i = 0; i < 40; ++i) lines += "user" + std::to_string(i) + ":x:1000:1000::/home:/bin/sh\n";
  write_file(dir / "lines.mio", {lines.begin(), lines.end()});
}

// Decodes each input three ways: to a named file, to standard output, and beside the input over an
// old file. Each result is held against tamrak_output for the same input, and refused inputs must
// leave no audio by any of the three.
TEST(MiotoolDecode, EachOutputIsTamraksBytesToAFileAndToStandardOutput) {
  ScratchDir dir;
  write_library(dir);
  write_non_streams(dir);
  for (const InputCase& c : input_cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> expected = tamrak_output(dir, c.name);
    // This holds for refused inputs as well: the reference output has at least a header there,
    // while miotool writes nothing. That is why the checks below choose by gives_wav and do not
    // compare with expected in every case.
    ASSERT_GE(expected.size(), WAV_HEADER_SIZE);
    CommandResult r = run_program(miotool_program(), {"decode", c.name, "-o", "out.wav"}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    if (c.gives_wav) {
      // EXPECT_TRUE around == keeps a mismatch from printing the contents of two long vectors.
      EXPECT_TRUE(read_file(dir / "out.wav") == expected);
    } else {
      EXPECT_FALSE(fs::exists(dir / "out.wav"));
    }
    // out.wav has to go before the next case. Without -f an existing output is an error, and a
    // leftover file would also fail the check that a refused input gives none.
    fs::remove(dir / "out.wav");

    // The shell creates piped.wav before miotool starts, so for a refused input the file exists
    // and must be empty, where the run with -o had to leave no file at all.
    r = shell("\"$0\" decode " + c.name + " -o - > piped.wav", dir);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(read_file(dir / "piped.wav") == (c.gives_wav ? expected : std::vector<std::uint8_t>{}));

    // Beside the input, and an old file of that name kept.
    const std::string beside = c.name.substr(0, c.name.size() - 4) + ".wav";
    // The three bytes stand for an earlier output. With -f a decoded stream, damaged or whole,
    // replaces them, and a refused input must leave them as they are: -f alone does not clear the
    // old file.
    write_file(dir / beside, {'o', 'l', 'd'});
    r = run_program(miotool_program(), {"decode", "-f", c.name}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(read_file(dir / beside) ==
                (c.gives_wav ? expected : std::vector<std::uint8_t>{'o', 'l', 'd'}));
    fs::remove(dir / beside);
  }
}

// Turns the bytes after the header into signed 16-bit samples, with the channels still
// interleaved. A vector no longer than the header gives no samples.
std::vector<std::int16_t> data_samples(const std::vector<std::uint8_t>& wav) {
  std::vector<std::int16_t> samples;
  // The bound i + 1 keeps both bytes of a sample inside the vector, so an odd last byte is dropped
  // and not read past.
  for (std::size_t i = WAV_HEADER_SIZE; i + 1 < wav.size(); i += 2) {
    // The cast brings back the sign: the bytes FF FF are read as 65535 and become -1.
    samples.push_back(static_cast<std::int16_t>(read_le16(wav.data() + i)));
  }
  return samples;
}

TEST(MiotoolDecode, APipeIsReadToItsTrueLengthBySoxAndLibsndfile) {
  ScratchDir dir;
  write_library(dir);
  const std::vector<std::int16_t> expected = data_samples(tamrak_output(dir, "stereo.mio"));
  // 22050 frames of two channels are 44100 samples. Fixing the number here keeps the later
  // comparisons from passing on two empty vectors.
  ASSERT_EQ(expected.size(), 2u * 22050u);

  // The exit code of a pipeline is that of its last command, here sox. Trouble in miotool has to
  // show through the shared standard error, which must be empty, or through the samples.
  const CommandResult sox =
      shell("\"$0\" decode stereo.mio -o - | sox -t wav - -t raw sox.raw", dir);
  EXPECT_EQ(sox.exit_code, 0);
  EXPECT_EQ(sox.err, "");
  const std::vector<std::uint8_t> raw = read_file(dir / "sox.raw");
  // Raw output has no header, so its size is exactly two bytes for each sample. This check also
  // keeps the loop below within raw.
  ASSERT_EQ(raw.size(), expected.size() * 2);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // ASSERT stops at the first sample that differs and prints its index, where EXPECT could print
    // thousands of lines.
    ASSERT_EQ(static_cast<std::int16_t>(read_le16(raw.data() + 2 * i)), expected[i]) << i;
  }

  // popen runs the command in this process's working folder and not in the scratch folder, so the
  // input is named by its path through dir. Both paths are quoted because the shell parses the
  // command.
  const std::string command = shell_quote(miotool_program().string()) + " decode " +
                              shell_quote((dir / "stereo.mio").string()) + " -o -";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  SF_INFO format{};
  // libsndfile reads the descriptor directly, which works because nothing has been read through
  // the FILE and no bytes sit in its buffer. SF_FALSE leaves the descriptor open at sf_close, so
  // that pclose can close it.
  SNDFILE* sound = sf_open_fd(::fileno(pipe), SFM_READ, &format, SF_FALSE);
  ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(format.channels, 2);
  EXPECT_EQ(format.samplerate, 44100);
  // A pipe cannot be searched for its end, so this count rests on the sizes in the header. They
  // must already be right when the first bytes arrive.
  EXPECT_EQ(format.frames, 22050);
  // The 64 spare samples are room for 32 more stereo frames. The read below asks for 22082 frames
  // and must get 22050, so it ends because the data ends and not because the request was met.
  std::vector<std::int16_t> got(expected.size() + 64);
  EXPECT_EQ(sf_readf_short(sound, got.data(), 22050 + 32), 22050);
  // Cuts off the spare zeros, without which the two vectors could not be equal.
  got.resize(expected.size());
  EXPECT_TRUE(got == expected);
  sf_close(sound);
  // pclose waits for the decoder and returns its status, which is 0 for a normal exit with code 0.
  // It comes after sf_close because the sound handle still uses the descriptor of the pipe.
  EXPECT_EQ(::pclose(pipe), 0);

  // GTEST_SKIP returns from the test at once, so the optional part has to stay last: the checks
  // with sox and libsndfile have already run by then.
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg here";
  const CommandResult ffmpeg = shell(
      "\"$0\" decode stereo.mio -o - | ffmpeg -v error -f wav -i - -f s16le ffmpeg.raw", dir);
  EXPECT_EQ(ffmpeg.exit_code, 0);
  EXPECT_EQ(ffmpeg.err, "");
  // raw is what sox wrote, already compared sample by sample with the expected data, so equal
  // bytes here mean that ffmpeg read the same length and values.
  EXPECT_TRUE(read_file(dir / "ffmpeg.raw") == raw);
}

TEST(MiotoolDecode, StandardOutputNeedsATemporaryFolder) {
  ScratchDir dir;
  write_library(dir);
  // The assignment before the command sets TMPDIR for this one process. The folder it names does
  // not exist, so the run fails before any audio is sent.
  const CommandResult r = shell("TMPDIR=no/such \"$0\" decode mono.mio -o - > out.wav", dir);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "miotool: mono.mio: error: cannot make a temporary file in no/such: No such "
                   "file or directory\n");
  // The shell made out.wav, so it exists. Its size of 0 shows that not even a header was written
  // before the failure.
  EXPECT_EQ(fs::file_size(dir / "out.wav"), 0u);
}

// Runs one batch of whole, damaged, refused and missing files with one job and with four. Lines,
// messages and exit code must be the same both times, in the order of the arguments and not in the
// order in which files finish.
TEST(MiotoolDecode, JsonLineForEachFileInInputOrderWhateverTheJobs) {
  ScratchDir dir;
  write_library(dir);
  // The count is taken from the reference output and must be above 0, or the clipped field would
  // be compared with zeros alone.
  const std::size_t loud_clipped = clipped_in(tamrak_output(dir, "loud.mio"));
  ASSERT_GT(loud_clipped, 0u);
  // JSON holds the byte position as a number, so the text form used in the messages is turned back
  // into one.
  const auto record_1 = static_cast<std::uint64_t>(std::stoull(RECORD_1));
  // One entry for each argument of the command below, in the same order, since they are compared
  // by index. For a whole stream 11025 samples at 22050 Hz are half a second; the damaged one
  // reports 4096 decoded samples of its 11025.
  const std::vector<Json> expected = {
      decoded(stream_facts(dir.path(), "mono.mio", "ok", nullptr, "lapped", 5, -1, 22050, 1, 3, 11025,
                           "wavs/mono.wav"),
              11025, 22050, 0),
      decoded(stream_facts(dir.path(), "loud.mio", "ok", nullptr, "lapped", 5, -1, 22050, 1, 3, 11025,
                           "wavs/loud.wav"),
              11025, 22050, loud_clipped),
      decoded(stream_facts(dir.path(), "damaged.mio", "damaged",
                           "decoding stopped at record 1 (byte " + RECORD_1 + ")", "lapped", 5, -1,
                           22050, 1, 3, 11025, "wavs/damaged.wav"),
              4096, 22050, 0, 1, record_1),
      decoded(stream_facts(dir.path(), "lossless.mio", "refused", "lossless stream", "lossless",
                           0x3020000, -4, 22050, 1, 3, 11025, "null"),
              0, 22050, 0),
      decoded(unknown_facts("text.mio", "refused", "not a lapped-transform MIO stream", 300, true), 0,
              0, 0),
      // Nothing was decoded from a file that could not be opened.
      decoded(unknown_facts("missing.mio", "error", "cannot open: No such file or directory", nullptr,
                            true),
              0, 0, 0),
  };
  std::vector<Json> wanted = expected;
  // Changes the last entry, so missing.mio has to stay at the end of the list. Null says that the
  // value is unknown, while text.mio, which was opened and refused, keeps its zeros.
  for (const char* key : {"decoded_samples", "decoded_seconds", "clipped"}) wanted.back()[key] = nullptr;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    // The second round needs an empty place: without -f the outputs of the first round would turn
    // every decoded file into an error.
    fs::remove_all(dir / "wavs");
    const CommandResult r = run_program(
        miotool_program(),
        {"decode", "-q", "--json", "-j", jobs, "-d", "wavs", "mono.mio", "loud.mio", "damaged.mio",
         "lossless.mio", "text.mio", "missing.mio"},
        dir.path());
    // The batch contains results that alone would exit with 0, 1 and 2, and the run ends with the
    // highest of them.
    EXPECT_EQ(r.exit_code, 2);
    const std::vector<Json> lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), wanted.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], wanted[i]) << i;
    // A quiet run still reports every file that is not whole.
    EXPECT_EQ(r.err,
              "miotool: damaged.mio: damaged: decoding stopped at record 1 (byte " + RECORD_1 +
                  ")\n"
                  "miotool: lossless.mio: refused: lossless stream\n"
                  "miotool: text.mio: refused: not a lapped-transform MIO stream\n"
                  "miotool: missing.mio: error: cannot open: No such file or directory\n");
    for (const char* name : {"mono", "loud", "damaged"}) {
      EXPECT_TRUE(read_file(dir / "wavs" / (std::string(name) + ".wav")) ==
                  tamrak_output(dir, std::string(name) + ".mio"))
          << name;
    }
    // Neither a refused input nor one that cannot be opened may leave a file in the output folder.
    for (const char* name : {"lossless", "text", "missing"}) {
      EXPECT_FALSE(fs::exists(dir / "wavs" / (std::string(name) + ".wav"))) << name;
    }
  }
}

TEST(MiotoolDecode, InputsFromAListOnStandardInputOrInAFile) {
  ScratchDir dir;
  write_library(dir);
  // The list ends with an empty line, which must be passed over and not taken as an input with an
  // empty name: the run that reads it has to exit with 0.
  write_file(dir / "list.txt", {'m', 'o', 'n', 'o', '.', 'm', 'i', 'o', '\n', '\n'});
  // Two names come from the list and one from the command line, and the count of three in the
  // summary shows that both sources are joined.
  CommandResult r = shell("printf 'stereo.mio\\nloud.mio\\n' | \"$0\" decode --from - mono.mio", dir);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  // The summary line belongs to runs with several inputs. The tests that decode a single file
  // expect an empty standard error.
  EXPECT_EQ(r.err, "miotool: 3 files: 3 decoded whole, 0 damaged, 0 refused, 0 failed\n");
  for (const char* name : {"mono", "stereo", "loud"}) {
    EXPECT_TRUE(read_file(dir / (std::string(name) + ".wav")) ==
                tamrak_output(dir, std::string(name) + ".mio"))
        << name;
  }
  // The folder out does not exist yet and is made by the run. It also keeps this output away from
  // mono.wav, which the first run left beside its input.
  r = run_program(miotool_program(), {"decode", "--from", "list.txt", "-d", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(read_file(dir / "out" / "mono.wav") == read_file(dir / "mono.wav"));
  r = run_program(miotool_program(), {"decode", "--from", "nolist.txt"}, dir.path());
  // A list that cannot be opened is an error of the run with code 1, unlike wrong options, which
  // exit with 2.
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
  // The message alone would not show that the old file survived, so its bytes are compared too.
  EXPECT_TRUE(read_file(dir / "mono.wav") == old);
  r = run_program(miotool_program(), {"decode", "-f", "mono.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(dir / "mono.wav") == tamrak_output(dir, "mono.mio"));
  // Two inputs of one name in one folder would write one output twice.
  fs::create_directory(dir / "again");
  // The second mono.mio holds the stereo stream, so the content of both/mono.wav tells which of
  // the two inputs was written.
  fs::copy_file(dir / "stereo.mio", dir / "again" / "mono.mio");
  // Both inputs map to both/mono.wav. The one given first keeps the name and is decoded, and the
  // later one fails alone, without ending the run.
  r = run_program(miotool_program(), {"decode", "-d", "both", "mono.mio", "again/mono.mio"},
                  dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "miotool: again/mono.mio: error: both/mono.wav: also the output of mono.mio, given earlier\n"
            "miotool: 2 files: 1 decoded whole, 0 damaged, 0 refused, 1 failed\n");
  EXPECT_TRUE(read_file(dir / "both" / "mono.wav") == read_file(dir / "mono.wav"));
}

// Tries to make the output the input itself, by its own name, a symbolic link, a hard link and
// standard output. Comparing names would find only the first of these, and each must be refused
// even with -f.
TEST(MiotoolDecode, AnOutputThatIsTheInputIsRefusedAndTheInputKept) {
  ScratchDir dir;
  write_library(dir);
  const std::vector<std::uint8_t> input = read_file(dir / "mono.mio");
  // The target of the link is relative to the folder of the link, so it names the mono.mio beside
  // it.
  fs::create_symlink("mono.mio", dir / "link.wav");
  fs::create_hard_link(dir / "mono.mio", dir / "hard.wav");
  struct Case {
    std::string script;
    std::string err;
  };
  write_file(dir / "old.wav", {'o', 'l', 'd'});
  // The scripts use 1<> because it opens the file for writing without emptying it. A plain > would
  // make the shell cut the input to 0 bytes before miotool could check anything.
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
    // Checked after every case, since all of them share one mono.mio and a case that harmed it
    // would spoil the next.
    EXPECT_TRUE(read_file(dir / "mono.mio") == input);
  }
  // Standard output went there as asked, with the JSON line and no audio.
  EXPECT_EQ(read_text(dir / "old.wav").rfind("{\"path\":\"mono.mio\",\"path_bytes\":null,\"output\":null,", 0), 0u);
  const CommandResult r = run_program(miotool_program(), {"decode", "."}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "miotool: .: error: cannot open: Is a directory\n");
}

// `script` runs the command on a pseudo-terminal (which ends lines in "\r\n").
// Each file shows its name and percentage from its start (more lines of it
// may follow while it is decoded), then the count of files done.
TEST(MiotoolDecode, ShowsTheProgressOnATerminalOnly) {
  ScratchDir dir;
  write_library(dir);
  // The outer shell expands $0 between two single-quoted pieces that each hold a double quote, so
  // the command that script runs has the path in quotes again. With -e, script passes on the exit
  // code of the command, -q drops its own messages, and /dev/null takes its transcript.
  CommandResult r = shell("script -qec '\"'\"$0\"'\" decode mono.mio stereo.mio -d a' /dev/null", dir);
  EXPECT_EQ(r.exit_code, 0);
  // The terminal sequence that clears to the end of the line, so that a shorter text leaves no
  // rest of a longer one. The bracket is escaped for the regular expression.
  const std::string erase = "\x1b\\[K";
  const std::regex expected(
      "(\rmiotool: decoded: 0 of 2 files; mono\\.mio [0-9]+%" + erase + ")+" +
      "\rmiotool: decoded: 1 of 2 files" + erase +
      "(\rmiotool: decoded: 1 of 2 files; stereo\\.mio [0-9]+%" + erase + ")+" +
      "\rmiotool: decoded: 2 of 2 files" + erase + "\r\n" +
      "miotool: 2 files: 2 decoded whole, 0 damaged, 0 refused, 0 failed\r\n");
  // regex_match needs the whole text to fit, so any other output fails. Progress and summary are
  // looked for in r.out because the pseudo-terminal carries both output streams of the command.
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
  // The pattern accepts any percentage, so the start at 0% needs its own check.
  EXPECT_NE(r.out.find("mono.mio 0%"), std::string::npos);
  EXPECT_TRUE(read_file(dir / "a" / "stereo.wav") == tamrak_output(dir, "stereo.mio"));
  r = shell("script -qec '\"'\"$0\"'\" decode -q mono.mio stereo.mio -d b' /dev/null", dir);
  EXPECT_EQ(r.exit_code, 0);
  // With -q even a terminal gets neither the progress nor the summary.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::exists(dir / "b" / "stereo.wav"));
  // Off a terminal: no progress, but the summary.
  r = run_program(miotool_program(), {"decode", "mono.mio", "stereo.mio", "-d", "c"}, dir.path());
  EXPECT_EQ(r.err, "miotool: 2 files: 2 decoded whole, 0 damaged, 0 refused, 0 failed\n");
}

// Each command line is wrong as a whole, so it must end with 2 before any file is touched, though
// the inputs it names exist and could be decoded.
TEST(MiotoolDecode, UsageErrorsExitWithTwoAndWriteNothing) {
  ScratchDir dir;
  write_library(dir);
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // Conflicts found by the option parser name the long forms: -o with -d is reported as --output
  // and --dir, and -j as --jobs.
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
    // Compares the text up to the first line break and leaves open what follows. If there is no
    // line break, find gives npos and substr takes the whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_FALSE(fs::exists(dir / "x.wav"));
    // mono.wav is the name that a decode without -o or -d would have used, so its absence shows
    // that the run did not fall back to the default.
    EXPECT_FALSE(fs::exists(dir / "mono.wav"));
  }
}

}  // namespace
}  // namespace tamrak::testing

namespace tamrak::testing {
namespace {

// With -f, no output of a run may replace another of its inputs, under
// whatever name it is reached and whether that input comes before or after.
TEST(MiotoolDecode, AnOutputThatIsAnotherInputOfTheRunIsRefused) {
  ScratchDir dir;
  write_library(dir);
  // Every input at risk holds the stereo stream while the output comes from mono.mio, so any write
  // to it changes its bytes.
  const std::vector<std::uint8_t> stereo = read_file(dir / "stereo.mio");
  struct Case {
    std::vector<std::string> args;
    std::string victim;  // the input that an output would replace
    std::string err;
  };
  const Case cases[] = {
      // mono.mio's output is mono.wav, itself a stream given later.
      {{"decode", "-f", "mono.mio", "mono.wav"}, "mono.wav",
       "miotool: mono.mio: error: mono.wav: the output is another input of this run\n"},
      {{"decode", "-f", "mono.wav", "mono.mio"}, "mono.wav",
       "miotool: mono.mio: error: mono.wav: the output is another input of this run\n"},
      // The same file under another name: a symbolic link and a hard link.
      {{"decode", "-f", "mono.mio", "linked.mio"}, "linked.mio",
       "miotool: mono.mio: error: mono.wav: the output is another input of this run\n"},
      {{"decode", "-f", "-d", "out", "hard.mio", "mono.mio"}, "hard.mio",
       "miotool: mono.mio: error: out/mono.wav: the output is another input of this run\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args.back());
    // Each case builds its own layout, and create_symlink and create_hard_link fail if the name is
    // taken. Removing a link leaves its target alone, and removing a name that does not exist is
    // no error.
    for (const char* name : {"mono.wav", "linked.mio", "hard.mio", "out/mono.wav"}) fs::remove(dir / name);
    fs::create_directories(dir / "out");
    if (c.victim == "mono.wav") {
      write_file(dir / "mono.wav", stereo);
    } else if (c.victim == "linked.mio") {
      write_file(dir / "other.mio", stereo);
      fs::create_symlink("other.mio", dir / "linked.mio");
      // mono.wav, the output of mono.mio, and the input linked.mio are now two links to other.mio,
      // so writing one would replace what the other reads.
      fs::create_symlink("other.mio", dir / "mono.wav");
    } else {
      write_file(dir / "hard.mio", stereo);
      // Here the two names share one file without any link to follow, so resolving paths would
      // still give two different names.
      fs::create_hard_link(dir / "hard.mio", dir / "out/mono.wav");
    }
    const CommandResult r = run_program(miotool_program(), c.args, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    // Looks for the message inside the text, because the run also reports on its other input and
    // adds a summary.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(dir / c.victim) == stereo);
  }
}

// Standard output that is appended to an input would put the progress text,
// the lines or the JSON into it: nothing is done and nothing written there.
TEST(StandardOutput, ThatIsAnInputIsRefusedAndNothingWrittenToIt) {
  ScratchDir dir;
  write_library(dir);
  const std::vector<std::uint8_t> input = read_file(dir / "mono.mio");
  struct Case {
    std::string script;
    std::string err;
  };
  // $0 is miotool in these scripts, so the path of the other program is put into the text and must
  // be quoted.
  const std::string tamrak = shell_quote(tamrak_program().string());
  // Every script opens mono.mio for output without emptying it, by >> or 1<>, so the stream is
  // still whole when the program starts. Where stereo.mio is given first the run must still stop
  // as a whole: the check covers all inputs before the first one is decoded.
  const Case cases[] = {
      {tamrak + " mono.mio out.wav >> mono.mio",
       "tamrak: mono.mio: error: standard output is the input file; nothing was done\n"},
      {tamrak + " mono.mio /dev/stdout >> mono.mio",
       "tamrak: mono.mio: error: standard output is the input file; nothing was done\n"},
      {"\"$0\" decode --json mono.mio -o out.wav >> mono.mio",
       "miotool: mono.mio: error: standard output is this input file; nothing was done\n"},
      {"\"$0\" decode --json stereo.mio mono.mio -d out >> mono.mio",
       "miotool: mono.mio: error: standard output is this input file; nothing was done\n"},
      {"\"$0\" test stereo.mio mono.mio >> mono.mio",
       "miotool: mono.mio: error: standard output is this input file; nothing was done\n"},
      {"\"$0\" info --json mono.mio 1<> mono.mio",
       "miotool: mono.mio: error: standard output is this input file; nothing was done\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const CommandResult r = shell(c.script, dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(read_file(dir / "mono.mio") == input);
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    // The folder for -d must not be made either, which shows that the refusal comes before any
    // preparation of the output.
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// A name that is not UTF-8 is given in JSON with U+FFFD for each bad byte and
// its exact bytes beside it, by every command.
TEST(MiotoolJson, ANameThatIsNotUtf8IsGivenAsItsBytes) {
  ScratchDir dir;
  write_library(dir);
  // FF cannot occur in UTF-8, and C3 opens a pair that the bracket does not complete. Both are
  // therefore bad bytes, while the bracket is a character of its own. It also ends the hex escape
  // in the source, which a hex digit would have continued.
  const std::string name = "bad\xff\xc3(.mio";
  fs::copy_file(dir / "mono.mio", dir / name);
  // The bytes of the name as numbers: 255 and 195 are the two bad ones, and 40 is the bracket
  // after them.
  const Json name_bytes = {98, 97, 100, 255, 195, 40, 46, 109, 105, 111};
  const Json output_bytes = {111, 117, 116, 47, 98, 97, 100, 255, 195, 40, 46, 119, 97, 118};
  for (const char* command : {"info", "test", "decode"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "--json", name, "mono.mio"};
    // decode gets an output folder, and output_bytes then has to start with the bytes of "out/".
    if (std::string(command) == "decode") args.insert(args.end(), {"-d", "out"});
    const CommandResult r = run_program(miotool_program(), args, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<Json> lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    // EF BF BD is U+FFFD in UTF-8. It appears twice, once for each bad byte, and the bracket is
    // kept.
    EXPECT_EQ(lines[0]["path"], "bad\xEF\xBF\xBD\xEF\xBF\xBD(.mio");
    EXPECT_EQ(lines[0]["path_bytes"], name_bytes);
    EXPECT_EQ(lines[0]["status"], "ok");
    // A name that is valid UTF-8 is exact in path already, so its bytes are given as null.
    EXPECT_EQ(lines[1]["path_bytes"], nullptr);
    if (std::string(command) == "decode") {
      EXPECT_EQ(lines[0]["output_bytes"], output_bytes);
      // The file on disk has the original bytes in its name: the replacement characters belong to
      // the JSON text and must not reach the file system.
      EXPECT_TRUE(read_file(dir / "out" / "bad\xff\xc3(.wav") == tamrak_output(dir, "mono.mio"));
    }
  }
}

}  // namespace
}  // namespace tamrak::testing

namespace tamrak::testing {
namespace {

// A name that starts with '-', as a glob gives it, is never read as
// options; after "--" it is a file like any other.
TEST(MiotoolArguments, ANameThatLooksLikeOptionsIsRefusedUnlessAfterTheDashes) {
  ScratchDir dir;
  write_library(dir);
  // The copy holds the stereo stream, so the last part of the test can tell its output from that
  // of mono.mio.
  fs::copy_file(dir / "stereo.mio", dir / "-dash.mio");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Read as options, -dash.mio would mean -d with the folder ash.mio, and the run would go on
  // without the file that was meant. The last case has no such file, so there the ending of the
  // folder name gives it away.
  const Case cases[] = {
      {{"decode", "-dash.mio", "mono.mio"},
       "miotool: error: -dash.mio is a file, but would be read as options; put -- before the file "
       "names, or write ./-dash.mio\n"},
      {{"test", "mono.mio", "-dash.mio"},
       "miotool: error: -dash.mio is a file, but would be read as options; put -- before the file "
       "names, or write ./-dash.mio\n"},
      {{"info", "-dash.mio"},
       "miotool: error: -dash.mio is a file, but would be read as options; put -- before the file "
       "names, or write ./-dash.mio\n"},
      // Without such a file, a folder named like a stream is still refused.
      {{"decode", "-dother.mio", "mono.mio"},
       "miotool: error: the -d folder other.mio looks like a MIO file (was -dother.mio a file "
       "name? put -- before the file names)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const CommandResult r = run_program(miotool_program(), c.args, dir.path());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // These two would be the folders made if the name had been taken as -d with a value.
    EXPECT_FALSE(fs::exists(dir / "ash.mio"));
    EXPECT_FALSE(fs::exists(dir / "other.mio"));
    EXPECT_FALSE(fs::exists(dir / "mono.wav"));
  }
  const CommandResult r = run_program(miotool_program(), {"decode", "--", "-dash.mio", "mono.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // After the dashes the output name is derived as for any file, so it begins with a dash as well.
  EXPECT_TRUE(read_file(dir / "-dash.wav") == tamrak_output(dir, "stereo.mio"));
  EXPECT_TRUE(read_file(dir / "mono.wav") == tamrak_output(dir, "mono.mio"));
}

// '-' is standard input, kept in a nameless file when it is a pipe; lists
// may have CRLF lines or be NUL-separated.
TEST(MiotoolInputs, StandardInputAndListsOfEveryKind) {
  ScratchDir dir;
  write_library(dir);
  const std::vector<std::uint8_t> stereo = tamrak_output(dir, "stereo.mio");
  // The first run reads from a pipe and the second from a redirected file. Both forms of standard
  // input must give the same WAV.
  CommandResult r = shell("cat stereo.mio | \"$0\" decode - -o piped.wav", dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_file(dir / "piped.wav") == stereo);
  r = shell("\"$0\" decode - -o - < stereo.mio > redirected.wav", dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_file(dir / "redirected.wav") == stereo);
  r = shell("cat cut.mio | \"$0\" test -", dir);
  EXPECT_EQ(r.exit_code, 1);
  // Keeps the text up to the bracket that closes the byte position and leaves out the details in
  // the next brackets. If the separator is missing, npos + 1 is 0, the text is empty and the check
  // fails.
  EXPECT_EQ(r.out.substr(0, r.out.find(") (") + 1), "-: damaged: decoding stopped at record 1 (byte " + RECORD_1 + ")");
  r = shell("cat lossless.mio | \"$0\" info --json -", dir);
  EXPECT_EQ(r.exit_code, 2);
  Json lossless = stream_facts(dir.path(), "lossless.mio", "refused", "lossless stream", "lossless",
                               0x3020000, -4, 22050, 1, 3, 11025);
  // The facts are computed from the file on disk, and the path is the one field that must differ
  // when the same bytes come through standard input.
  lossless["path"] = "-";
  EXPECT_EQ(json_lines(r.out).at(0), lossless);

  struct ListCase {
    std::string script;
    std::string out;
  };
  // Both streams last half a second: 11025 samples at 22050 Hz here, and 22050 at 44100 Hz in the
  // next line.
  const std::string mono = "mono.mio: ok (1 channel, 22050 Hz, 11025 of 11025 samples, 0.500 s, 0 clipped)\n";
  const std::string stereo_line =
      "stereo.mio: ok (2 channels, 44100 Hz, 22050 of 22050 samples, 0.500 s, 0 clipped)\n";
  // A carriage return left on a name would make it a file that does not exist. In the last case
  // stereo.mio comes first in the output because inputs from the command line go before those of
  // the list, and the prefix ./ is how find printed the name.
  const ListCase lists[] = {
      {"printf 'mono.mio\\r\\nstereo.mio\\r\\n' | \"$0\" test --from -", mono + stereo_line},
      {"printf 'mono.mio\\0stereo.mio\\0' | \"$0\" test --from0 -", mono + stereo_line},
      {"find . -name 'mono.mio' -print0 > list0; \"$0\" test --from0 list0 stereo.mio",
       stereo_line + "./" + mono},
  };
  for (const ListCase& c : lists) {
    SCOPED_TRACE(c.script);
    r = shell(c.script, dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  struct UsageCase {
    std::string script;
    std::string err;
  };
  // Standard input has no name to derive an output from, so decode needs -o. It can also be
  // consumed once, so two uses of it are refused before anything is read.
  const UsageCase usage[] = {
      {"\"$0\" decode - < mono.mio", "miotool: error: standard input as an input needs -o OUT\n"},
      {"echo mono.mio | \"$0\" test - --from -",
       "miotool: error: standard input can be read only once (as one input or as the list)\n"},
      {"\"$0\" test - - < mono.mio",
       "miotool: error: standard input can be read only once (as one input or as the list)\n"},
  };
  for (const UsageCase& c : usage) {
    SCOPED_TRACE(c.script);
    r = shell(c.script, dir);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.err);
  }
  // The name that the usual change of ending would have made from a dash.
  EXPECT_FALSE(fs::exists(dir / "-.wav"));
}

}  // namespace
}  // namespace tamrak::testing

namespace tamrak::testing {
namespace {

// A library in nested folders, with names that have spaces, and a file
// that is no stream.
void write_tree(const ScratchDir& dir) {
  // Making the deepest folder makes lib and "a b" on the way.
  fs::create_directories(dir / "lib" / "a b" / "deep");
  fs::create_directories(dir / "lib" / "c");
  write_file(dir / "lib" / "top.mio", mono_stream(1));
  write_file(dir / "lib" / "a b" / "one two.mio", stereo_stream());
  // The ending is in capitals, and a search with -r has to find it like the others.
  write_file(dir / "lib" / "a b" / "deep" / "LOUD.MIO", loud_stream());
  write_file(dir / "lib" / "c" / "bad.mio", damaged_stream());
  // The summaries count four files in this tree, so a search with -r leaves this one out and does
  // not report it as refused.
  write_text_lines(dir / "lib" / "c" / "notes.txt", {"not a stream"});
}

const std::vector<std::string>& tree_streams() {
  // Names without lib/ and without the ending, so that the tests can build both the output name
  // and, with tree_input, the input name from them.
  static const std::vector<std::string> names = {"top", "a b/one two", "a b/deep/LOUD", "c/bad"};
  return names;
}

std::string tree_input(const std::string& name) {
  // Puts back the folder and the ending: "top" becomes "lib/top.mio", and the one name in capitals
  // gets ".MIO".
  return "lib/" + name + (name == "a b/deep/LOUD" ? ".MIO" : ".mio");
}

TEST(MiotoolDecode, FoldersAreDecodedRecursivelyAndMirroredUnderTheOutputFolder) {
  ScratchDir dir;
  write_tree(dir);
  CommandResult r = run_program(miotool_program(), {"decode", "-r", "-j", "2", "lib", "-d", "wav"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);  // the damaged stream
  EXPECT_EQ(r.err, "miotool: lib/c/bad.mio: damaged: decoding stopped at record 1 (byte " + RECORD_1 +
                       ")\nmiotool: 4 files: 3 decoded whole, 1 damaged, 0 refused, 0 failed\n");
  // The folder given is made again under its own name, as cp -r makes it.
  std::set<std::string> written;
  // Gathers every regular file under the output folder by its relative path. Comparing the whole
  // set finds extra files as well as missing ones.
  for (const auto& entry : fs::recursive_directory_iterator(dir / "wav")) {
    if (entry.is_regular_file()) written.insert(entry.path().lexically_relative(dir / "wav").string());
  }
  EXPECT_EQ(written, (std::set<std::string>{"lib/top.wav", "lib/a b/one two.wav", "lib/a b/deep/LOUD.wav",
                                            "lib/c/bad.wav"}));
  for (const std::string& name : tree_streams()) {
    EXPECT_TRUE(read_file(dir / "wav" / "lib" / (name + ".wav")) == tamrak_output(dir, tree_input(name))) << name;
  }
  // Without -d, beside each input.
  r = run_program(miotool_program(), {"decode", "-r", "lib"}, dir.path());
  // Still 1 because of the damaged stream. These outputs land inside lib, so those of the first
  // run under wav are not in the way and no -f is needed.
  EXPECT_EQ(r.exit_code, 1);
  for (const std::string& name : tree_streams()) {
    EXPECT_TRUE(read_file(dir / "lib" / (name + ".wav")) == tamrak_output(dir, tree_input(name))) << name;
  }
  // A folder without -r is no input.
  r = run_program(miotool_program(), {"decode", "lib", "-d", "x"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "miotool: lib: error: cannot open: Is a directory\n");
  // Two discs with the same track names: each under its own folder, no
  // collision; a trailing slash names the same folder.
  for (const char* disc : {"CD 1", "CD 2"}) {
    // Both folders hold a file with the same name, so putting the outputs directly into the output
    // folder would give one name twice.
    fs::create_directories(dir / "music" / disc);
    write_file(dir / "music" / disc / "01.mio", mono_stream());
  }
  r = run_program(miotool_program(), {"decode", "-r", "music/CD 1/", "music/CD 2", "-d", "discs"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "discs" / "CD 1" / "01.wav"));
  EXPECT_TRUE(fs::exists(dir / "discs" / "CD 2" / "01.wav"));
}

TEST(MiotoolDecode, SkipExistingNeverReplacesAndReportsWhatItDoesNotSkip) {
  ScratchDir dir;
  write_tree(dir);
  CommandResult r = run_program(miotool_program(), {"decode", "-r", "lib", "-d", "wav"}, dir.path());
  // The whole test builds on the outputs of this first run, so another result stops it here. The
  // code is 1 because of the damaged stream.
  ASSERT_EQ(r.exit_code, 1);
  const fs::path out = dir / "wav" / "lib";
  // As a batch run again may find it: one output missing, one whole, the
  // damaged stream's from the first run, and one the WAV that the stream was
  // encoded from (whole, older than the stream, another length).
  fs::remove(out / "a b" / "deep" / "LOUD.wav");
  const std::vector<std::uint8_t> source = tamrak_output(dir, "lib/a b/one two.mio");
  // A whole WAV of the wrong length: 22050 frames where top.mio has 11025. Being well formed must
  // not be enough for it to count as done.
  write_file(out / "top.wav", source);
  fs::last_write_time(out / "top.wav", fs::last_write_time(dir / "lib" / "top.mio") - std::chrono::hours(1));
  struct stat kept {};
  // Remembers the inode of the one output that should be skipped. A new file with the same bytes
  // would pass a comparison of contents but would have another inode.
  ASSERT_EQ(::stat((out / "a b" / "one two.wav").c_str(), &kept), 0);
  r = run_program(miotool_program(), {"decode", "-n", "-r", "lib", "-d", "wav", "--json"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  // The four files fall into four groups: LOUD is decoded, "one two" is skipped, bad.mio is still
  // reported as damaged although its output is kept, and top.mio fails. The existing output of a
  // damaged stream must not make a later run look whole.
  EXPECT_EQ(r.err, "miotool: lib/c/bad.mio: damaged: decoding stopped at record 1 (byte " + RECORD_1 +
                       "); its output from an earlier run is kept\n"
                       "miotool: lib/top.mio: error: wav/lib/top.wav: exists and holds 22050 frames, not "
                       "the 11025 of this input; kept (-f replaces it)\n"
                       "miotool: 4 files: 1 decoded whole, 1 damaged, 0 refused, 1 failed, 1 skipped\n");
  std::vector<std::string> statuses;
  for (const Json& line : json_lines(r.out)) statuses.push_back(line["status"]);
  // In the order of the paths: "a b/deep/LOUD", "a b/one two", "c/bad", "top".
  EXPECT_EQ(statuses, (std::vector<std::string>{"ok", "skipped", "damaged", "error"}));
  EXPECT_TRUE(read_file(out / "top.wav") == source);  // never replaced
  for (const std::string name : {"a b/one two", "a b/deep/LOUD", "c/bad"}) {
    EXPECT_TRUE(read_file(out / (name + ".wav")) == tamrak_output(dir, tree_input(name))) << name;
  }
  struct stat now {};
  ASSERT_EQ(::stat((out / "a b" / "one two.wav").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, kept.st_ino);  // left as it was

  // A cut output, newer than its input, and one of no WAV at all are never
  // taken for done, nor replaced.
  std::vector<std::uint8_t> cut = read_file(out / "a b" / "one two.wav");
  // The header still states the full size, so with 100 bytes gone it no longer matches the file.
  cut.resize(cut.size() - 100);
  write_file(out / "a b" / "one two.wav", cut);
  write_file(out / "a b" / "deep" / "LOUD.wav", {'o', 'l', 'd'});
  r = run_program(miotool_program(), {"decode", "-n", "-q", "lib/a b/one two.mio", "lib/a b/deep/LOUD.MIO",
                                      "-o", "x.wav"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);  // -o takes one input
  // The folder given is made again under its own name, so "lib/a b" with wav/lib leads to the same
  // outputs as before, the cut one among them.
  r = run_program(miotool_program(), {"decode", "-n", "-q", "-r", "lib/a b", "-d", "wav/lib"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "miotool: lib/a b/deep/LOUD.MIO: error: wav/lib/a b/deep/LOUD.wav: exists but is not whole "
            "(its header's sizes do not match the file); kept (-f replaces it)\n"
            "miotool: lib/a b/one two.mio: error: wav/lib/a b/one two.wav: exists but is not whole "
            "(its header's sizes do not match the file); kept (-f replaces it)\n");
  EXPECT_TRUE(read_file(out / "a b" / "one two.wav") == cut);
  EXPECT_TRUE(read_file(out / "a b" / "deep" / "LOUD.wav") == (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  r = run_program(miotool_program(), {"decode", "-n", "-f", "lib/top.mio"}, dir.path());
  // Keeping outputs and replacing them contradict each other, so -n with -f is a usage error.
  EXPECT_EQ(r.exit_code, 2);
}

// Samples and format of a sound file, as libsndfile reads it.
struct Sound {
  int format = 0;
  int channels = 0;
  int rate = 0;
  // Interleaved samples of all channels, so the size is frames times channels.
  std::vector<std::int16_t> samples;
};

Sound read_sound(const fs::path& path) {
  Sound sound;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // This is EXPECT because ASSERT returns without a value and cannot be used in a function that
  // returns a Sound. The return below then keeps a null handle from being used, and the empty
  // Sound fails the caller's comparisons.
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  if (file == nullptr) return sound;
  sound.format = info.format;
  sound.channels = info.channels;
  sound.rate = info.samplerate;
  sound.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  // sf_readf_short counts in frames and not in single samples, so both the request and the result
  // are info.frames.
  EXPECT_EQ(sf_readf_short(file, sound.samples.data(), info.frames), info.frames);
  sf_close(file);
  return sound;
}

TEST(MiotoolDecode, FlacOutputsHoldTamraksSamples) {
  ScratchDir dir;
  write_library(dir);
  CommandResult r = run_program(
      miotool_program(), {"decode", "--flac", "-d", "flac", "mono.mio", "stereo.mio", "loud.mio", "damaged.mio",
                          "lossless.mio"},
      dir.path());
  // The refused lossless stream sets the exit code, and the four others, the damaged one included,
  // must still be written.
  EXPECT_EQ(r.exit_code, 2);
  // There is no --flac here: the ending of the output name chooses the format. Standard output has
  // no ending, so the next run gives the option.
  r = run_program(miotool_program(), {"decode", "stereo.mio", "-o", "named.flac"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = shell("\"$0\" decode --flac stereo.mio -o - > piped.flac", dir);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  struct Case {
    fs::path flac;
    std::string input;
  };
  const Case cases[] = {{dir / "flac" / "mono.flac", "mono.mio"},     {dir / "flac" / "stereo.flac", "stereo.mio"},
                        {dir / "flac" / "loud.flac", "loud.mio"},     {dir / "flac" / "damaged.flac", "damaged.mio"},
                        {dir / "named.flac", "stereo.mio"},           {dir / "piped.flac", "stereo.mio"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flac);
    const std::vector<std::uint8_t> wav = tamrak_output(dir, c.input);
    // The reference goes through the same reader as the FLAC file, so both sides are compared as
    // decoded samples. The file is written anew for each case.
    write_file(dir / "expected.wav", wav);
    const Sound expected = read_sound(dir / "expected.wav");
    const Sound got = read_sound(c.flac);
    EXPECT_EQ(got.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_EQ(got.channels, expected.channels);
    EXPECT_EQ(got.rate, expected.rate);
    EXPECT_TRUE(got.samples == expected.samples);
    // Takes the length from the bytes of the WAV as well, so that two reads cut short in the same
    // way would not pass as equal.
    EXPECT_EQ(got.samples.size(), (wav.size() - WAV_HEADER_SIZE) / 2);
  }
  EXPECT_FALSE(fs::exists(dir / "flac" / "lossless.flac"));
  // With --flac the FLAC file takes the place of the WAV, and no second output is left beside it.
  EXPECT_FALSE(fs::exists(dir / "flac" / "mono.wav"));
}

}  // namespace
}  // namespace tamrak::testing
