// Frame reads and seeks through the public C API: on every conformance
// vector and on long encoded streams, reads of any frame count give the
// converter's data chunk, float samples give the int16 ones through the PCM
// rule, seeks give the frames a straight read gives there; inputs that read
// short, fail or cannot seek give a clear result.

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "tamrak/tamrak.h"
#include "tests/api/api_streams.h"
#include "tests/support/peak_memory.h"

namespace tamrak::testing {
namespace {

// One conformance case: `name` is the .mio file name, used both as the sort key and as the label
// in failure messages, and `expected` is the reference that the reads and seeks below are compared
// with.
struct Vector {
  std::string name;
  std::vector<std::uint8_t> mio;
  std::vector<std::int16_t> expected;  // the data chunk of its .wav
};

// Pairs each .mio in the folder with the .wav of the same stem; files with other extensions are
// skipped, so the folder may hold more than vectors.
std::vector<Vector> conformance_vectors() {
  std::vector<Vector> vectors;
  const fs::path folder = fs::path(TAMRAK_SOURCE_DIR) / "tests" / "vectors";
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".mio") continue;
    fs::path wav_path = entry.path();
    wav_path.replace_extension(".wav");
    Vector v;
    v.name = entry.path().filename().string();
    v.mio = read_file(entry.path());
    const std::vector<std::uint8_t> wav = read_file(wav_path);
    // Samples start after a 44-byte WAV header. The bound `i + 1 < wav.size()` drops an odd last
    // byte and leaves `expected` empty for a WAV that holds only its header.
    for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
      v.expected.push_back(static_cast<std::int16_t>(read_le16(wav.data() + i)));
    }
    vectors.push_back(std::move(v));
  }
  // Directory order is unspecified. Sorting keeps failure output stable and ties each vector to
  // the same seed in the seek test, which counts seeds up in this order.
  std::sort(vectors.begin(), vectors.end(),
            [](const Vector& a, const Vector& b) { return a.name < b.name; });
  return vectors;
}

// The format's PCM rule: half away from zero, clamped, not-a-number -32768.
std::int16_t pcm_rule(float sample) {
  // Scaling in double is exact for a float sample, so the rounding below sees the true half-way
  // cases.
  const double v = static_cast<double>(sample) * 32768.0;
  // This has to come before the clamp and the cast, since converting a not-a-number to an integer
  // is undefined.
  if (std::isnan(v)) return -32768;
  // A scaled value of 0.5 gives floor(1.0) = 1 and -0.5 gives ceil(-1.0) = -1, so both signs round
  // away from zero.
  const double r = v >= 0.0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
  // A sample of 1.0 scales to 32768, one more than int16 holds, and is clamped to 32767; -1.0 fits
  // exactly.
  return static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
}

// Decodes each vector packet by packet for its end code, then reads it again on fresh streams in
// several chunk sizes and once as float. Samples and end code must not depend on how the reads are
// cut.
TEST(FrameReads, EveryCountGivesTheDataChunkOnEveryVector) {
  const std::vector<Vector> vectors = conformance_vectors();
  // Without this floor an empty or wrong folder would pass with nothing checked.
  ASSERT_GE(vectors.size(), 29u);
  std::size_t with_sound = 0;
  for (const Vector& v : vectors) {
    Stream probe = open_memory(v.mio);
    ASSERT_NE(probe, nullptr) << v.name;
    // The count is used as a divisor below, so a stream that reports 0 channels is treated as
    // having 1.
    const std::uint32_t channels = std::max(1u, channels_of(probe.get()));
    with_sound += v.expected.empty() ? 0 : 1;
    int straight_end = TAMRAK_OK;
    decode_packets(probe.get(), straight_end);
    // One frame and 7 frames leave reads ending at odd places inside packets, 4096 is a usual
    // buffer size, and the last value asks for one frame more than the vector holds, so its first
    // read already comes up short.
    for (std::uint64_t chunk : {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{4096},
                                std::uint64_t{v.expected.size() / channels + 1}}) {
      SCOPED_TRACE(v.name + " in reads of " + std::to_string(chunk));
      Stream s = open_memory(v.mio);
      int end = TAMRAK_OK;
      EXPECT_EQ(read_frames<std::int16_t>(s.get(), chunk, end), v.expected);
      EXPECT_EQ(end, straight_end);
      // A further read after the end must repeat the same end code. `got` starts at 1 so that the
      // check for 0 proves the call wrote it.
      std::int16_t sample = 0x5A5A;
      std::uint64_t got = 1;
      EXPECT_EQ(tamrak_read_s16(s.get(), &sample, 1, &got), straight_end);
      EXPECT_EQ(got, 0u);
    }
    // Float: the rule applied to each sample gives the int16 sample.
    Stream s = open_memory(v.mio);
    int end = TAMRAK_OK;
    const std::vector<float> floats = read_frames<float>(s.get(), 4096, end);
    // Fatal on purpose: the loop below indexes `expected` by the position in `floats`.
    ASSERT_EQ(floats.size(), v.expected.size()) << v.name;
    std::size_t wrong = 0;
    // Mismatches are counted instead of checked one by one, so a broken vector gives one message
    // and not one per sample.
    for (std::size_t i = 0; i < floats.size(); ++i) wrong += pcm_rule(floats[i]) != v.expected[i];
    EXPECT_EQ(wrong, 0u) << v.name;
  }
  // Vectors with no samples match trivially; this makes sure enough of them carry sound for the
  // comparisons to mean something.
  EXPECT_GE(with_sound, 15u);
}

// Frames [from, from + count) of `straight` (interleaved, `channels` wide).
std::vector<std::int16_t> slice(const std::vector<std::int16_t>& straight, std::uint32_t channels,
                                std::uint64_t from, std::uint64_t count) {
  const std::uint64_t total = straight.size() / channels;
  // `from` is clamped first so that `total - from` cannot wrap below zero. With 10 stereo frames,
  // from 8 and count 5 become 8 and 2, which is elements 16 to 20 of `straight`.
  from = std::min(from, total);
  count = std::min(count, total - from);
  return {straight.begin() + static_cast<std::ptrdiff_t>(from * channels),
          straight.begin() + static_cast<std::ptrdiff_t>((from + count) * channels)};
}

// Seeks to 0, the last frame, the end, past the end and random frames, each
// followed by a read compared with the straight read's frames there; once
// without and once after a full read (when the end is known).
void check_seeks(const std::string& name, const std::vector<std::uint8_t>& mio,
                 const std::vector<std::int16_t>& straight, int straight_end, std::uint32_t seed) {
  Stream probe = open_memory(mio);
  const std::uint32_t channels = std::max(1u, channels_of(probe.get()));
  const std::uint64_t total = straight.size() / channels;
  std::uint64_t claimed = 0;
  ASSERT_EQ(tamrak_frames_claimed(probe.get(), &claimed), TAMRAK_OK);
  // A stream that ends in damage may claim more frames than it can give, so the claim is compared
  // with the decoded total only when the straight read reached a normal end.
  const bool intact = straight_end == TAMRAK_END_OF_STREAM;
  if (intact) {
    EXPECT_EQ(claimed, total) << name;
  }
  std::mt19937 rng(seed);
  // With no frames the three fixed targets are all 0, and the loop after them adds none, which
  // also avoids a modulo by zero.
  std::vector<std::uint64_t> targets = {0, total > 0 ? total - 1 : 0, total};
  for (int i = 0; i < 12 && total > 0; ++i) targets.push_back(rng() % total);
  // Each pass opens a new stream: pass 0 seeks with nothing decoded yet, pass 1 after decoding to
  // the end.
  for (int known = 0; known < 2; ++known) {
    Stream s = open_memory(mio);
    if (known == 1) {
      int end = TAMRAK_OK;
      decode_packets(s.get(), end);
    }
    // An intact stream knows its end from the records alone; a stream that
    // stops early knows it once a read got there.
    if (intact || known == 1) targets.push_back(total + 1 + rng() % 5000);
    for (std::uint64_t target : targets) {
      SCOPED_TRACE(name + ": seek to " + std::to_string(target) + (known ? " after a full read" : ""));
      const int sought = tamrak_seek(s.get(), target);
      // A seek past the end reports what a straight read ends with and leaves the position at the
      // total; there is nothing to read there.
      if (target > total) {
        EXPECT_EQ(sought, straight_end);
        EXPECT_EQ(tamrak_tell(s.get()), total);
        continue;
      }
      // A target equal to the total is still a good seek; only the read after it reports the end.
      ASSERT_EQ(sought, TAMRAK_OK);
      EXPECT_EQ(tamrak_tell(s.get()), target);
      const std::uint64_t count = 1 + rng() % 9000;
      std::vector<std::int16_t> got(count * channels);
      std::uint64_t frames = 0;
      const int read = tamrak_read_s16(s.get(), got.data(), count, &frames);
      // Cut to the frames reported, so a short read near the end compares equal to the slice,
      // which is shortened in the same way.
      got.resize(frames * channels);
      EXPECT_EQ(got, slice(straight, channels, target, count));
      // A read that ends exactly at the total is still OK. With 100 frames, reading 10 from 90
      // gives OK, while 11 from 90 gives 10 frames and the end code.
      EXPECT_EQ(read, target + count <= total ? TAMRAK_OK : straight_end);
      EXPECT_EQ(tamrak_tell(s.get()), target + frames);
    }
    if (intact || known == 1) targets.pop_back();
  }
}

TEST(Seeks, EveryVectorGivesTheStraightReadsFrames) {
  // The seed changes with each vector, so the random targets and read lengths differ between
  // vectors but repeat from run to run.
  std::uint32_t seed = 1;
  for (const Vector& v : conformance_vectors()) {
    Stream s = open_memory(v.mio);
    int end = TAMRAK_OK;
    const std::vector<std::int16_t> straight = decode_packets(s.get(), end);
    // The straight read becomes the reference for the seeks, so it must match the WAV before it is
    // used.
    ASSERT_EQ(straight, v.expected) << v.name;
    check_seeks(v.name, v.mio, straight, end, seed++);
  }
}

TEST(Seeks, LongStreamsWithFreshAndContinuedModels) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> mio;
  };
  // The two cases differ in whether a packet can be decoded on its own. With one model running
  // through the stream, a seek must give the same samples although they depend on earlier packets.
  const std::vector<Case> cases = {
      {"fresh model every packet", encoded_tone(300000, 1024, false)},
      {"one model", encoded_tone(120000, 4096, true)},
  };
  for (const Case& c : cases) {
    const std::vector<std::int16_t> expected = converter_samples(c.mio);
    Stream s = open_memory(c.mio);
    int end = TAMRAK_OK;
    ASSERT_EQ(decode_packets(s.get(), end), expected) << c.name;
    check_seeks(c.name, c.mio, expected, end, 77);
  }
}

// One stream serves all 60 seeks, so each starts from whatever state the last read left, in either
// direction. With packets of 3000 frames, reads of up to 2500 often cross a packet boundary.
TEST(Seeks, BackAndForthWithinAndAcrossPacketsAndSampleKinds) {
  const auto mio = encoded_tone(40000, 3000, true);
  const std::vector<std::int16_t> straight = converter_samples(mio);
  Stream s = open_memory(mio);
  std::mt19937 rng(5);
  for (int i = 0; i < 60; ++i) {
    const std::uint64_t target = rng() % 40000;
    ASSERT_EQ(tamrak_seek(s.get(), target), TAMRAK_OK);
    const std::uint64_t count = 1 + rng() % 2500;
    std::vector<std::int16_t> got(2 * count);
    std::uint64_t frames = 0;
    // Every third read is float. The int16 reads that follow must not be disturbed by the change
    // of sample kind.
    if (i % 3 == 2) {
      // Float reads of the same frames give them through the rule.
      std::vector<float> floats(2 * count);
      tamrak_read_f32(s.get(), floats.data(), count, &frames);
      for (std::size_t k = 0; k < 2 * frames; ++k) got[k] = pcm_rule(floats[k]);
    } else {
      tamrak_read_s16(s.get(), got.data(), count, &frames);
    }
    // The result codes of these reads are not looked at; a wrongly short read shows up as a size
    // difference from the slice.
    got.resize(2 * frames);
    EXPECT_EQ(got, slice(straight, 2, target, count)) << "seek " << i << " to " << target;
  }
  // Alternating kinds inside one packet.
  ASSERT_EQ(tamrak_seek(s.get(), 100), TAMRAK_OK);
  std::int16_t a[2 * 50];
  float b[2 * 50];
  std::uint64_t frames = 0;
  ASSERT_EQ(tamrak_read_s16(s.get(), a, 50, &frames), TAMRAK_OK);
  ASSERT_EQ(tamrak_read_f32(s.get(), b, 50, &frames), TAMRAK_OK);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(a[k], straight[200 + k]);
    EXPECT_EQ(pcm_rule(b[k]), straight[300 + k]);
  }
  // A packet decode after a frame read gives the rest of that packet.
  TamrakPacket packet;
  ASSERT_EQ(tamrak_decode_packet(s.get(), &packet), TAMRAK_OK);
  // 200 frames of the packet are used up, so 2800 remain, starting at sample 2 * 200 = 400;
  // afterwards the position is the packet's end, 3000.
  EXPECT_EQ(packet.frames, 3000u - 200u);
  EXPECT_EQ(packet.record_index, 0u);
  EXPECT_TRUE(std::equal(packet.samples, packet.samples + 2 * packet.frames, straight.begin() + 400));
  EXPECT_EQ(tamrak_tell(s.get()), 3000u);
}

// A million records of one frame each: the record walk and the seeks keep
// a bounded index, not one entry per record.
TEST(Seeks, TheIndexStaysSmallForAStreamOfTinyRecords) {
  constexpr std::uint32_t RECORDS = 1000000;
  std::vector<std::uint8_t> mio = encoded_tone(100, 100, false);
  // Keeps only what comes before the first record of a real encoded stream; the records are then
  // built by hand.
  mio.resize(FIRST_RECORD_OFFSET);
  for (std::uint32_t i = 0; i < RECORDS; ++i) {
    RecordHeader record;
    PacketHeader packet;
    // The payload is the packet header alone, with no coded bits, which keeps a million records
    // small.
    set_record_payload_length(record, PACKET_HEADER_SIZE);
    set_packet_fields(packet, true, 1);
    mio.insert(mio.end(), record.bytes.begin(), record.bytes.end());
    mio.insert(mio.end(), packet.bytes.begin(), packet.bytes.end());
  }
  ScratchDir dir;
  write_file(dir / "tiny.mio", mio);
  const std::string path = (dir / "tiny.mio").string();
  // The steps run inside the measured call and report a failure by a distinct return value: 1 for
  // the open, 2 for the frame count, 3 for a seek.
  const long growth = peak_growth_kib([&path] {
    TamrakStream* s = nullptr;
    if (tamrak_open_path(&s, path.c_str()) != TAMRAK_OK) return 1;
    std::uint64_t claimed = 0;
    if (tamrak_frames_claimed(s, &claimed) != TAMRAK_OK || claimed != RECORDS) return 2;
    // Each packet reads its bits from the zeros after its header.
    for (std::uint64_t frame : {std::uint64_t{999999}, std::uint64_t{3}, std::uint64_t{500000}}) {
      if (tamrak_seek(s, frame) != TAMRAK_OK || tamrak_tell(s) != frame) return 3;
    }
    tamrak_close(s);
    return 0;
  });
  ASSERT_GE(growth, 0);
  // One entry per record would take some 50 MiB.
  EXPECT_LT(growth, 4 * 1024);
}

// ---- Inputs of the caller's ---------------------------------------------------

// Callbacks over bytes in memory that read at most `piece` bytes a call,
// fail every read once `fail_after` bytes have been given, or cannot seek.
struct FaultyInput {
  std::vector<std::uint8_t> bytes;
  std::int64_t position = 0;
  std::size_t piece = SIZE_MAX;
  std::uint64_t fail_after = UINT64_MAX;
  bool seek_fails = false;
  bool seek_fails_after_open = false;
  bool opened = false;
  // Counts every byte handed out, including bytes read again after a seek, so `fail_after` is a
  // budget and not a file offset.
  std::uint64_t given = 0;
  // Counts reads, and seeks that are not refused, made after the failure.
  int reads_after_failure = 0;
  bool failed = false;
};

std::int64_t faulty_read(void* user, void* buffer, std::size_t count) {
  auto& in = *static_cast<FaultyInput*>(user);
  if (in.failed) {
    ++in.reads_after_failure;
    return -1;
  }
  const auto size = static_cast<std::int64_t>(in.bytes.size());
  // The smallest of the request, `piece` and the bytes left. A position at or past the end leaves
  // 0, which the caller sees as the end of input.
  std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(std::min(count, in.piece)),
                                          std::max<std::int64_t>(0, size - in.position));
  // A read that would pass the budget fails whole and gives nothing: with a budget of 20, a first
  // read of 40 bytes returns -1 at once.
  if (in.given + static_cast<std::uint64_t>(n) > in.fail_after) {
    in.failed = true;
    return -1;
  }
  std::memcpy(buffer, in.bytes.data() + in.position, static_cast<std::size_t>(n));
  in.position += n;
  in.given += static_cast<std::uint64_t>(n);
  return n;
}

int faulty_seek(void* user, std::int64_t offset, int whence) {
  auto& in = *static_cast<FaultyInput*>(user);
  if (in.seek_fails || (in.seek_fails_after_open && in.opened)) return -1;
  if (in.failed) ++in.reads_after_failure;
  const std::int64_t base = whence == TAMRAK_SEEK_SET   ? 0
                            : whence == TAMRAK_SEEK_CUR ? in.position
                                                        : static_cast<std::int64_t>(in.bytes.size());
  in.position = base + offset;
  return 0;
}

std::int64_t faulty_tell(void* user) { return static_cast<FaultyInput*>(user)->position; }
std::int64_t faulty_size(void* user) {
  return static_cast<std::int64_t>(static_cast<FaultyInput*>(user)->bytes.size());
}

int open_faulty(FaultyInput& in, TamrakStream** s, bool with_size) {
  const TamrakCallbacks callbacks = {sizeof(TamrakCallbacks), faulty_read, faulty_seek, faulty_tell,
                                     with_size ? faulty_size : nullptr};
  // The size callback is optional: a null pointer here covers inputs that cannot tell their size.
  const int opened = tamrak_open_callbacks(s, &callbacks, &in);
  in.opened = true;
  return opened;
}

TEST(Callbacks, ShortReadsFailuresAndInputsThatCannotSeek) {
  const auto mio = encoded_tone(30000, 2048, true);
  const std::vector<std::int16_t> expected = converter_samples(mio);
  {
    SCOPED_TRACE("three bytes a read");
    FaultyInput in;
    in.bytes = mio;
    // Three bytes is less than a header field of four, so the library has to join several reads
    // even for one field.
    in.piece = 3;
    TamrakStream* s = nullptr;
    ASSERT_EQ(open_faulty(in, &s, false), TAMRAK_OK);
    int end = TAMRAK_OK;
    EXPECT_EQ(read_frames<std::int16_t>(s, 1000, end), expected);
    EXPECT_EQ(end, TAMRAK_END_OF_STREAM);
    tamrak_close(s);
  }
  struct Failing {
    std::uint32_t threads;
    std::uint64_t fail_after;
  };
  // A budget of 20 bytes runs out while opening, half the file runs out while decoding; both are
  // tried with one thread and with four.
  for (const Failing& f : {Failing{1, 20}, Failing{1, mio.size() / 2}, Failing{4, 20},
                           Failing{4, mio.size() / 2}}) {
    const std::uint32_t threads = f.threads;
    const std::uint64_t fail_after = f.fail_after;
    SCOPED_TRACE("failing after " + std::to_string(fail_after) + " bytes, " +
                 std::to_string(threads) + " threads");
    FaultyInput in;
    in.bytes = mio;
    in.piece = 1000;
    in.fail_after = fail_after;
    TamrakStream* s = nullptr;
    const int opened = open_faulty(in, &s, true);
    if (fail_after < 40) {
      // The information block could not be read.
      EXPECT_EQ(opened, TAMRAK_READ_FAILED);
      // A failed open leaves no stream, so this case has nothing to close.
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_EQ(opened, TAMRAK_OK);
    ASSERT_EQ(tamrak_set_threads(s, threads), TAMRAK_OK);
    int end = TAMRAK_OK;
    const std::vector<std::int16_t> got = read_frames<std::int16_t>(s, 4096, end);
    EXPECT_EQ(end, TAMRAK_READ_FAILED);
    EXPECT_LT(got.size(), expected.size());
    // What came before the failure must be an exact prefix of the good output, also when several
    // threads decode ahead.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
    // Every later read says so, and asks nothing more of the input.
    const int asked = in.reads_after_failure;
    std::int16_t sample[2];
    std::uint64_t frames = 9;
    EXPECT_EQ(tamrak_read_s16(s, sample, 1, &frames), TAMRAK_READ_FAILED);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(in.reads_after_failure, asked);
    TamrakEnd e;
    tamrak_end(s, &e);
    EXPECT_EQ(e.result, TAMRAK_READ_FAILED);
    EXPECT_EQ(e.frames, got.size() / 2);
    tamrak_close(s);
  }
  for (bool with_size : {false, true}) {
    SCOPED_TRACE(with_size ? "cannot seek, with a size" : "cannot seek");
    FaultyInput in;
    in.bytes = mio;
    in.seek_fails = true;
    // Starts as a non-null pointer so that the check below proves the failed open set it to null.
    TamrakStream* s = reinterpret_cast<TamrakStream*>(&in);
    EXPECT_EQ(open_faulty(in, &s, with_size), TAMRAK_NOT_SEEKABLE);
    EXPECT_EQ(s, nullptr);
  }
  {
    SCOPED_TRACE("seeking fails after opening");
    FaultyInput in;
    in.bytes = mio;
    // Opening succeeds because seeks are refused only once `opened` is set; the first frame read
    // then has to report the failure.
    in.seek_fails_after_open = true;
    TamrakStream* s = nullptr;
    ASSERT_EQ(open_faulty(in, &s, true), TAMRAK_OK);
    std::int16_t sample[2];
    std::uint64_t frames = 9;
    EXPECT_EQ(tamrak_read_s16(s, sample, 1, &frames), TAMRAK_READ_FAILED);
    EXPECT_EQ(frames, 0u);
    tamrak_close(s);
  }
}

// A FILE* whose reads fail after some bytes (a cookie stream).
struct CookieInput {
  const std::vector<std::uint8_t>* bytes;
  off64_t position = 0;
  // A file offset, unlike the byte budget of FaultyInput: a read below it still works after one at
  // or above it has failed.
  off64_t fail_at = 0;
};

ssize_t cookie_read(void* cookie, char* buffer, std::size_t count) {
  auto& in = *static_cast<CookieInput*>(cookie);
  if (in.position >= in.fail_at) {
    // Returning -1 makes stdio set the stream's error flag; returning 0 would look like the end of
    // the file, the very mix-up this test is about.
    errno = EIO;
    return -1;
  }
  const auto size = static_cast<off64_t>(in.bytes->size());
  // The read stops exactly at `fail_at`, so the bytes before it are delivered and the next read
  // fails.
  const std::size_t n = static_cast<std::size_t>(
      std::min<off64_t>(static_cast<off64_t>(count), std::min(size, in.fail_at) - in.position));
  std::memcpy(buffer, in.bytes->data() + in.position, n);
  in.position += static_cast<off64_t>(n);
  return static_cast<ssize_t>(n);
}

int cookie_seek(void* cookie, off64_t* offset, int whence) {
  auto& in = *static_cast<CookieInput*>(cookie);
  const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? in.position
                                                                    : static_cast<off64_t>(in.bytes->size());
  in.position = base + *offset;
  *offset = in.position;
  return 0;
}

TEST(FileInput, AReadErrorIsNotTheEndOfInput) {
  // Long enough for packets before the failure: the bits are read in blocks.
  const auto mio = encoded_tone(300000, 2048, false);
  const std::vector<std::int16_t> expected = converter_samples(mio);
  CookieInput in{&mio, 0, static_cast<off64_t>(mio.size() / 2)};
  // With no close function, fclose() leaves the CookieInput as it is; with no write function the
  // stream is for reading only.
  cookie_io_functions_t functions{cookie_read, nullptr, cookie_seek, nullptr};
  std::FILE* file = fopencookie(&in, "rb", functions);
  ASSERT_NE(file, nullptr);
  TamrakStream* s = nullptr;
  ASSERT_EQ(tamrak_open_file(&s, file), TAMRAK_OK);
  int end = TAMRAK_OK;
  const std::vector<std::int16_t> got = decode_packets(s, end);
  EXPECT_EQ(end, TAMRAK_READ_FAILED);
  // Some packets must have come out before the error, or the prefix check below would hold for an
  // empty result.
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), expected.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
  // The stream is closed before the file it reads from, which stays the caller's to close.
  tamrak_close(s);
  std::fclose(file);
}

}  // namespace
}  // namespace tamrak::testing
