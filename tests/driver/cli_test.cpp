// The converter's command line, files and WAV header, through the built
// executable.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "driver/wav_header.h"
#include "format/file_records.h"
#include "tests/support/packets.h"
#include "tests/support/scratch.h"

namespace tamrak::testing {
namespace {

// Each Cli case runs the built program in its own scratch directory and checks the exit code, the
// two output streams and the files left behind. Relative names such as in.mio resolve inside that
// directory, so cases share no files. Two tables hold the inputs: one pairs inputs without sound
// with the header fields they must give, the other pairs inputs with the exact text expected on
// standard error. Inputs are built in memory from a sound information block or a short valid
// stream, then cut or altered at computed offsets. The WavHeader test calls the header function
// directly.
const std::string BANNER_START =
    "\nMIO to WAV converter -- built on Dec 25, 2010\n\nUSAGE: Tamrak <mio_file> <output_wav>\n\n"
    " only lossy MIO audio files are supported right now. that was my decision.\n\n --- ";

// Counts direct children and leaves out . and .., so 0 means that the run created nothing in the
// directory.
std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(Cli, WrongArgumentCountPrintsTheBannerAndTouchesNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"in.mio"}, {"in.mio", "out.wav", "extra"}}) {
    ScratchDir dir;
    const CommandResult r = run_program(tamrak_program(), args, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    // A reverse search limited to position 0 can match only at the start, so this is a prefix
    // test.
    EXPECT_EQ(r.out.rfind(BANNER_START, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n ::: also, this program is still experimental; use at your own risk.\n"
                         " /// some assumptions were made regarding file structure;\n ... "),
              std::string::npos);
    // Line 12 ends with its own newline and the line-writing call adds one.
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
    EXPECT_EQ(entries(dir.path()), 0u);
  }
}

// A failed open must not leave an empty out.wav behind. Standard output carries the plain message,
// standard error the system's reason.
TEST(Cli, MissingInputCreatesNoOutput) {
  ScratchDir dir;
  const CommandResult r = run_program(tamrak_program(), {"missing.mio", "out.wav"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "failed to open missing.mio\n");
  EXPECT_EQ(r.err, "tamrak: missing.mio: error: No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// A FIFO with no writer, or a device that is no file, is refused at once:
// opening it never waits for a writer (the run has five seconds).
TEST(Cli, AnInputThatIsNoFileIsRefusedWithoutWaiting) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0);
  for (const std::string input : {"in.fifo", "/dev/zero"}) {
    SCOPED_TRACE(input);
    const CommandResult r =
        run_program("/usr/bin/timeout", {"5", tamrak_program().string(), input, "out.wav"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "failed to open " + input + "\n");
    EXPECT_EQ(r.err, "tamrak: " + input +
                         ": error: the input cannot seek (a pipe or a terminal); convert it from a file\n");
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
  }
}

TEST(Cli, UncreatableOutput) {
  ScratchDir dir;
  // The input exists and opens, so the failure comes from the output's missing directory.
  write_file(dir / "in.mio", std::vector<std::uint8_t>(300));
  const CommandResult r = run_program(tamrak_program(), {"in.mio", "no/such/dir/out.wav"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "failed to create no/such/dir/out.wav\n");
  EXPECT_EQ(r.err, "tamrak: no/such/dir/out.wav: error: No such file or directory\n");
}

// An input holding `info` at offset 132, padded to `size` bytes.
std::vector<std::uint8_t> input_with(const SoundInfo& info, std::size_t size) {
  // The block needs its full room while it is written, even when the caller asks for less; the
  // second resize then cuts it. With size 168, only the block's first 36 bytes (132 to 167)
  // remain.
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, SOUND_INFO_OFFSET + SOUND_INFO_SIZE));
  sound_info_to_bytes(info, bytes.data() + SOUND_INFO_OFFSET);
  bytes.resize(size);
  return bytes;
}

SoundInfo stereo_info() { return stream_info(2, 10); }

struct BareHeaderCase {
  const char* name;
  std::vector<std::uint8_t> input;
  std::string stdout_text;
  std::uint16_t channels;
  std::uint32_t rate;
};

// Each input yields no samples: a 44-byte WAV with data size 0, exit 0.
std::vector<BareHeaderCase> bare_header_cases() {
  SoundInfo mono = stereo_info();
  mono.channel_count = 1;
  mono.sample_rate = 22050;
  SoundInfo refused = stereo_info();
  refused.position_degree = 7;
  // A file of 188 bytes ends where the first record would start, so its progress is 188 * 100 /
  // 188 = 100%. One of 200 bytes stops 12 bytes into the 16-byte record header.
  return {
      // bits_per_sample lies beyond the end and reads as 0: refused, no progress.
      {"tiny_168", input_with(stereo_info(), 168), "", 2, 44100},
      {"empty", {}, "", 0, 0},
      {"refused_block_keeps_its_fields", input_with(refused, 400), "", 2, 44100},
      // Accepted, but the file ends inside the first record's headers: the
      // unread bytes count as zeros and the decode finds no data.
      {"ends_in_first_record", input_with(mono, 200), "\r converting: 100%", 1, 22050},
      {"no_records", input_with(stereo_info(), 188), "\r converting: 100%", 2, 44100},
  };
}

TEST(Cli, InputsWithoutSoundGiveABareHeader) {
  for (const BareHeaderCase& c : bare_header_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir / "in.mio", c.input);
    const CommandResult r = run_program(tamrak_program(), {"in.mio", "out.wav"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.stdout_text);
    const auto wav = read_file(dir / "out.wav");
    // Must stop here on a mismatch, because the reads below go up to byte 43 without further
    // checks.
    ASSERT_EQ(wav.size(), 44u);
    const std::uint8_t* h = wav.data();
    EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
    // The RIFF size leaves out its own 8-byte chunk header: 44 - 8 = 36.
    EXPECT_EQ(read_le32(h + 4), 36u);
    EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(read_le32(h + 16), 16u);
    EXPECT_EQ(read_le16(h + 20), 1u);
    EXPECT_EQ(read_le16(h + 22), c.channels);
    EXPECT_EQ(read_le32(h + 24), c.rate);
    EXPECT_EQ(read_le32(h + 28), c.rate * c.channels * 2u);
    EXPECT_EQ(read_le16(h + 32), c.channels * 2u);
    EXPECT_EQ(read_le16(h + 34), 16u);
    EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
    EXPECT_EQ(read_le32(h + 40), 0u);
  }
}

// A well-formed stream of three mono records, and where its records start.
std::vector<std::uint8_t> three_records() {
  const SoundInfo info = stream_info(1, 8);
  std::vector<PacketContent> packets;
  for (std::uint32_t i = 0; i < 3; ++i) packets.push_back(random_packet(info, 512, {0, 1}, 20 + i));
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(write_mio_file(bytes, info, packets), 0);
  return bytes;
}

// Walks the record chain: each step adds the header and the payload length stored 8 bytes into it.
// Index 0 gives 188. Nothing checks the bounds, so index must not exceed the number of records in
// mio.
std::uint64_t record_offset(const std::vector<std::uint8_t>& mio, int index) {
  std::uint64_t at = FIRST_RECORD_OFFSET;
  for (int i = 0; i < index; ++i) at += RECORD_HEADER_SIZE + read_le32(mio.data() + at + 8);
  return at;
}

struct DiagnosticCase {
  const char* name;
  std::vector<std::uint8_t> input;
  std::string err;
};

// One line on standard error exactly when the stream is not whole: the
// library's words for what is wrong with it.
std::vector<DiagnosticCase> diagnostic_cases() {
  const std::vector<std::uint8_t> whole = three_records();
  std::vector<std::uint8_t> damaged = whole;
  damaged[record_offset(whole, 1) + RECORD_HEADER_SIZE + PACKET_HEADER_SIZE] |= 0x80;  // a marker bit of 1
  const std::vector<std::uint8_t> cut(whole.begin(),
                                      whole.begin() + static_cast<long>(record_offset(whole, 2) + 40));
  SoundInfo refused = stereo_info();
  refused.position_degree = 7;
  const std::string lead = "tamrak: in.mio: error: ";
  return {
      {"whole", whole, ""},
      {"empty", {}, lead + "not a MIO stream: 0 bytes, too short for the information block\n"},
      {"degree_7", input_with(refused, 400), lead + "position degree 7 (8 to 12 only)\n"},
      {"text", std::vector<std::uint8_t>(400, 'x'), lead + "not a lapped-transform MIO stream\n"},
      {"lossless", input_with(stream_info(1, 10, TRANSFORM_LOSSLESS, CODER_HUFFMAN_ALT), 400),
       lead + "lossless stream\n"},
      {"stereo_0x105", input_with(stream_info(2, 10, TRANSFORM_LAPPED_0X105), 400),
       lead + "stereo stream with transform code 0x105\n"},
      {"nemesis", input_with(stream_info(2, 10, TRANSFORM_LAPPED, CODER_NEMESIS), 400),
       lead + "NEMESIS-coded stream\n"},
      {"damaged", damaged,
       lead + "decoding stopped at record 1 (byte " + std::to_string(record_offset(whole, 1)) + ")\n"},
      {"cut_in_a_payload", cut,
       lead + "decoding stopped at record 2 (byte " + std::to_string(record_offset(whole, 2)) + ")\n"},
  };
}

TEST(Cli, OneLineOnStandardErrorSaysWhyTheSoundStopped) {
  for (const DiagnosticCase& c : diagnostic_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir / "in.mio", c.input);
    const CommandResult r = run_program(tamrak_program(), {"in.mio", "out.wav"}, dir.path());
    // Refused and damaged inputs still exit with 0; the text output is what tells them from a
    // whole stream.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.err);
    // The refusal line must appear in the nemesis case and in no other. The std::string makes the
    // names compare by content, not by pointer.
    EXPECT_EQ(r.out.find("NEMESIS compression... nope.\n") != std::string::npos,
              std::string(c.name) == "nemesis");
  }
}

TEST(WavHeader, FieldsForStereoAndMono) {
  const WavHeader stereo = wav_header_for(2, 44100);
  EXPECT_EQ(stereo.channel_count, 2);
  EXPECT_EQ(stereo.sample_rate, 44100u);
  EXPECT_EQ(stereo.byte_rate, 176400u);
  EXPECT_EQ(stereo.block_alignment, 4);
  const WavHeader mono = wav_header_for(1, 8000);
  EXPECT_EQ(mono.byte_rate, 16000u);
  EXPECT_EQ(mono.block_alignment, 2);
  // Fields are kept at their header widths: channel count and block
  // alignment to 16 bits, the byte rate to 32.
  const WavHeader odd = wav_header_for(0x10001, 0x80000000u);
  EXPECT_EQ(odd.channel_count, 1);
  EXPECT_EQ(odd.block_alignment, 2);
  EXPECT_EQ(odd.byte_rate, 0u);
}

}  // namespace
}  // namespace tamrak::testing
