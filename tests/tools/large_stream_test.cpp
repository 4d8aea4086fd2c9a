// A stream whose sound passes 4 GiB (over 24,000 s of stereo silence at
// 44.1 kHz, from a few megabytes of packets): test checks it to its end
// writing nothing, decode writes RF64 and FLAC of all of it, as libsndfile
// reads them. Built only with optimisation, where it takes seconds.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/streams.h"

namespace tamrak::testing {
namespace {

constexpr std::uint32_t SILENT_FRAMES = std::uint32_t{1} << 22;  // per record: 2^23 values
constexpr std::uint32_t RECORDS = 257;  // 257 x 16 MiB of samples: past 4 GiB
constexpr std::uint64_t FRAMES = std::uint64_t{SILENT_FRAMES} * RECORDS;

// One packet of stereo silence, its record repeated: every packet starts a
// fresh model, so each decodes alike.
std::vector<std::uint8_t> long_silence() {
  EncoderOptions options;
  options.packet_samples = SILENT_FRAMES;
  std::vector<std::uint8_t> one;
  EXPECT_EQ(encode_audio(one, options, 2, 44100, std::vector<std::int16_t>(2 * std::size_t{SILENT_FRAMES})), 0);
  EXPECT_EQ(record_offset(one, 1), one.size());  // a single record
  std::vector<std::uint8_t> mio(one.begin(), one.begin() + FIRST_RECORD_OFFSET);
  for (std::uint32_t i = 0; i < RECORDS; ++i) mio.insert(mio.end(), one.begin() + FIRST_RECORD_OFFSET, one.end());
  return mio;
}

// The file's format and frames as libsndfile reads them, its last frame
// read too (so the data is there to the end).
void expect_sound(const fs::path& path, int format) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, format | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(static_cast<std::uint64_t>(info.frames), FRAMES);
  short last[2] = {1, 1};
  EXPECT_EQ(sf_seek(file, info.frames - 1, SEEK_SET), info.frames - 1);
  EXPECT_EQ(sf_readf_short(file, last, 1), 1);
  EXPECT_EQ(last[0], 0);
  EXPECT_EQ(sf_readf_short(file, last, 1), 0);
  sf_close(file);
}

TEST(LargeStream, PastFourGibibytesEveryToolGoesToTheEnd) {
  ScratchDir dir;
  write_file(dir / "long.mio", long_silence());
  ASSERT_LT(fs::file_size(dir / "long.mio"), 16u << 20);
  ASSERT_GT(FRAMES * 4, std::uint64_t{0xFFFFFFFF});
  CommandResult r = run_program(miotool_program(), {"test", "--json", "long.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::vector<Json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["status"], "ok");
  EXPECT_EQ(lines[0]["decoded_samples"], FRAMES);
  EXPECT_FALSE(fs::exists(dir / "long.wav"));  // test writes nothing

  r = run_program(miotool_program(), {"decode", "long.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(fs::file_size(dir / "long.wav"), RF64_HEADER_SIZE + FRAMES * 4);
  const std::vector<std::uint8_t> head = [&] {
    std::vector<std::uint8_t> bytes(RF64_HEADER_SIZE);
    std::FILE* file = std::fopen((dir / "long.wav").c_str(), "rb");
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return bytes;
  }();
  EXPECT_EQ(std::memcmp(head.data(), "RF64", 4), 0);
  EXPECT_EQ(std::memcmp(head.data() + 12, "ds64", 4), 0);
  expect_sound(dir / "long.wav", SF_FORMAT_RF64);
  // -n takes the whole RF64 file for done (its ds64 sizes match the file).
  r = run_program(miotool_program(), {"decode", "-n", "long.mio", "--json"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json_lines(r.out).at(0)["status"], "skipped");
  // tamrak keeps its 44-byte header and stops where a WAV file ends.
  fs::remove(dir / "long.wav");

  r = run_program(miotool_program(), {"decode", "--flac", "long.mio"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  expect_sound(dir / "long.flac", SF_FORMAT_FLAC);
  // And the whole FLAC file is taken for done by -n.
  r = run_program(miotool_program(), {"decode", "-n", "--flac", "long.mio", "--json"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json_lines(r.out).at(0)["status"], "skipped");
}

}  // namespace
}  // namespace tamrak::testing
