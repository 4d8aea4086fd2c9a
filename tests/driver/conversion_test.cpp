// Whole files through the converter: the record loop, progress lines, the
// data size, damaged records and output failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "driver/convert.h"
#include "tests/support/packets.h"
#include "tests/support/scratch.h"

namespace tamrak::testing {
namespace {

// What the tests take out of a converted file. A file too short to hold a header leaves every
// field at its default. `samples` holds the 16-bit values as they lie in the file, so a stereo
// file contributes two entries for each sample per channel.
struct Wav {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t riff_size = 0;
  std::uint32_t data_size = 0;
  std::vector<std::int16_t> samples;
};

Wav parse_wav(const std::vector<std::uint8_t>& bytes) {
  Wav wav;
  EXPECT_GE(bytes.size(), 44u);
  // EXPECT_GE records the failure but lets the function run on, and gtest's ASSERT macros cannot
  // be used where a value is returned. This return is what keeps the fixed-offset reads below
  // inside the buffer.
  if (bytes.size() < 44) return wav;
  wav.riff_size = read_le32(bytes.data() + 4);
  wav.channels = read_le16(bytes.data() + 22);
  wav.rate = read_le32(bytes.data() + 24);
  wav.data_size = read_le32(bytes.data() + 40);
  // Takes samples up to the end of the file and ignores `data_size`, so a test that compares the
  // two really checks the header against what was written. The bound `i + 1` leaves out a single
  // odd byte at the end.
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    wav.samples.push_back(static_cast<std::int16_t>(read_le16(bytes.data() + i)));
  }
  return wav;
}

// The progress lines of a run over `record_starts` (the payload start of
// every record, then the position where the loop ends).
std::string progress(const std::vector<std::uint64_t>& payload_starts, std::uint64_t size) {
  std::string text;
  // Percentages round down. A position beyond the end is not held at 100: with a size of 1000,
  // position 204 gives 20% and position 2500 gives 250%. The size must not be 0.
  for (std::uint64_t at : payload_starts) text += "\r converting: " + std::to_string(at * 100 / size) + "%";
  return text;
}

// The outcome of one run of the executable. `wav` stays empty when the run left no output file,
// which parse_wav then reports as a failed expectation.
struct Converted {
  CommandResult run;
  std::vector<std::uint8_t> wav;
};

// Runs the built program in a scratch directory of its own, so calls within one test cannot see
// each other's files. The output is loaded into memory because the directory is local to this
// call.
Converted convert(const std::vector<std::uint8_t>& mio, const std::string& out = "out.wav") {
  ScratchDir dir;
  write_file(dir / "in.mio", mio);
  Converted c;
  c.run = run_program(tamrak_program(), {"in.mio", out}, dir.path());
  if (fs::exists(dir / out)) c.wav = read_file(dir / out);
  return c;
}

std::vector<std::uint8_t> build_file(const SoundInfo& info, const std::vector<PacketContent>& packets,
                                     bool carry_runs = false) {
  std::vector<std::uint8_t> bytes;
  // A writer error marks the test as failed but the bytes are still returned, so the checks that
  // follow run on whatever was written.
  EXPECT_EQ(write_mio_file(bytes, info, packets, carry_runs), 0);
  return bytes;
}

// Payload starts of the records of a file made by the writer.
std::vector<std::uint64_t> payload_starts(const std::vector<std::uint8_t>& mio) {
  std::vector<std::uint64_t> starts;
  std::uint64_t at = FIRST_RECORD_OFFSET;
  // Only the 16-byte record header has to fit, not the payload. A record whose stored length runs
  // past the end is therefore still listed, and the walk stops after it. The first record lies at
  // 188, so the first entry is 204.
  while (at + RECORD_HEADER_SIZE <= mio.size()) {
    starts.push_back(at + RECORD_HEADER_SIZE);
    // The payload length is the little-endian 32-bit field at byte 8 of the record header. The
    // position is kept in 64 bits, so a huge length ends the walk instead of wrapping around to an
    // earlier record.
    at += RECORD_HEADER_SIZE + read_le32(mio.data() + at + 8);
  }
  return starts;
}

TEST(Conversion, RecordsOfGrowingSizeConvertWhole) {
  // The zero in the list covers a record without samples: it must still get its progress line and
  // add nothing to the data size.
  const SoundInfo info = stream_info(2, 9);
  // The second packet needs a larger sample buffer than the first.
  const std::vector<std::uint32_t> counts = {100, 5000, 0, 777};
  std::vector<PacketContent> packets;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    packets.push_back(random_packet(info, counts[i], random_codes(info, counts[i], 40 + i), 50 + i));
  }
  const auto mio = build_file(info, packets);
  const Converted c = convert(mio);
  EXPECT_EQ(c.run.exit_code, 0);
  std::vector<std::uint64_t> starts = payload_starts(mio);
  ASSERT_EQ(starts.size(), counts.size());
  // After the last record the loop reports the position it stopped at. For a whole file that is
  // the file size, hence the final 100%.
  starts.push_back(mio.size());
  EXPECT_EQ(c.run.out, progress(starts, mio.size()));
  EXPECT_TRUE(c.run.out.ends_with("100%"));
  const Wav wav = parse_wav(c.wav);
  // 5877 samples per channel, two channels, two bytes each: 23508 data bytes. The RIFF size is 36
  // more, 23544, since it leaves out the 8 bytes of the RIFF tag and the size field itself; the
  // file has 23552 bytes.
  const std::uint32_t expected_bytes = (100 + 5000 + 0 + 777) * 2 * 2;
  EXPECT_EQ(wav.data_size, expected_bytes);
  EXPECT_EQ(wav.riff_size, expected_bytes + 36);
  EXPECT_EQ(c.wav.size(), 44u + expected_bytes);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.rate, 44100u);
}

// Encodes the same coefficients twice, once with a fresh model in each packet and once with the
// model and its zero runs carried from packet to packet, and expects identical WAV files. The
// first encoding is the reference for the second.
TEST(Conversion, AContinuedModelDecodesLikeFreshOnes) {
  const SoundInfo info = stream_info(1, 10);
  std::vector<PacketContent> packets;
  for (std::uint32_t i = 0; i < 4; ++i) {
    PacketContent p = random_packet(info, 3000, random_codes(info, 3000, i), 60 + i);
    // Zero rows at both ends of the byte matrix: each packet's bytes end and
    // the next one's begin with zeros, so a run carries over as owed zeros.
    for (std::size_t j = 0; j < p.coefficients.size(); ++j) {
      // In each block of 1024 coefficients, the first 100 and the last 200 (indexes 824 to 1023)
      // become zero.
      if (j % 1024 < 100 || j % 1024 >= 1024 - 200) p.coefficients[j] = 0;
    }
    packets.push_back(std::move(p));
  }
  // Must come before the loop below, which clears `fresh_model` in these same packets.
  const Converted fresh = convert(build_file(info, packets));

  MioFileWriter file;
  mio_file_begin(file, info);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // The first packet keeps its fresh model, as there is nothing before it to continue from.
    if (i > 0) packets[i].fresh_model = false;
    // The writer is given the bytes of the following packet so that a zero run can reach into
    // them. The last packet has no successor and gets an empty list.
    const std::vector<std::uint8_t> next =
        i + 1 < packets.size() ? coefficient_bytes(packets[i + 1].coefficients, 10)
                               : std::vector<std::uint8_t>{};
    ASSERT_EQ(mio_file_add_packet(file, packets[i], next), 0);
    if (i + 1 < packets.size()) {
      // Shows that the case is really exercised: without zeros still owed at the packet boundary,
      // the final comparison would pass without testing any carried run.
      EXPECT_GT(file.symbols.zero_run_left, 0u) << "packet " << i;
    }
  }
  const Converted continued = convert(file.bytes);
  EXPECT_EQ(continued.run.exit_code, 0);
  EXPECT_EQ(parse_wav(continued.wav).data_size, 4u * 3000 * 2);
  EXPECT_EQ(continued.wav, fresh.wav);
}

// An outside reader's view of the header. The test is skipped where soxi is not installed, so a
// passing suite does not prove that it ran.
TEST(Conversion, SoxReadsTheOutput) {
  if (std::system("command -v soxi >/dev/null 2>&1") != 0) GTEST_SKIP() << "soxi not installed";
  const SoundInfo info = stream_info(2, 11);
  const auto mio = build_file(info, {random_packet(info, 4410, random_codes(info, 4410, 1), 2)});
  ScratchDir dir;
  write_file(dir / "in.mio", mio);
  ASSERT_EQ(run_program(tamrak_program(), {"in.mio", "out.wav"}, dir.path()).exit_code, 0);
  const CommandResult info_text =
      run_program("/bin/sh", {"-c", "soxi -c out.wav; soxi -r out.wav; soxi -s out.wav; soxi -b out.wav"},
                  dir.path());
  // soxi counts samples per channel, so the stereo file shows 4410 and not 8820.
  EXPECT_EQ(info_text.out, "2\n44100\n4410\n16\n");
}

TEST(Conversion, DamagedRecordsEndTheConversionWithWhatCameBefore) {
  const SoundInfo info = stream_info(1, 8);
  const PacketContent good = random_packet(info, 700, random_codes(info, 700, 3), 4);
  // A record of noise whose packet header claims 500 samples (fresh model).
  // Its two marker bits happen to be clear, so it decodes as 500 samples of
  // noise and the good packet after it follows; with its first marker bit
  // set the packet fails and the conversion ends with the first good packet.
  std::mt19937 rng(5);
  std::vector<std::uint8_t> noise(600);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  // Sets the fresh-model bit, so the noise is not decoded as a continuation of the good packet
  // before it.
  noise[1] |= 1;
  write_le32(noise.data() + 4, 500);
  // The case without a marker depends on both top bits of the first byte after the packet header
  // being clear. The generator's sequence is fixed by its seed; changing the seed or the way the
  // bytes are drawn can break this and stops the test here.
  ASSERT_EQ(noise[PACKET_HEADER_SIZE] & 0xC0, 0);
  // The good packet converted by itself is the reference for both of its appearances below.
  const std::vector<std::int16_t> alone = parse_wav(convert(build_file(info, {good})).wav).samples;
  ASSERT_EQ(alone.size(), 700u);

  for (const bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "first marker set" : "noise as generated");
    std::vector<std::uint8_t> record = noise;
    if (marker) record[PACKET_HEADER_SIZE] |= 0x80;
    MioFileWriter file;
    mio_file_begin(file, info);
    ASSERT_EQ(mio_file_add_packet(file, good), 0);
    mio_file_add_raw_record(file, record, static_cast<std::uint32_t>(record.size()));
    ASSERT_EQ(mio_file_add_packet(file, good), 0);
    const Converted c = convert(file.bytes);
    EXPECT_EQ(c.run.exit_code, 0);
    const Wav wav = parse_wav(c.wav);
    std::vector<std::int16_t> expected = alone;
    // The noise samples are copied from the output under test, as their values are not known
    // beforehand. What is checked is their number and place: 700 good, 500 noise, then 700 good
    // samples equal to the first ones, 1900 in all. So the noise must leave nothing behind that
    // alters the next packet. The `min` keeps the end of the copied range within a shorter output.
    if (!marker) {
      expected.insert(
          expected.end(), wav.samples.begin() + 700,
          wav.samples.begin() + std::min<std::ptrdiff_t>(1200, std::ssize(wav.samples)));
      expected.insert(expected.end(), alone.begin(), alone.end());
    }
    EXPECT_EQ(wav.data_size, 2 * expected.size());
    EXPECT_EQ(wav.samples, expected);
    EXPECT_EQ(c.wav.size(), 44u + wav.data_size);
  }
}

TEST(Conversion, APayloadLengthPastTheEndStopsTheLoop) {
  const SoundInfo info = stream_info(1, 8);
  const PacketContent good = random_packet(info, 256, {0}, 6);
  MioFileWriter file;
  mio_file_begin(file, info);
  ASSERT_EQ(mio_file_add_packet(file, good), 0);
  ASSERT_EQ(mio_file_add_packet(file, good), 0);
  const std::uint64_t second = payload_starts(file.bytes)[1];
  // The length field is at byte 8 of the 16-byte record header, hence 8 bytes before the payload.
  // `second` was taken from the file while it was still intact.
  write_le32(file.bytes.data() + second - 8, 100000);
  const Converted c = convert(file.bytes);
  EXPECT_EQ(c.run.exit_code, 0);
  const std::uint64_t size = file.bytes.size();
  // The last position is the claimed end of the second record, beyond the file, so its percentage
  // is above 100.
  EXPECT_EQ(c.run.out, progress({payload_starts(file.bytes)[0], second, second + 100000}, size));
  // Both packets still count: the second one's bytes are all present and only its stored length is
  // wrong. Two packets of 256 samples make 1024 bytes.
  EXPECT_EQ(parse_wav(c.wav).data_size, 2u * 256 * 2);
}

// A record that decodes to nothing, at offset 188, whose payload length
// would bring a 32-bit position back to offset 188.
TEST(Conversion, RecordPositionsDoNotWrap) {
  const SoundInfo info = stream_info(1, 8);
  MioFileWriter file;
  mio_file_begin(file, info);
  std::vector<std::uint8_t> payload(PACKET_HEADER_SIZE + 4, 0);  // markers 0, 0; no samples
  // 188 + 16 + 0xFFFFFFF0 is 2^32 + 188. Cut to 32 bits, that is 188 again, and the loop would
  // read this same record without end.
  mio_file_add_raw_record(file, payload, 0xFFFFFFF0u);
  const Converted c = convert(file.bytes);
  EXPECT_EQ(c.run.exit_code, 0);
  const std::uint64_t size = file.bytes.size();
  // The `ull` suffix makes the sum 64 bits wide: 4294967484, the position the loop must report
  // before it stops.
  EXPECT_EQ(c.run.out, progress({204, 204 + 0xFFFFFFF0ull}, size));
  EXPECT_EQ(c.wav.size(), 44u);
}

// /dev/full can be opened but fails writes for lack of space, so this reaches the write error and
// not the failure to create the output.
TEST(Conversion, AFullDeviceIsAnError) {
  const SoundInfo info = stream_info(2, 10);
  const auto mio = build_file(info, {random_packet(info, 20000, random_codes(info, 20000, 7), 8)});
  ScratchDir dir;
  write_file(dir / "in.mio", mio);
  const CommandResult r = run_program(tamrak_program(), {"in.mio", "/dev/full"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "tamrak: /dev/full: error: writing failed: No space left on device\n");
}

TEST(Conversion, TheWavSizeLimitStopsAppendingAndKeepsAValidHeader) {
  const SoundInfo info = stream_info(1, 8);
  const PacketContent packet = random_packet(info, 1000, random_codes(info, 1000, 9), 10);
  const auto mio = build_file(info, {packet, packet, packet});
  // Three packets of 2000 bytes: a limit they fill exactly holds them all.
  struct Case {
    std::uint64_t limit;
    int exit_code;
    std::uint32_t data_size;
  };
  // Packets are kept whole or not at all. With a limit of 5999 the third packet would bring the
  // data to 6000, so the file stays at 4000 bytes and the exit code is 1. A limit of 4000 also
  // gives 1, because a packet is left over.
  for (const Case k :
       {Case{6000, 0, 6000}, Case{5999, 1, 4000}, Case{5000, 1, 4000}, Case{4000, 1, 4000}}) {
    SCOPED_TRACE(k.limit);
    // fmemopen takes a writable buffer and reads from it directly, so the copy has to live until
    // the stream is closed at the end of the loop body.
    std::vector<std::uint8_t> copy = mio;
    std::FILE* input = fmemopen(copy.data(), copy.size(), "rb");
    std::FILE* output = std::tmpfile();
    std::FILE* console = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    ConvertOptions options;
    options.max_data_bytes = k.limit;
    options.output_name = "out.wav";
    EXPECT_EQ(convert_stream(input, output, console, errors, options), k.exit_code);
    std::fseek(output, 0, SEEK_END);
    const long size = std::ftell(output);
    std::vector<std::uint8_t> wav(static_cast<std::size_t>(size));
    std::rewind(output);
    ASSERT_EQ(std::fread(wav.data(), 1, wav.size(), output), wav.size());
    EXPECT_EQ(parse_wav(wav).data_size, k.data_size);
    EXPECT_EQ(wav.size(), 44u + k.data_size);
    std::rewind(errors);
    char text[512] = {};
    // The string is built from the number of bytes read, so an empty error stream gives an empty
    // message.
    const std::string message(text, std::fread(text, 1, sizeof text - 1, errors));
    if (k.exit_code == 0) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_EQ(message.rfind("tamrak: out.wav: error: the output reached the largest size", 0),
                0u);
    }
    // The caller owns all four streams; the output is still open after convert_stream, which lets
    // the test measure it and read it back.
    for (std::FILE* f : {input, output, console, errors}) std::fclose(f);
  }
}

// ---- The run's report -----------------------------------------------------

struct Reported {
  // Stays -1 if the streams could not be opened, a value that none of the expected exit codes
  // matches.
  int exit_code = -1;
  ConvertReport report;
  Wav wav;
};

// Calls convert_stream within the test process, which gives access to the report. `mio` is taken
// by value because fmemopen needs a writable buffer that outlives the stream.
Reported convert_with_report(std::vector<std::uint8_t> mio, std::uint64_t max_data_bytes = MAX_WAV_DATA_BYTES) {
  Reported r;
  // fmemopen may refuse a buffer of size zero, so an empty input is read from /dev/null, which is
  // at its end at once.
  std::FILE* input = mio.empty() ? std::fopen("/dev/null", "rb") : fmemopen(mio.data(), mio.size(), "rb");
  std::FILE* output = std::tmpfile();
  std::FILE* sink = std::fopen("/dev/null", "w");
  EXPECT_TRUE(input != nullptr && output != nullptr && sink != nullptr);
  if (input == nullptr || output == nullptr || sink == nullptr) return r;
  ConvertOptions options;
  options.max_data_bytes = max_data_bytes;
  r.exit_code = convert_stream(input, output, sink, sink, options, &r.report);
  std::fseek(output, 0, SEEK_END);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(output)));
  std::rewind(output);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), output), bytes.size());
  r.wav = parse_wav(bytes);
  for (std::FILE* f : {input, output, sink}) std::fclose(f);
  return r;
}

std::uint64_t clipped_in(const Wav& wav) {
  std::uint64_t n = 0;
  // Judges by value alone: a sample that lands exactly on -32768 or 32767 counts as clipped, and
  // the report's count has to agree with that.
  for (std::int16_t v : wav.samples) n += (v == -32768 || v == 32767) ? 1 : 0;
  return n;
}

// Offsets of the record headers of a file made by the writer.
std::vector<std::uint64_t> record_starts(const std::vector<std::uint8_t>& mio) {
  std::vector<std::uint64_t> starts;
  for (std::uint64_t at : payload_starts(mio)) starts.push_back(at - RECORD_HEADER_SIZE);
  return starts;
}

TEST(ConvertReport, TellsHowAndWhereTheRunEnded) {
  const SoundInfo stereo = stream_info(2, 8);
  PacketContent loud = random_packet(stereo, 700, random_codes(stereo, 700, 1), 2);
  // Pushes each nonzero coefficient to 32000 in its own direction, which makes the decoded sound
  // exceed the 16-bit range. Zeros stay zero.
  for (std::int32_t& v : loud.coefficients) v = v == 0 ? 0 : (v > 0 ? 32000 : -32000);
  const PacketContent quiet = random_packet(stereo, 300, random_codes(stereo, 300, 3), 4);
  PacketContent broken = quiet;
  // A first marker of 1 makes the decoder reject the packet, so the intact packet after it in
  // `damaged` must not be decoded either.
  broken.first_marker = 1;
  const auto whole = build_file(stereo, {loud, quiet, loud});
  const auto damaged = build_file(stereo, {loud, broken, quiet});
  const std::vector<std::uint64_t> starts = record_starts(whole);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> mio;
    std::uint64_t limit;
    ConvertEnd end;
    int result;  // the library's, where decoding stopped
    int event;
    // Also the index of the record where the run stopped, since decoding goes in order and skips
    // none.
    std::uint64_t records;
    // The header offset of the record that was not decoded, or the file size when all records
    // were.
    std::uint64_t stop_offset;
    std::uint64_t frames;
    int exit_code;
  };
  const SoundInfo nemesis = stream_info(1, 8, TRANSFORM_LAPPED, CODER_NEMESIS);
  const SoundInfo lossless = stream_info(1, 8, TRANSFORM_LOSSLESS, CODER_HUFFMAN_ALT);
  const SoundInfo three = stream_info(3, 8);
  // Offset 40 leaves the 16-byte record header and 24 payload bytes, which counts as damage.
  // Offset 20 leaves only 4 payload bytes, too few for the packet's own header, and counts as a
  // plain end of data.
  std::vector<std::uint8_t> cut_in_payload(whole.begin(), whole.begin() + starts[1] + 40);
  std::vector<std::uint8_t> cut_in_headers(whole.begin(), whole.begin() + starts[1] + 20);
  auto too_large = build_file(stereo, {quiet, quiet});
  const std::uint64_t second = record_starts(too_large)[1];
  // Overwrites the sample count at byte 4 of the second packet's header with 8388608, while the
  // first packet stays decodable with its 300 samples.
  write_le32(too_large.data() + second + RECORD_HEADER_SIZE + 4, 1u << 23);
  // Sample counts are per channel: 700 + 300 + 700 = 1700 for the whole file. The size limit of
  // 4000 bytes is filled exactly by the first two packets (1000 samples, two channels, two bytes),
  // so the third is left out. There the library's result is still TAMRAK_OK, as the converter
  // stopped and not the decoder. It is also the one case here with exit code 1: refused and
  // damaged streams end with 0.
  const std::vector<Case> cases = {
      {"whole", whole, MAX_WAV_DATA_BYTES, ConvertEnd::END_OF_DATA, TAMRAK_END_OF_STREAM,
       TAMRAK_EVENT_NONE, 3, whole.size(), 1700, 0},
      {"damaged", damaged, MAX_WAV_DATA_BYTES, ConvertEnd::DAMAGED, TAMRAK_PACKET_FAILED,
       TAMRAK_EVENT_NONE, 1, record_starts(damaged)[1], 700, 0},
      {"cut in a payload", cut_in_payload, MAX_WAV_DATA_BYTES, ConvertEnd::DAMAGED,
       TAMRAK_PACKET_FAILED, TAMRAK_EVENT_NONE, 1, starts[1], 700, 0},
      {"cut in the headers", cut_in_headers, MAX_WAV_DATA_BYTES, ConvertEnd::END_OF_DATA,
       TAMRAK_END_OF_STREAM, TAMRAK_EVENT_NONE, 1, starts[1], 700, 0},
      {"size limit", whole, 4 * 1000, ConvertEnd::SIZE_LIMIT, TAMRAK_OK, TAMRAK_EVENT_NONE, 2,
       starts[2], 1000, 1},
      {"packet too large", too_large, MAX_WAV_DATA_BYTES, ConvertEnd::PACKET_TOO_LARGE,
       TAMRAK_PACKET_TOO_LARGE, TAMRAK_EVENT_PACKET_TOO_LARGE, 1, second, 300, 0},
      {"nemesis", build_file(nemesis, {random_packet(nemesis, 300, {0, 0}, 5)}),
       MAX_WAV_DATA_BYTES, ConvertEnd::REFUSED, TAMRAK_REFUSED_NEMESIS,
       TAMRAK_EVENT_REFUSED_NEMESIS, 0, FIRST_RECORD_OFFSET, 0, 0},
      {"lossless", build_file(lossless, {}), MAX_WAV_DATA_BYTES, ConvertEnd::REFUSED,
       TAMRAK_REFUSED_LOSSLESS, TAMRAK_EVENT_NONE, 0, FIRST_RECORD_OFFSET, 0, 0},
      {"three channels", build_file(three, {}), MAX_WAV_DATA_BYTES,
       ConvertEnd::NOT_LAPPED_STREAM, TAMRAK_NOT_LAPPED_STREAM, TAMRAK_EVENT_NONE, 0,
       FIRST_RECORD_OFFSET, 0, 0},
      {"empty input", {}, MAX_WAV_DATA_BYTES, ConvertEnd::NOT_LAPPED_STREAM,
       TAMRAK_NOT_LAPPED_STREAM, TAMRAK_EVENT_NONE, 0, FIRST_RECORD_OFFSET, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reported r = convert_with_report(c.mio, c.limit);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.report.exit_code, c.exit_code);
    EXPECT_EQ(r.report.end, c.end);
    EXPECT_EQ(r.report.result, c.result);
    EXPECT_EQ(r.report.event, c.event);
    EXPECT_EQ(r.report.records_decoded, c.records);
    EXPECT_EQ(r.report.stop_record_index, c.records);
    EXPECT_EQ(r.report.stop_record_offset, c.stop_offset);
    EXPECT_EQ(r.report.samples_per_channel, c.frames);
    EXPECT_EQ(r.report.channel_count, c.mio.empty() ? 0u : r.wav.channels);
    // Ties the report to the file: samples per channel times channels must equal the values
    // actually written. For refused streams both sides are 0, even with three channels.
    EXPECT_EQ(r.report.samples_per_channel * r.report.channel_count, r.wav.samples.size());
    EXPECT_EQ(r.report.clipped_samples, clipped_in(r.wav));
    EXPECT_EQ(r.report.sample_rate, c.mio.empty() ? 0u : 44100u);
  }
  // The loud packets do clip, so the count above is not trivially zero.
  EXPECT_GT(convert_with_report(whole).report.clipped_samples, 100u);
}

// ---- A failing input ------------------------------------------------------

// An input whose reads fail from byte `fail_at` on (a read that reaches it
// gives the bytes before it first), as a disk with a bad sector does.
struct FailingInput {
  std::vector<std::uint8_t> bytes;
  std::uint64_t fail_at = 0;
  std::uint64_t position = 0;
};

ssize_t failing_read(void* cookie, char* buffer, std::size_t size) {
  auto& in = *static_cast<FailingInput*>(cookie);
  // Only positions between `fail_at` and the end of the data fail. At or past the end the read
  // returns 0, the ordinary end of file, so the two outcomes stay distinct.
  if (in.position >= in.fail_at && in.position < in.bytes.size()) {
    errno = EIO;
    return -1;
  }
  const std::uint64_t end = std::min<std::uint64_t>(in.bytes.size(), in.fail_at);
  // With `fail_at` 208, a request for 4096 bytes at position 0 returns 208 and the next one fails.
  // The test against `end` comes first because the unsigned subtraction would wrap for a position
  // beyond it.
  const std::size_t n = in.position >= end ? 0 : std::min<std::size_t>(size, end - in.position);
  std::memcpy(buffer, in.bytes.data() + in.position, n);
  in.position += n;
  return static_cast<ssize_t>(n);
}

int failing_seek(void* cookie, off64_t* offset, int whence) {
  auto& in = *static_cast<FailingInput*>(cookie);
  // SEEK_END counts from the full length, so the input's size can be measured even though part of
  // it is unreadable.
  const std::int64_t base = whence == SEEK_SET   ? 0
                            : whence == SEEK_CUR ? static_cast<std::int64_t>(in.position)
                                                 : static_cast<std::int64_t>(in.bytes.size());
  if (base + *offset < 0) return -1;
  // fopencookie's seek contract: `*offset` comes in as the requested distance and must go out as
  // the new absolute position. Positions past the end are allowed; reading there gives 0 bytes.
  in.position = static_cast<std::uint64_t>(base + *offset);
  *offset = static_cast<off64_t>(in.position);
  return 0;
}

// A read error is no end of the input: the run fails (exit code 1, so that
// tamrak keeps no output), says where, and keeps only whole records before it.
TEST(ConvertReport, AReadErrorFailsTheRunInsteadOfEndingIt) {
  const SoundInfo info = stream_info(2, 8);
  std::vector<PacketContent> packets;
  for (std::uint32_t i = 0; i < 3; ++i) {
    packets.push_back(random_packet(info, 700, random_codes(info, 700, 20 + i), 30 + i));
  }
  const auto mio = build_file(info, packets);
  const std::vector<std::uint64_t> starts = record_starts(mio);
  const std::vector<std::int16_t> whole = convert_with_report(mio).wav.samples;
  // 4200 samples. The ranges taken from `whole` below rely on this length, so the test stops here
  // if it is wrong.
  ASSERT_EQ(whole.size(), 3u * 700 * 2);
  // In the first record's headers; inside the last record's packet bits.
  for (const std::uint64_t fail_at : {starts[0] + 20, starts[2] + 100}) {
    SCOPED_TRACE(fail_at);
    FailingInput source{mio, fail_at};
    // No write or close function is needed: the stream is only read, and `source` is a local
    // object that lives until after the fclose below.
    std::FILE* input = fopencookie(&source, "rb",
                                   cookie_io_functions_t{failing_read, nullptr, failing_seek, nullptr});
    std::FILE* output = std::tmpfile();
    std::FILE* console = std::fopen("/dev/null", "w");
    std::FILE* errors = std::tmpfile();
    ASSERT_TRUE(input != nullptr && output != nullptr && console != nullptr && errors != nullptr);
    ConvertReport report;
    EXPECT_EQ(convert_stream(input, output, console, errors, {}, &report), 1);
    EXPECT_EQ(report.exit_code, 1);
    EXPECT_EQ(report.end, ConvertEnd::READ_FAILED);
    EXPECT_EQ(report.result, TAMRAK_READ_FAILED);
    // The record that could not be read lies at or before the failing byte.
    EXPECT_LE(report.stop_record_offset, fail_at);
    EXPECT_EQ(report.stop_record_offset, starts[report.stop_record_index]);
    EXPECT_EQ(report.records_decoded, report.stop_record_index);
    // The stream's status says it, in the words tamrak prints.
    std::rewind(errors);
    char text[512] = {};
    // convert_stream itself prints nothing for a read error; the text is only in the report's
    // status.
    EXPECT_EQ(std::fread(text, 1, sizeof text - 1, errors), 0u);
    // The status fields are read only once the report says that they were filled in.
    ASSERT_TRUE(report.status_known);
    EXPECT_EQ(report.status.problem, TAMRAK_PROBLEM_READ_FAILED);
    EXPECT_EQ(std::string(report.status.text),
              "reading the input failed at record " + std::to_string(report.stop_record_index) +
                  " (byte " + std::to_string(report.stop_record_offset) + ")");
    std::fseek(output, 0, SEEK_END);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(output)));
    std::rewind(output);
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), output), bytes.size());
    const Wav wav = parse_wav(bytes);
    // Each record holds 700 samples for each of two channels, so the output must be exactly the
    // first `records_decoded` * 1400 samples of the undisturbed run, with no part of the record
    // that failed.
    EXPECT_EQ(wav.samples, std::vector<std::int16_t>(
                               whole.begin(), whole.begin() + report.records_decoded * 700 * 2));
    for (std::FILE* f : {input, output, console, errors}) std::fclose(f);
  }
}

}  // namespace
}  // namespace tamrak::testing
