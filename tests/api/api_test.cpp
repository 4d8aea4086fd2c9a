// The public API against the converter's output and the encoder's records:
// opening from a path, a FILE* and memory, the record walk, refused kinds,
// buffer sizes, the packet level and the result names.

#include "tamrak/tamrak.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

#include "tests/api/api_streams.h"

namespace tamrak::testing {
namespace {

enum class OpenFrom { PATH, FILE, MEMORY };

// Every packet of the stream, decoded one after another until the first
// result other than OK, which `end` receives.
std::vector<std::int16_t> decode_all(Stream& s, Result& end) {
  std::vector<std::int16_t> all;
  std::vector<std::int16_t> buffer;
  for (;;) {
    RecordEntry next;
    if (stream_peek(s, next) == Result::OK && next.sample_values <= (1u << 23)) {
      buffer.resize(next.sample_values);
    }
    std::size_t written = 0;
    end = stream_decode_next(s, buffer, written);
    if (end != Result::OK) return all;
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
  }
}

struct Opened {
  ScratchDir dir;
  std::vector<std::uint8_t> bytes;
  std::FILE* file = nullptr;
  StreamHandle stream;
  Result result = Result::INVALID_ARGUMENT;
  ~Opened() {
    stream.reset();
    if (file != nullptr) std::fclose(file);
  }
};

void open_as(Opened& o, const std::vector<std::uint8_t>& mio, OpenFrom from) {
  o.bytes = mio;
  write_file(o.dir / "in.mio", mio);
  const std::string path = (o.dir / "in.mio").string();
  switch (from) {
    case OpenFrom::PATH:
      o.result = open_stream_path(o.stream, path.c_str());
      break;
    case OpenFrom::FILE:
      o.file = std::fopen(path.c_str(), "rb");
      o.result = open_stream_file(o.stream, o.file);
      break;
    case OpenFrom::MEMORY:
      o.result = open_stream_memory(o.stream, o.bytes);
      break;
  }
}

TEST(StreamApi, EveryWayOfOpeningGivesTheConvertersSamples) {
  const auto whole = encoded_tone(20000, 4096, true);
  std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
  std::vector<std::uint8_t> demo = read_file(fs::path(TAMRAK_SOURCE_DIR) / "examples" / "demo.mio");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> mio;
    Result end;
  };
  const std::vector<Case> cases = {
      {"continued model", whole, Result::END_OF_STREAM},
      {"fresh models", encoded_tone(9000, 2000, false), Result::END_OF_STREAM},
      {"cut short", cut, Result::PACKET_FAILED},
      {"demo", demo, Result::END_OF_STREAM},
  };
  for (const Case& c : cases) {
    const std::vector<std::int16_t> expected = converter_samples(c.mio);
    ASSERT_GT(expected.size(), 1000u) << c.name;
    for (OpenFrom from : {OpenFrom::PATH, OpenFrom::FILE, OpenFrom::MEMORY}) {
      SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(static_cast<int>(from)));
      Opened o;
      open_as(o, c.mio, from);
      ASSERT_EQ(o.result, Result::OK);
      const StreamInfo& info = stream_info(*o.stream);
      EXPECT_EQ(info.decodable, Result::OK);
      EXPECT_EQ(info.input_size, c.mio.size());
      Result end = Result::OK;
      EXPECT_EQ(decode_all(*o.stream, end), expected);
      EXPECT_EQ(end, c.end);
    }
  }
}

TEST(StreamApi, RecordWalkMatchesWhatTheWriterWrote) {
  const SoundInfo info = stream_info(2, 8, TRANSFORM_LAPPED, CODER_HUFFMAN_ALT);
  const std::vector<std::uint32_t> counts = {700, 0, 1500, 256};
  const std::vector<bool> fresh = {true, true, false, true};
  MioFileWriter file;
  mio_file_begin(file, info);
  std::vector<RecordEntry> expected;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    PacketContent p = random_packet(info, counts[i], random_codes(info, counts[i], 20 + i), 30 + i);
    p.fresh_model = fresh[i];
    RecordEntry e;
    e.offset = file.bytes.size();
    ASSERT_EQ(mio_file_add_packet(file, p), 0);
    e.payload_length = static_cast<std::uint32_t>(file.bytes.size() - e.offset - 16);
    e.sample_count = counts[i];
    e.fresh_model = fresh[i];
    expected.push_back(e);
  }
  StreamHandle s;
  ASSERT_EQ(open_stream_memory(s, file.bytes), Result::OK);
  std::vector<RecordEntry> walked;
  RecordEntry e;
  for (std::uint64_t at = stream_first_record(*s); stream_record_at(*s, at, e) == Result::OK;
       at = e.next_offset) {
    walked.push_back(e);
  }
  ASSERT_EQ(walked.size(), expected.size());
  EXPECT_EQ(walked[0].offset, 188u);
  for (std::size_t i = 0; i < walked.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(walked[i].offset, expected[i].offset);
    EXPECT_EQ(walked[i].payload_offset, expected[i].offset + 16);
    EXPECT_EQ(walked[i].payload_length, expected[i].payload_length);
    EXPECT_EQ(walked[i].next_offset, expected[i].offset + 16 + expected[i].payload_length);
    EXPECT_EQ(walked[i].sample_count, expected[i].sample_count);
    EXPECT_EQ(walked[i].sample_values, 2u * expected[i].sample_count);
    EXPECT_EQ(walked[i].fresh_model, expected[i].fresh_model);
    EXPECT_EQ(walked[i].coder_code, CODER_HUFFMAN_ALT);
  }
  EXPECT_EQ(walked.back().next_offset, file.bytes.size());
  // Walking did not move the decoding position.
  EXPECT_EQ(stream_position(*s), 188u);
}

TEST(StreamApi, RefusedKindsAreResults) {
  struct Case {
    const char* name;
    SoundInfo info;
    Result decodable;
    Result decode;
  };
  const std::vector<Case> cases = {
      {"lossless", stream_info(1, 8, TRANSFORM_LOSSLESS, CODER_HUFFMAN_ALT),
       Result::REFUSED_LOSSLESS, Result::REFUSED_LOSSLESS},
      {"stereo 0x105", stream_info(2, 8, TRANSFORM_LAPPED_0X105), Result::REFUSED_STEREO_0X105,
       Result::REFUSED_STEREO_0X105},
      {"nemesis", stream_info(1, 8, TRANSFORM_LAPPED, CODER_NEMESIS), Result::REFUSED_NEMESIS,
       Result::REFUSED_NEMESIS},
      {"three channels", stream_info(3, 8), Result::NOT_LAPPED_STREAM, Result::NOT_LAPPED_STREAM},
      {"degree 13", stream_info(1, 13), Result::NOT_LAPPED_STREAM, Result::NOT_LAPPED_STREAM},
      {"mono 0x105", stream_info(1, 8, TRANSFORM_LAPPED_0X105), Result::OK, Result::OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> mio;
    const SoundInfo writable = c.info.channel_count <= 2 && c.info.position_degree <= 12
                                   ? c.info
                                   : stream_info(1, 8);
    const std::vector<PacketContent> packets = {
        random_packet(writable, 300, random_codes(writable, 300, 6), 7)};
    ASSERT_EQ(write_mio_file(mio, writable, packets), 0);
    sound_info_to_bytes(c.info, mio.data() + SOUND_INFO_OFFSET);
    StreamHandle s;
    ASSERT_EQ(open_stream_memory(s, mio), Result::OK);
    EXPECT_EQ(stream_info(*s).decodable, c.decodable);
    std::vector<std::int16_t> buffer(600, 0x5A5A);
    std::size_t written = 99;
    EXPECT_EQ(stream_decode_next(*s, buffer, written), c.decode);
    EXPECT_EQ(written, c.decode == Result::OK ? 300u * c.info.channel_count : 0u);
    if (c.decode != Result::OK) {
      EXPECT_EQ(buffer[0], 0x5A5A);
    }
    EXPECT_TRUE(is_refusal(c.decodable) == (static_cast<int>(c.decodable) < 0));
  }
}

TEST(StreamApi, ASmallBufferConsumesNothing) {
  const auto mio = encoded_tone(5000, 2000, true);
  const std::vector<std::int16_t> expected = converter_samples(mio);
  StreamHandle s;
  ASSERT_EQ(open_stream_memory(s, mio), Result::OK);
  RecordEntry first;
  ASSERT_EQ(stream_peek(*s, first), Result::OK);
  ASSERT_EQ(first.sample_values, 4000u);
  std::vector<std::int16_t> buffer(first.sample_values - 1);
  std::size_t written = 7;
  EXPECT_EQ(stream_decode_next(*s, buffer, written), Result::BUFFER_TOO_SMALL);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(stream_position(*s), 188u);
  buffer.resize(first.sample_values);
  ASSERT_EQ(stream_decode_next(*s, buffer, written), Result::OK);
  EXPECT_EQ(written, 4000u);
  EXPECT_EQ(stream_position(*s), first.next_offset);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin()));
}

TEST(StreamApi, OpeningFailuresAreResults) {
  StreamHandle s;
  errno = 0;
  EXPECT_EQ(open_stream_path(s, "/nonexistent/in.mio"), Result::OPEN_FAILED);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(open_stream_file(s, nullptr), Result::INVALID_ARGUMENT);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* pipe_file = fdopen(ends[0], "rb");
  EXPECT_EQ(open_stream_file(s, pipe_file), Result::NOT_SEEKABLE);
  EXPECT_EQ(s, nullptr);
  // By path: a folder cannot be opened as an input, and a pipe cannot be
  // positioned.
  ScratchDir dir;
  errno = 0;
  EXPECT_EQ(open_stream_path(s, dir.path().c_str()), Result::OPEN_FAILED);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(s, nullptr);
  const std::string pipe_path = "/proc/self/fd/" + std::to_string(ends[0]);
  EXPECT_EQ(open_stream_path(s, pipe_path.c_str()), Result::NOT_SEEKABLE);
  EXPECT_EQ(s, nullptr);
  std::fclose(pipe_file);
  close(ends[1]);
  // An empty input opens; its information block reads as zeros.
  ASSERT_EQ(open_stream_memory(s, {}), Result::OK);
  EXPECT_EQ(stream_info(*s).decodable, Result::NOT_LAPPED_STREAM);
  RecordEntry e;
  EXPECT_EQ(stream_record_at(*s, 188, e), Result::END_OF_STREAM);
}

// The packet level decodes each record's payload as the stream does.
TEST(PacketApi, PayloadsDecodeAsTheStreamDoes) {
  const auto mio = encoded_tone(12000, 3000, false);
  const std::vector<std::int16_t> expected = converter_samples(mio);
  StreamHandle s;
  ASSERT_EQ(open_stream_memory(s, mio), Result::OK);
  PacketContextHandle context;
  ASSERT_EQ(packet_context_create(context, stream_info(*s)), Result::OK);
  std::vector<std::int16_t> all;
  RecordEntry e;
  for (std::uint64_t at = stream_first_record(*s); stream_record_at(*s, at, e) == Result::OK;
       at = e.next_offset) {
    const std::span<const std::uint8_t> payload(mio.data() + e.payload_offset, e.payload_length);
    std::uint64_t values = 0;
    ASSERT_EQ(packet_sample_values(*context, payload, values), Result::OK);
    EXPECT_EQ(values, e.sample_values);
    std::vector<std::int16_t> buffer(values);
    std::size_t written = 0;
    ASSERT_EQ(packet_decode(*context, payload, buffer, written), Result::OK);
    EXPECT_EQ(written, values);
    all.insert(all.end(), buffer.begin(), buffer.end());
  }
  EXPECT_EQ(all, expected);

  // A payload without a whole packet header, a stream kind not decoded.
  std::uint64_t values = 1;
  std::size_t written = 1;
  std::vector<std::int16_t> buffer(16);
  const std::uint8_t short_payload[5] = {};
  EXPECT_EQ(packet_sample_values(*context, short_payload, values), Result::PACKET_FAILED);
  EXPECT_EQ(packet_decode(*context, short_payload, buffer, written), Result::PACKET_FAILED);
  EXPECT_EQ(written, 0u);
  StreamInfo three = stream_info(*s);
  three.channel_count = 3;
  PacketContextHandle refused;
  EXPECT_EQ(packet_context_create(refused, three), Result::NOT_LAPPED_STREAM);
  EXPECT_EQ(refused, nullptr);
}

TEST(ResultNames, EveryCodeHasItsOwnText) {
  const Result all[] = {Result::OK, Result::PACKET_FAILED, Result::END_OF_STREAM,
                        Result::PACKET_TOO_LARGE, Result::OUT_OF_MEMORY, Result::BUFFER_TOO_SMALL,
                        Result::NOT_LAPPED_STREAM, Result::OPEN_FAILED, Result::NOT_SEEKABLE,
                        Result::INVALID_ARGUMENT, Result::REFUSED_LOSSLESS,
                        Result::REFUSED_STEREO_0X105, Result::REFUSED_NEMESIS};
  std::set<std::string> texts;
  for (Result r : all) texts.insert(result_text(r));
  EXPECT_EQ(texts.size(), std::size(all));
  EXPECT_STREQ(result_text(Result::PACKET_FAILED), "the packet could not be decoded");
  EXPECT_STREQ(result_text(static_cast<Result>(42)), "unknown result");
}

}  // namespace
}  // namespace tamrak::testing
