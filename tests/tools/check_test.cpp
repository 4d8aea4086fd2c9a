// miotool test and info through the built executable, on whole, cut,
// damaged and refused files: exact lines, JSON objects and exit codes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/tools/streams.h"

namespace tamrak::testing {
namespace {

// Byte offset of the mono stream's second record as decimal text, since records count from 0. The
// damaged, cut and headers cases are all expected to stop at this record, so their messages share
// this one value instead of a fixed number.
const std::string RECORD_1 = std::to_string(record_offset(mono_stream(), 1));

// One run covers whole, damaged, refused and unopenable files together. The expected exit code 2
// shows that a refused file outranks the damaged and missing ones, which on their own would give
// 1.
TEST(MiotoolTest, TellsForEachFileWhetherItIsWholeAndWritesNothing) {
  ScratchDir dir;
  write_library(dir);
  // The clipped count comes from the converter's own output for the same file, so this line of the
  // report is checked against tamrak rather than against a constant.
  const std::string loud_clipped = std::to_string(clipped_in(tamrak_output(dir, "loud.mio")));
  // Counted after tamrak_output, so that anything it leaves in the folder is already included.
  // run_program puts its .stdout and .stderr files in this folder too, but removes them before it
  // returns, so they do not disturb the second count.
  const std::size_t entries_before = std::distance(fs::directory_iterator(dir.path()), {});
  const CommandResult r = run_program(
      miotool_program(),
      {"test", "mono.mio", "stereo.mio", "loud.mio", "damaged.mio", "cut.mio", "lossless.mio",
       "text.mio", "missing.mio"},
      dir.path());
  EXPECT_EQ(r.exit_code, 2);
  // Seconds are the decoded samples over the rate: 4096 / 22050 = 0.186. The number after "of" is
  // what the record headers claim. The mono stream claims 11025 in three records, while cut.mio
  // reaches only two of them and so claims 8192, even though only the first 4096 samples decode.
  EXPECT_EQ(r.out,
            "mono.mio: ok (1 channel, 22050 Hz, 11025 of 11025 samples, 0.500 s, 0 clipped)\n"
            "stereo.mio: ok (2 channels, 44100 Hz, 22050 of 22050 samples, 0.500 s, 0 clipped)\n"
            "loud.mio: ok (1 channel, 22050 Hz, 11025 of 11025 samples, 0.500 s, " +
                loud_clipped +
                " clipped)\n"
                "damaged.mio: damaged: decoding stopped at record 1 (byte " +
                RECORD_1 +
                ") (1 channel, 22050 Hz, 4096 of 11025 samples, 0.186 s, 0 clipped)\n"
                "cut.mio: damaged: decoding stopped at record 1 (byte " +
                RECORD_1 +
                ") (1 channel, 22050 Hz, 4096 of 8192 samples, 0.186 s, 0 clipped)\n"
                "lossless.mio: refused: lossless stream (1 channel, 22050 Hz, 0 of 11025 "
                "samples, 0.000 s, 0 clipped)\n"
                "text.mio: refused: not a lapped-transform MIO stream\n"
                "missing.mio: error: cannot open: No such file or directory\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), entries_before);
}

// The lines of `objects`, as the commands write them.
std::string json_text(const std::vector<Json>& objects) {
  // dump() without an indent gives one line per object, and the tests compare the result as text.
  // The order of the keys and the form of the numbers must therefore match too, not only the
  // values.
  std::string text;
  for (const Json& j : objects) text += j.dump() + "\n";
  return text;
}

TEST(MiotoolTest, ExitsWithZeroOnlyWhenEveryFileIsWhole) {
  ScratchDir dir;
  write_library(dir);
  std::vector<std::uint8_t> headers = mono_stream();
  // Keeps record 0 whole and the first 10 bytes of record 1, too few for its headers. In cut.mio,
  // by contrast, record 1 can still be read far enough to count its samples in the claim.
  headers.resize(record_offset(headers, 1) + 10);
  write_file(dir / "headers.mio", headers);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  // The options stand before, between and after the file names on purpose, as the command takes
  // them in any place. With -q a whole file prints nothing, so the first case expects empty
  // output.
  const Case cases[] = {
      {{"test", "-q", "mono.mio", "stereo.mio", "-j", "2"}, 0, ""},
      {{"test", "-q", "mono.mio", "cut.mio"}, 1,
       "cut.mio: damaged: decoding stopped at record 1 (byte " + RECORD_1 +
           ") (1 channel, 22050 Hz, 4096 of 8192 samples, 0.186 s, 0 clipped)\n"},
      {{"test", "--json", "stereo.mio", "damaged.mio"}, 1,
       json_text({decoded(stream_facts(dir.path(), "stereo.mio", "ok", nullptr, "lapped", 5, -1, 44100, 2,
                                       6, 22050),
                          22050, 44100, 0),
                  decoded(stream_facts(dir.path(), "damaged.mio", "damaged",
                                       "decoding stopped at record 1 (byte " + RECORD_1 + ")", "lapped",
                                       5, -1, 22050, 1, 3, 11025),
                          4096, 22050, 0, 1, std::stoull(RECORD_1))})},
      {{"test", "lossless.mio", "--json"}, 2,
       json_text({decoded(stream_facts(dir.path(), "lossless.mio", "refused", "lossless stream",
                                       "lossless", 0x3020000, -4, 22050, 1, 3, 11025),
                          0, 22050, 0)})},
      // The file ends inside record 1's headers: what that record claims is not known.
      {{"test", "--json", "headers.mio"}, 1,
       json_text({[&] {
         // Starts from the ordinary object for a stream of one record and 4096 samples, then
         // blanks the values that cannot be known.
         Json j = decoded(stream_facts(dir.path(), "headers.mio", "damaged",
                                       "the file ends inside record 1 (byte " + RECORD_1 + ")",
                                       "lapped", 5, -1, 22050, 1, 1, 4096),
                          4096, 22050, 0, 1, std::stoull(RECORD_1));
         // All three depend on the total length that the records claim: the bit rate is the file's
         // size over the claimed duration, so it is unknown as soon as the claimed samples are.
         for (const char* key : {"claimed_samples", "claimed_seconds", "bitrate_kbps"}) j[key] = nullptr;
         return j;
       }()})},
      {{"test", "headers.mio", "-q"}, 1,
       "headers.mio: damaged: the file ends inside record 1 (byte " + RECORD_1 +
           ") (1 channel, 22050 Hz, 4096 of an unknown number of samples, 0.186 s, 0 clipped)\n"},
  };
  for (const Case& c : cases) {
    // The trace reads the second and third words, so every case needs at least three arguments.
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    const CommandResult r = run_program(miotool_program(), c.args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // Without any input the command reports a usage error: exit code 2, with the message on standard
  // error, where the reports on files leave that stream empty.
  const CommandResult r = run_program(miotool_program(), {"test"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "miotool: error: no input files (give paths or --from LIST)\n");
}

// Kilobits per second of `file` lasting `samples` at `rate`, to one decimal.
std::string kbps(const fs::path& file, double samples, double rate) {
  // The whole file counts, headers included. A file of 10000 bytes with 11025 samples at 22050 Hz
  // lasts 0.5 s, so 80000 bits give "160.0". The number of samples must not be 0.
  char text[32];
  std::snprintf(text, sizeof text, "%.1f",
                static_cast<double>(fs::file_size(file)) * 8.0 / (samples / rate) / 1000.0);
  return text;
}

TEST(MiotoolInfo, TellsWhatTheHeadersAndRecordsSay) {
  ScratchDir dir;
  write_library(dir);
  const CommandResult r = run_program(
      miotool_program(),
      {"info", "mono.mio", "stereo.mio", "cut.mio", "lossless.mio", "text.mio", "missing.mio"},
      dir.path());
  EXPECT_EQ(r.exit_code, 2);
  // For cut.mio the length and the bit rate use the 8192 samples that the headers claim (8192 /
  // 22050 = 0.372 s), where the test command reports the 4096 it decoded. A damaged or refused
  // stream still gets its facts, with the problem added after a semicolon.
  EXPECT_EQ(r.out,
            "mono.mio: lapped (transform 0x5, huffman coder -1), 1 channel, 22050 Hz, 16 bits, "
            "position degree 11, 3 records (3 fresh model), 11025 samples, 0.500 s, " +
                kbps(dir / "mono.mio", 11025, 22050) +
                " kbps\n"
                "stereo.mio: lapped (transform 0x5, huffman coder -1), 2 channels, 44100 Hz, 16 "
                "bits, position degree 11, 6 records (6 fresh model), 22050 samples, 0.500 s, " +
                kbps(dir / "stereo.mio", 22050, 44100) +
                " kbps\n"
                "cut.mio: lapped (transform 0x5, huffman coder -1), 1 channel, 22050 Hz, 16 bits, "
                "position degree 11, 2 records (2 fresh model), 8192 samples, 0.372 s, " +
                kbps(dir / "cut.mio", 8192, 22050) +
                " kbps; damaged: the file ends inside record 1 (byte " + RECORD_1 +
                ")\n"
                "lossless.mio: lossless (transform 0x3020000, huffman coder -4), 1 channel, "
                "22050 Hz, 16 bits, position degree 11, 3 records (3 fresh model), 11025 "
                "samples, 0.500 s, " +
                kbps(dir / "lossless.mio", 11025, 22050) +
                " kbps; refused: lossless stream\n"
                "text.mio: refused: not a lapped-transform MIO stream\n"
                "missing.mio: error: cannot open: No such file or directory\n");
  EXPECT_EQ(r.err, "");
}

// The exit code still comes from every file given, while the output names only the one that is not
// ok.
TEST(MiotoolInfo, QuietListsOnlyTheFilesThatAreNotOk) {
  ScratchDir dir;
  write_library(dir);
  const CommandResult r =
      run_program(miotool_program(), {"info", "-q", "mono.mio", "text.mio", "stereo.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "text.mio: refused: not a lapped-transform MIO stream\n");
}

TEST(MiotoolInfo, JsonObjectsAndExitCodes) {
  ScratchDir dir;
  write_library(dir);
  // The -j option sits between the file names, and the objects are still expected in the order of
  // the arguments.
  CommandResult r = run_program(miotool_program(), {"info", "--json", "damaged.mio", "-j", "3", "cut.mio", "lossless.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  // damaged.mio is "ok" here although test stops at its record 1: its headers are intact, and info
  // does not decode what follows them. The file cut inside record 1 is noticed by both commands.
  EXPECT_EQ(r.out,
            json_text({stream_facts(dir.path(), "damaged.mio", "ok", nullptr, "lapped", 5, -1, 22050, 1,
                                    3, 11025),
                       stream_facts(dir.path(), "cut.mio", "damaged",
                                    "the file ends inside record 1 (byte " + RECORD_1 + ")",
                                    "lapped", 5, -1, 22050, 1, 2, 8192),
                       stream_facts(dir.path(), "lossless.mio", "refused", "lossless stream",
                                    "lossless", 0x3020000, -4, 22050, 1, 3, 11025)}));
  EXPECT_EQ(r.err, "");
  r = run_program(miotool_program(), {"info", "--json", "text.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, json_text({unknown_facts("text.mio", "refused", "not a lapped-transform MIO stream",
                                            300)}));
}

}  // namespace
}  // namespace tamrak::testing

namespace tamrak::testing {
namespace {

TEST(MiotoolHelp, EachCommandListsItsExitCodes) {
  ScratchDir dir;
  const char* codes =
      "Exit codes: 0 every file is whole; 1 a file is damaged or could not be read or written; 2 "
      "a file is refused (not a MIO stream, or a kind that is not decoded), or a usage error.";
  const std::pair<const char*, const char*> cases[] = {{"decode", codes}, {"test", codes}, {"info", codes}};
  // Inside the loop, codes is the second member of the pair and hides the string of the same name
  // above. A command with other exit codes can be given its own text in the table.
  for (const auto& [command, codes] : cases) {
    const CommandResult r = run_program(miotool_program(), {command, "--help"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(std::string("Usage: miotool ") + command + " [OPTIONS] [IN...]"),
              std::string::npos)
        << r.out;
    // The sentence is searched for as one piece, so the help must print it without wrapping it.
    EXPECT_NE(r.out.find(codes), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tamrak::testing

namespace tamrak::testing {
namespace {

// tamrak says on standard error exactly when miotool test finds a file not
// whole, and both say the same words: for every cut of a stream around its
// information block and inside and around each record's headers, and for
// every conformance vector.
TEST(Cuts, TamrakAndMiotoolTellEveryCutTheSameWay) {
  ScratchDir dir;
  const std::vector<std::uint8_t> whole = mono_stream();
  std::vector<std::size_t> lengths;
  // Surrounds the end of the information block, which lies at byte 172 as the table of cut lengths
  // further down shows.
  for (std::size_t n = 100; n <= 200; ++n) lengths.push_back(n);
  for (std::size_t r = 0; r < 3; ++r) {
    const std::size_t at = record_offset(whole, r);
    // Starts with a cut exactly at the record's first byte, where the file ends between records,
    // and runs through every length of the two headers to two bytes beyond them.
    for (std::size_t n = at; n <= at + RECORD_HEADER_SIZE + PACKET_HEADER_SIZE + 2; ++n) lengths.push_back(n);
    // A cut in the packet's data, well past the headers. The stream must reach at least 200 bytes
    // beyond the start of its last record, since the copy below takes a range of that length from
    // it.
    lengths.push_back(at + 200);
  }
  // One byte short and the complete stream: the two sides of the line between damaged and ok.
  lengths.push_back(whole.size() - 1);
  lengths.push_back(whole.size());
  // Each cut once: a file named twice is one input.
  std::sort(lengths.begin(), lengths.end());
  // unique drops only neighbours that are equal, hence the sort before it. Repeats do occur, as
  // the lengths from 100 to 200 overlap the cuts around record 0, and one would leave fewer
  // reports than inputs.
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  std::vector<std::string> inputs;
  for (const std::size_t n : lengths) {
    const std::string name = "cut" + std::to_string(n) + ".mio";
    write_file(dir / name, std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)));
    inputs.push_back(name);
  }
  for (const auto& entry : fs::directory_iterator(fs::path(TAMRAK_SOURCE_DIR) / "tests" / "vectors")) {
    if (entry.path().extension() != ".mio") continue;
    // Copied beside the cuts so that both programs get a bare file name, which then appears the
    // same in their messages. copy_file fails on an existing name, so no vector may be called like
    // one of the cuts.
    fs::copy_file(entry.path(), dir / entry.path().filename());
    inputs.push_back(entry.path().filename().string());
  }
  std::vector<std::string> args = {"test", "--json", "-j", "0"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const CommandResult tested = run_program(miotool_program(), args, dir.path());
  const std::vector<Json> reports = json_lines(tested.out);
  // The loop pairs report i with input i, so a missing report must end the test here.
  ASSERT_EQ(reports.size(), inputs.size());
  std::size_t cut_in_headers = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    const CommandResult converted = run_program(tamrak_program(), {inputs[i], "out.wav"}, dir.path());
    const std::string status = reports[i]["status"];
    // Holds in both directions: a file that is ok leaves standard error empty, and any other
    // status must print something.
    EXPECT_EQ(!converted.err.empty(), status != "ok") << converted.err << reports[i].dump();
    if (status == "ok") continue;
    // Read only after the ok files are skipped, because their problem is null, and converting null
    // to a string throws.
    const std::string problem = reports[i]["problem"];
    EXPECT_EQ(converted.err, "tamrak: " + inputs[i] + ": error: " + problem + "\n");
    // A record whose headers are cut claims nothing that is known.
    if (reports[i]["claimed_samples"] == nullptr && reports[i]["kind"] != nullptr) {
      // A known kind with no known claim means that the information block was read and a record's
      // headers were not. Files refused without facts have a null kind and are not counted.
      ++cut_in_headers;
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(problem.rfind("the file ends inside record ", 0), 0u) << problem;
    }
  }
  // With headers of H bytes together, the cuts of 1 to H - 1 bytes end inside them, for each of
  // three records. The bound makes sure that the check above really ran for all of them.
  EXPECT_GE(cut_in_headers, 3u * (RECORD_HEADER_SIZE + PACKET_HEADER_SIZE - 1));
}

}  // namespace
}  // namespace tamrak::testing

namespace tamrak::testing {
namespace {

// The mono stream with one field of its information block changed.
std::vector<std::uint8_t> with_info(void (*change)(SoundInfo&)) {
  // Rewrites the block in place, so the length of the stream and its records stay as they were.
  // The parameter is a plain function pointer, which takes only lambdas without captures.
  std::vector<std::uint8_t> mio = mono_stream();
  SoundInfo info = sound_info_from_bytes(mio.data() + SOUND_INFO_OFFSET);
  change(info);
  sound_info_to_bytes(info, mio.data() + SOUND_INFO_OFFSET);
  return mio;
}

// One rule for info's status and exit code, whatever part of the
// information block is cut or refused: a refused block is `refused` (exit
// 2), with its facts when it names a known kind; a block the library takes
// that the file ends inside is `damaged` (exit 1), with its facts.
TEST(MiotoolInfo, OneStatusAndExitRuleForEveryInformationBlock) {
  ScratchDir dir;
  const std::vector<std::uint8_t> whole = mono_stream();
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string status;
    int exit_code;
    // Whether the report carries the stream's facts, judged by the sample rate alone.
    bool facts;
  };
  // The lengths pin down the borders: up to 168 bytes the block is refused, from 169 to 171 it is
  // accepted but incomplete, and at 172 it is complete with no record after it. Of the changed
  // fields, only an unknown transform code loses the facts, since it leaves the kind unknown.
  const std::vector<Case> cases = {
      {"short.mio", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 120), "refused", 2, false},
      {"at168.mio", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 168), "refused", 2, false},
      {"at169.mio", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 169), "damaged", 1, true},
      {"at171.mio", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 171), "damaged", 1, true},
      {"at172.mio", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 172), "ok", 0, true},
      {"transform6.mio", with_info([](SoundInfo& i) { i.transform_code = 6; }), "refused", 2, false},
      {"channels0.mio", with_info([](SoundInfo& i) { i.channel_count = 0; }), "refused", 2, true},
      {"degree7.mio", with_info([](SoundInfo& i) { i.position_degree = 7; }), "refused", 2, true},
      {"lap2.mio", with_info([](SoundInfo& i) { i.lap_factor = 2; }), "refused", 2, true},
      {"bits8.mio", with_info([](SoundInfo& i) { i.bits_per_sample = 8; }), "refused", 2, true},
      {"coder7.mio", with_info([](SoundInfo& i) { i.coder_code = 7; }), "refused", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.bytes);
    CommandResult r = run_program(miotool_program(), {"info", "--json", c.name}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    const std::vector<Json> lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["status"], c.status);
    EXPECT_EQ(lines[0]["sample_rate"] != nullptr, c.facts);
    EXPECT_EQ(lines[0]["problem"] == nullptr, c.status == "ok");
    // The text line says the same.
    r = run_program(miotool_program(), {"info", c.name}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    // No case changes the sample rate, so the mono stream's 22050 Hz appears exactly when the
    // facts are printed.
    EXPECT_EQ(r.out.find("22050 Hz") != std::string::npos, c.facts) << r.out;
    // The only ok case is the stream cut right after its information block, so "0 records" stands
    // for ok here. An ok case with records would need another text.
    EXPECT_NE(r.out.find(c.status == "ok" ? "0 records" : c.status + ": "), std::string::npos) << r.out;
    // And test, which decodes, gives the same status.
    r = run_program(miotool_program(), {"test", "--json", c.name}, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(json_lines(r.out).at(0)["status"], c.status);
  }
}

// A FIFO with no writer, or a device that is no file, is an input that
// cannot seek, told at once: info and test never wait on it (five seconds).
TEST(MiotoolInputs, AnInputThatIsNoFileIsRefusedWithoutWaiting) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0);
  for (const char* command : {"info", "test"}) {
    for (const std::string input : {"in.fifo", "/dev/zero"}) {
      SCOPED_TRACE(std::string(command) + " " + input);
      // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends.
      // If the command hangs, timeout stops it and exits with 124, so the expected code 1 fails
      // instead of the whole test run standing still.
      const CommandResult r = run_program(
          "/usr/bin/timeout", {"5", miotool_program().string(), command, input}, dir.path());
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, input + ": error: cannot seek in the input (a pipe?); decode it from a file\n");
    }
  }
}

}  // namespace
}  // namespace tamrak::testing
