// The public C API against the converter's output and the encoder's records:
// opening from a path, a FILE*, memory (borrowed and copied) and callbacks,
// the record walk, refused kinds, the end of decoding, the packet level and
// the result names.

#include "tamrak/tamrak.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "tests/api/api_streams.h"

namespace tamrak::testing {
namespace {

// Builds streams in memory, opens them through the C API and compares what comes back with the
// converter's samples or with values noted while writing. open_as fills an Opened by the way
// OpenFrom names, and that object keeps alive whatever the stream borrows: the bytes, the FILE* or
// the callback state. The callbacks share one MemoryInput, whose position they move. Tests then
// decode packets until a result other than OK, or walk records by following next_offset from the
// first one.
enum class OpenFrom { PATH, FILE, MEMORY, MEMORY_COPY, CALLBACKS };

// Callbacks over bytes in memory.
struct MemoryInput {
  // Borrowed, and must be set before any callback that needs the size or the bytes runs, since
  // they dereference it unchecked.
  const std::vector<std::uint8_t>* bytes = nullptr;
  // May lie past the end after a seek; reads from there give 0 bytes.
  std::int64_t position = 0;
};

// Gives what is left, at most `count`: with 100 bytes and position 90, a request for 16 gives 10.
// At position 120 the -20 left is raised to 0, so the end of the input reads as 0 bytes and not as
// an error.
std::int64_t memory_read(void* user, void* buffer, std::size_t count) {
  auto& in = *static_cast<MemoryInput*>(user);
  const auto size = static_cast<std::int64_t>(in.bytes->size());
  const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(static_cast<std::int64_t>(count), size - in.position));
  // Skipped for 0 bytes, because with a position past the end even forming the source pointer
  // would be invalid.
  if (n > 0) std::memcpy(buffer, in.bytes->data() + in.position, static_cast<std::size_t>(n));
  in.position += n;
  return n;
}

// Any whence other than SET and CUR counts from the end. A target before the start is refused and
// leaves the position as it was: from 30, CUR with -40 gives -10, so -1 is returned and 30 stays.
// A target past the end is accepted.
int memory_seek(void* user, std::int64_t offset, int whence) {
  auto& in = *static_cast<MemoryInput*>(user);
  const std::int64_t base = whence == TAMRAK_SEEK_SET   ? 0
                            : whence == TAMRAK_SEEK_CUR ? in.position
                                                        : static_cast<std::int64_t>(in.bytes->size());
  if (base + offset < 0) return -1;
  in.position = base + offset;
  return 0;
}

std::int64_t memory_tell(void* user) { return static_cast<MemoryInput*>(user)->position; }

// The last entry is null, so the input's size has to be found by seek and tell;
// OpeningFailuresAreResults clears tell as well and expects a refusal.
const TamrakCallbacks MEMORY_CALLBACKS = {sizeof(TamrakCallbacks), memory_read, memory_seek, memory_tell, nullptr};

// Fill it in place and don't copy or move it: after a callback opening, `input` points to `bytes`
// of this same object, and a copy would also hold the same stream and file to close.
struct Opened {
  ScratchDir dir;
  // Lent to the stream by MEMORY and read through `input` by CALLBACKS, so it must not change
  // while the stream is open.
  std::vector<std::uint8_t> bytes;
  std::FILE* file = nullptr;
  MemoryInput input;
  TamrakStream* stream = nullptr;
  // Starts as a failure, so an opening that was not tried cannot pass for TAMRAK_OK.
  int result = TAMRAK_INVALID_ARGUMENT;
  ~Opened() {
    // The stream goes first, while the file it reads is still open; the members are destroyed
    // after this body, so the borrowed bytes and callback state outlive it too. A failed opening
    // leaves null here, which tamrak_close takes.
    tamrak_close(stream);
    if (file != nullptr) std::fclose(file);
  }
};

// The bytes are stored in `o` before the stream opens, because two of the ways borrow them. The
// file is written for every way, though just PATH and FILE read it.
void open_as(Opened& o, const std::vector<std::uint8_t>& mio, OpenFrom from) {
  o.bytes = mio;
  write_file(o.dir / "in.mio", mio);
  const std::string path = (o.dir / "in.mio").string();
  switch (from) {
    case OpenFrom::PATH:
      o.result = tamrak_open_path(&o.stream, path.c_str());
      break;
    case OpenFrom::FILE:
      o.file = std::fopen(path.c_str(), "rb");
      // If fopen failed, the null file gives TAMRAK_INVALID_ARGUMENT, which the caller sees in
      // `result`.
      o.result = tamrak_open_file(&o.stream, o.file);
      break;
    case OpenFrom::MEMORY:
      o.result = tamrak_open_memory(&o.stream, o.bytes.data(), o.bytes.size());
      break;
    case OpenFrom::MEMORY_COPY: {
      // Overwritten below and freed at the end of this case, so a stream that had kept the pointer
      // would not give the expected samples.
      std::vector<std::uint8_t> transient = mio;
      o.result = tamrak_open_memory_copy(&o.stream, transient.data(), transient.size());
      // The stream holds its own copy.
      std::fill(transient.begin(), transient.end(), std::uint8_t{0xA5});
      break;
    }
    case OpenFrom::CALLBACKS:
      // Set before opening, which may already read through the callbacks.
      o.input.bytes = &o.bytes;
      o.result = tamrak_open_callbacks(&o.stream, &MEMORY_CALLBACKS, &o.input);
      break;
  }
}

TEST(StreamApi, EveryWayOfOpeningGivesTheConvertersSamples) {
  const auto whole = encoded_tone(20000, 4096, true);
  // Two thirds of the bytes, expected to end inside a record: decoding then stops with
  // TAMRAK_PACKET_FAILED after giving the whole packets before it.
  std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3));
  std::vector<std::uint8_t> demo = read_file(fs::path(TAMRAK_SOURCE_DIR) / "examples" / "demo.mio");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> mio;
    int end;
  };
  const std::vector<Case> cases = {
      {"continued model", whole, TAMRAK_END_OF_STREAM},
      {"fresh models", encoded_tone(9000, 2000, false), TAMRAK_END_OF_STREAM},
      {"cut short", cut, TAMRAK_PACKET_FAILED},
      {"demo", demo, TAMRAK_END_OF_STREAM},
  };
  for (const Case& c : cases) {
    const std::vector<std::int16_t> expected = converter_samples(c.mio);
    // Keeps two empty results from passing as equal.
    ASSERT_GT(expected.size(), 1000u) << c.name;
    for (OpenFrom from : {OpenFrom::PATH, OpenFrom::FILE, OpenFrom::MEMORY, OpenFrom::MEMORY_COPY,
                          OpenFrom::CALLBACKS}) {
      SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(static_cast<int>(from)));
      Opened o;
      open_as(o, c.mio, from);
      ASSERT_EQ(o.result, TAMRAK_OK);
      TamrakInfo info;
      ASSERT_EQ(tamrak_info(o.stream, &info), TAMRAK_OK);
      // `decodable` is a result code, not a flag: TAMRAK_OK means the stream can be decoded.
      EXPECT_EQ(info.decodable, TAMRAK_OK);
      EXPECT_EQ(info.input_size, c.mio.size());
      int end = TAMRAK_OK;
      EXPECT_EQ(decode_packets(o.stream, end), expected);
      EXPECT_EQ(end, c.end);
      TamrakEnd e;
      ASSERT_EQ(tamrak_end(o.stream, &e), TAMRAK_OK);
      EXPECT_EQ(e.known, 1);
      EXPECT_EQ(e.result, c.end);
      // `expected` holds interleaved values, so half its size is the frame count; this relies on
      // every case, the demo included, being stereo.
      EXPECT_EQ(e.frames, expected.size() / 2);
      EXPECT_EQ(tamrak_tell(o.stream), expected.size() / 2);
    }
  }
}

TEST(StreamApi, RecordWalkMatchesWhatTheWriterWrote) {
  const SoundInfo info = stream_info(2, 8, TRANSFORM_LAPPED, CODER_HUFFMAN_ALT);
  // The packet of 0 frames must still show up as a record of its own in the walk.
  const std::vector<std::uint32_t> counts = {700, 0, 1500, 256};
  const std::vector<bool> fresh = {true, true, false, true};
  MioFileWriter file;
  mio_file_begin(file, info);
  std::vector<TamrakRecord> expected;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    PacketContent p = random_packet(info, counts[i], random_codes(info, counts[i], 20 + i), 30 + i);
    p.fresh_model = fresh[i];
    TamrakRecord e{};
    // Taken before the packet is added, since its record starts at the current end of the file.
    e.offset = file.bytes.size();
    ASSERT_EQ(mio_file_add_packet(file, p), 0);
    // What the file grew by, less the 16 bytes of record header: growth from 188 to 504 would be a
    // payload of 300.
    e.payload_length = static_cast<std::uint32_t>(file.bytes.size() - e.offset - 16);
    e.frames = counts[i];
    e.fresh_model = fresh[i] ? 1 : 0;
    expected.push_back(e);
  }
  Stream s = open_memory(file.bytes);
  ASSERT_NE(s, nullptr);
  std::vector<TamrakRecord> walked;
  TamrakRecord e;
  // Each record gives the offset of the next; the walk stops at the first result other than OK,
  // and the checks below show that this is the end of the file.
  for (std::uint64_t at = tamrak_first_record(s.get()); tamrak_record_at(s.get(), at, &e) == TAMRAK_OK;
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
    EXPECT_EQ(walked[i].frames, expected[i].frames);
    EXPECT_EQ(walked[i].fresh_model, expected[i].fresh_model);
  }
  EXPECT_EQ(walked.back().next_offset, file.bytes.size());
  std::uint64_t claimed = 0;
  ASSERT_EQ(tamrak_frames_claimed(s.get(), &claimed), TAMRAK_OK);
  // 2456 frames; the empty packet adds none.
  EXPECT_EQ(claimed, 700u + 1500u + 256u);
  // Walking did not move the position, and decoding still starts at 188.
  EXPECT_EQ(tamrak_tell(s.get()), 0u);
  TamrakPacket packet;
  ASSERT_EQ(tamrak_decode_packet(s.get(), &packet), TAMRAK_OK);
  EXPECT_EQ(packet.record.offset, 188u);
  EXPECT_EQ(packet.frames, 700u);
  EXPECT_EQ(packet.record_index, 0u);
}

TEST(StreamApi, RefusedKindsAreResults) {
  struct Case {
    const char* name;
    SoundInfo info;
    int decodable;
    int decode;
    std::int32_t event;
  };
  const std::vector<Case> cases = {
      {"lossless", stream_info(1, 8, TRANSFORM_LOSSLESS, CODER_HUFFMAN_ALT), TAMRAK_REFUSED_LOSSLESS,
       TAMRAK_REFUSED_LOSSLESS, TAMRAK_EVENT_NONE},
      {"stereo 0x105", stream_info(2, 8, TRANSFORM_LAPPED_0X105), TAMRAK_REFUSED_STEREO_0X105,
       TAMRAK_REFUSED_STEREO_0X105, TAMRAK_EVENT_NONE},
      {"nemesis", stream_info(1, 8, TRANSFORM_LAPPED, CODER_NEMESIS), TAMRAK_REFUSED_NEMESIS,
       TAMRAK_REFUSED_NEMESIS, TAMRAK_EVENT_REFUSED_NEMESIS},
      {"three channels", stream_info(3, 8), TAMRAK_NOT_LAPPED_STREAM, TAMRAK_NOT_LAPPED_STREAM,
       TAMRAK_EVENT_NONE},
      {"degree 13", stream_info(1, 13), TAMRAK_NOT_LAPPED_STREAM, TAMRAK_NOT_LAPPED_STREAM,
       TAMRAK_EVENT_NONE},
      {"mono 0x105", stream_info(1, 8, TRANSFORM_LAPPED_0X105), TAMRAK_OK, TAMRAK_OK,
       TAMRAK_EVENT_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> mio;
    // A block with three channels or degree 13 is not used to make packets: those cases get
    // packets of a mono stream of degree 8, and their own block is put over it afterwards.
    const SoundInfo writable = c.info.channel_count <= 2 && c.info.position_degree <= 12
                                   ? c.info
                                   : stream_info(1, 8);
    const std::vector<PacketContent> packets = {
        random_packet(writable, 300, random_codes(writable, 300, 6), 7)};
    ASSERT_EQ(write_mio_file(mio, writable, packets), 0);
    // Just the information block changes here, so for the replaced kinds the refusal comes from
    // the block and not from the packets. Opening must still succeed.
    sound_info_to_bytes(c.info, mio.data() + SOUND_INFO_OFFSET);
    Stream s = open_memory(mio);
    ASSERT_NE(s, nullptr);
    TamrakInfo info;
    tamrak_info(s.get(), &info);
    EXPECT_EQ(info.decodable, c.decodable);
    TamrakPacket packet;
    EXPECT_EQ(tamrak_decode_packet(s.get(), &packet), c.decode);
    EXPECT_EQ(packet.frames, c.decode == TAMRAK_OK ? 300u : 0u);
    EXPECT_EQ(packet.event, c.event);
    if (c.decode != TAMRAK_OK) {
      // Refused again on every later call, and through the frame reads.
      EXPECT_EQ(tamrak_decode_packet(s.get(), &packet), c.decode);
      // Both start at values the call should not leave or produce by chance: `got` must become 0
      // and the sample must stay untouched.
      std::int16_t sample = 0x5A5A;
      std::uint64_t got = 9;
      EXPECT_EQ(tamrak_read_s16(s.get(), &sample, 1, &got), c.decode);
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(sample, 0x5A5A);
    }
  }
}

TEST(StreamApi, WhereDecodingStopsIsTheRecordThatFailed) {
  // Three packets of 2000 frames; the second's payload is damaged.
  const auto mio = encoded_tone(6000, 2000, false);
  Stream walker = open_memory(mio);
  std::vector<TamrakRecord> records;
  TamrakRecord r;
  for (std::uint64_t at = 188; tamrak_record_at(walker.get(), at, &r) == TAMRAK_OK; at = r.next_offset) {
    records.push_back(r);
  }
  ASSERT_EQ(records.size(), 3u);
  std::vector<std::uint8_t> damaged = mio;
  // The first marker bit of the second packet set.
  damaged[records[1].payload_offset + 8] |= 0x80;
  Stream s = open_memory(damaged);
  TamrakPacket packet;
  ASSERT_EQ(tamrak_decode_packet(s.get(), &packet), TAMRAK_OK);
  EXPECT_EQ(tamrak_decode_packet(s.get(), &packet), TAMRAK_PACKET_FAILED);
  EXPECT_EQ(packet.record_index, 1u);
  EXPECT_EQ(packet.record.offset, records[1].offset);
  // The record still tells the 2000 frames it claims, while packet.frames tells how many were
  // decoded.
  EXPECT_EQ(packet.record.frames, 2000u);
  EXPECT_EQ(packet.frames, 0u);
  TamrakEnd end;
  ASSERT_EQ(tamrak_end(s.get(), &end), TAMRAK_OK);
  EXPECT_EQ(end.known, 1);
  EXPECT_EQ(end.result, TAMRAK_PACKET_FAILED);
  EXPECT_EQ(end.frames, 2000u);
  EXPECT_EQ(end.record_index, 1u);
  EXPECT_EQ(end.record_offset, records[1].offset);
  // At the end: only the offset where a next record would start.
  Stream intact = open_memory(mio);
  int result = TAMRAK_OK;
  decode_packets(intact.get(), result);
  ASSERT_EQ(result, TAMRAK_END_OF_STREAM);
  ASSERT_EQ(tamrak_decode_packet(intact.get(), &packet), TAMRAK_END_OF_STREAM);
  EXPECT_EQ(packet.record.offset, mio.size());
  // One past the last record, as the three are counted from 0.
  EXPECT_EQ(packet.record_index, 3u);
  EXPECT_EQ(packet.record.frames, 0u);
}

TEST(StreamApi, OpeningFailuresAreResults) {
  // Any pointer that is not null will do, as it is not dereferenced: the check for null below then
  // shows that a failed opening resets it.
  TamrakStream* s = reinterpret_cast<TamrakStream*>(&errno);
  errno = 0;
  EXPECT_EQ(tamrak_open_path(&s, "/nonexistent/in.mio"), TAMRAK_OPEN_FAILED);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(tamrak_open_file(&s, nullptr), TAMRAK_INVALID_ARGUMENT);
  EXPECT_EQ(tamrak_open_path(&s, nullptr), TAMRAK_INVALID_ARGUMENT);
  EXPECT_EQ(tamrak_open_path(nullptr, "in.mio"), TAMRAK_INVALID_ARGUMENT);
  EXPECT_EQ(tamrak_open_callbacks(&s, nullptr, nullptr), TAMRAK_INVALID_ARGUMENT);
  TamrakCallbacks no_tell = MEMORY_CALLBACKS;
  no_tell.tell = nullptr;
  EXPECT_EQ(tamrak_open_callbacks(&s, &no_tell, nullptr), TAMRAK_INVALID_ARGUMENT);
  EXPECT_EQ(s, nullptr);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The FILE takes over ends[0], so fclose closes that end and close is called for ends[1] alone.
  std::FILE* pipe_file = fdopen(ends[0], "rb");
  EXPECT_EQ(tamrak_open_file(&s, pipe_file), TAMRAK_NOT_SEEKABLE);
  EXPECT_EQ(s, nullptr);
  // By path: a folder cannot be opened as an input, and a pipe cannot be
  // positioned.
  ScratchDir dir;
  // Cleared again, so that EISDIR can come from this opening alone.
  errno = 0;
  EXPECT_EQ(tamrak_open_path(&s, dir.path().c_str()), TAMRAK_OPEN_FAILED);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(s, nullptr);
  // Names the same pipe by a path, through Linux's /proc. Both ends must still be open here: the
  // read end for the path to exist, the write end so that opening for reading does not wait for a
  // writer.
  const std::string pipe_path = "/proc/self/fd/" + std::to_string(ends[0]);
  EXPECT_EQ(tamrak_open_path(&s, pipe_path.c_str()), TAMRAK_NOT_SEEKABLE);
  EXPECT_EQ(s, nullptr);
  std::fclose(pipe_file);
  close(ends[1]);
  // An empty input opens; its information block reads as zeros.
  ASSERT_EQ(tamrak_open_memory(&s, nullptr, 0), TAMRAK_OK);
  TamrakInfo info;
  tamrak_info(s, &info);
  EXPECT_EQ(info.decodable, TAMRAK_NOT_LAPPED_STREAM);
  TamrakRecord e;
  EXPECT_EQ(tamrak_record_at(s, 188, &e), TAMRAK_END_OF_STREAM);
  // No packet decoded yet, so none clipped; null pointers are refused.
  std::uint64_t clipped = 1;
  EXPECT_EQ(tamrak_clipped_samples(s, &clipped), TAMRAK_OK);
  EXPECT_EQ(clipped, 0u);
  EXPECT_EQ(tamrak_clipped_samples(s, nullptr), TAMRAK_INVALID_ARGUMENT);
  clipped = 1;
  EXPECT_EQ(tamrak_clipped_samples(nullptr, &clipped), TAMRAK_INVALID_ARGUMENT);
  EXPECT_EQ(clipped, 0u);
  tamrak_close(s);
  tamrak_close(nullptr);
}

TEST(StreamApi, SettingsComeBeforeDecoding) {
  const auto mio = encoded_tone(5000, 2000, false);
  const std::vector<std::int16_t> expected = converter_samples(mio);
  Stream s = open_memory(mio);
  // Refused values must leave the stream usable: valid settings are accepted right after them, and
  // decoding gives the expected samples.
  EXPECT_EQ(tamrak_set_threads(s.get(), 257), TAMRAK_INVALID_ARGUMENT);
  EXPECT_EQ(tamrak_set_kernels(s.get(), 2), TAMRAK_INVALID_ARGUMENT);
  EXPECT_EQ(tamrak_set_kernels(s.get(), TAMRAK_KERNELS_PLAIN), TAMRAK_OK);
  EXPECT_EQ(tamrak_set_threads(s.get(), 1), TAMRAK_OK);
  int end = TAMRAK_OK;
  EXPECT_EQ(decode_packets(s.get(), end), expected);
  // Both values would be accepted before the first decode; they are refused now because decoding
  // has begun.
  EXPECT_EQ(tamrak_set_kernels(s.get(), TAMRAK_KERNELS_BEST), TAMRAK_INVALID_ARGUMENT);
  EXPECT_EQ(tamrak_set_threads(s.get(), 2), TAMRAK_INVALID_ARGUMENT);
}

// The packet level decodes each record's payload as the stream does.
TEST(PacketApi, PayloadsDecodeAsTheStreamDoes) {
  const auto mio = encoded_tone(12000, 3000, false);
  const std::vector<std::int16_t> expected = converter_samples(mio);
  // Used for the information and the record offsets; the samples below come from the context
  // alone.
  Stream s = open_memory(mio);
  TamrakInfo info;
  tamrak_info(s.get(), &info);
  TamrakPacketContext* context = nullptr;
  ASSERT_EQ(tamrak_packet_context_create(&context, &info), TAMRAK_OK);
  std::vector<std::int16_t> all;
  TamrakRecord e;
  for (std::uint64_t at = tamrak_first_record(s.get()); tamrak_record_at(s.get(), at, &e) == TAMRAK_OK;
       at = e.next_offset) {
    // Record offsets count from the start of the file, so they index `mio` directly.
    const std::uint8_t* payload = mio.data() + e.payload_offset;
    std::uint64_t values = 0;
    ASSERT_EQ(tamrak_packet_sample_values(context, payload, e.payload_length, &values), TAMRAK_OK);
    EXPECT_EQ(values, 2u * e.frames);
    std::vector<std::int16_t> buffer(values);
    std::size_t written = 0;
    std::int32_t event = -1;
    // One value too few: 5999 for a packet of 3000 stereo frames. The same payload must then
    // decode in full on the same context, so the refusal may not disturb it.
    EXPECT_EQ(tamrak_packet_decode(context, payload, e.payload_length, buffer.data(), values - 1,
                                   &written, &event),
              TAMRAK_BUFFER_TOO_SMALL);
    ASSERT_EQ(tamrak_packet_decode(context, payload, e.payload_length, buffer.data(), values,
                                   &written, &event),
              TAMRAK_OK);
    EXPECT_EQ(written, values);
    EXPECT_EQ(event, TAMRAK_EVENT_NONE);
    all.insert(all.end(), buffer.begin(), buffer.end());
  }
  EXPECT_EQ(all, expected);

  // A payload without a whole packet header, a stream kind not decoded.
  std::uint64_t values = 1;
  std::size_t written = 1;
  std::vector<std::int16_t> buffer(16);
  // Five bytes are fewer than a packet header, so neither the size query nor the decode can go on;
  // the decode must also reset `written` to 0.
  const std::uint8_t short_payload[5] = {};
  EXPECT_EQ(tamrak_packet_sample_values(context, short_payload, 5, &values), TAMRAK_PACKET_FAILED);
  EXPECT_EQ(tamrak_packet_decode(context, short_payload, 5, buffer.data(), buffer.size(), &written,
                                 nullptr),
            TAMRAK_PACKET_FAILED);
  EXPECT_EQ(written, 0u);
  tamrak_packet_context_free(context);
  // Differs from the accepted information in the channel count alone, so that is what gets it
  // refused.
  TamrakInfo three = info;
  three.channel_count = 3;
  TamrakPacketContext* refused = nullptr;
  EXPECT_EQ(tamrak_packet_context_create(&refused, &three), TAMRAK_NOT_LAPPED_STREAM);
  EXPECT_EQ(refused, nullptr);
}

TEST(ResultNames, EveryCodeHasItsOwnText) {
  const int all[] = {TAMRAK_OK, TAMRAK_PACKET_FAILED, TAMRAK_END_OF_STREAM,
                     TAMRAK_PACKET_TOO_LARGE, TAMRAK_OUT_OF_MEMORY, TAMRAK_BUFFER_TOO_SMALL,
                     TAMRAK_NOT_LAPPED_STREAM, TAMRAK_OPEN_FAILED, TAMRAK_NOT_SEEKABLE,
                     TAMRAK_INVALID_ARGUMENT, TAMRAK_READ_FAILED, TAMRAK_REFUSED_LOSSLESS,
                     TAMRAK_REFUSED_STEREO_0X105, TAMRAK_REFUSED_NEMESIS};
  // A set drops duplicates, so its size matches the list just when no two codes share a text. A
  // new result code has to be added to the list to be checked.
  std::set<std::string> texts;
  for (int r : all) texts.insert(tamrak_strerror(r));
  EXPECT_EQ(texts.size(), std::size(all));
  EXPECT_STREQ(tamrak_strerror(TAMRAK_PACKET_FAILED), "the packet could not be decoded");
  EXPECT_STREQ(tamrak_strerror(42), "unknown result");
  EXPECT_STREQ(tamrak_version_string(), TAMRAK_VERSION_STRING);
}

}  // namespace
}  // namespace tamrak::testing
