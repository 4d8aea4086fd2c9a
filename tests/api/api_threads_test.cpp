// Threads through the public C API: a stream asked for 2, 3 or 8 decoding
// threads gives the bytes, results and ends of one thread, for packet
// decodes, frame reads of any count, float reads and seeks, on every vector
// and on long encoded streams; and contexts used on several threads at once
// give the samples of one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "tamrak/tamrak.h"
#include "tests/api/api_streams.h"

namespace tamrak::testing {
namespace {

// A stream on `threads` threads of its own, or on a pool's when one is given.
Stream open_with_threads(const std::vector<std::uint8_t>& mio, std::uint32_t threads,
                         TamrakThreadPool* pool = nullptr) {
  Stream s = open_memory(mio);
  if (s != nullptr && tamrak_set_threads(s.get(), threads) != TAMRAK_OK) return nullptr;
  if (s != nullptr && pool != nullptr && tamrak_set_thread_pool(s.get(), pool) != TAMRAK_OK) {
    return nullptr;
  }
  return s;
}

// Samples at -32768 or 32767, counted one by one.
std::uint64_t clipped_among(const std::int16_t* samples, std::uint64_t count) {
  return static_cast<std::uint64_t>(std::count_if(samples, samples + count, [](std::int16_t v) {
    return v == -32768 || v == 32767;
  }));
}

// tamrak_clipped_samples after a packet decode, which must be the count of
// the samples the decode gave.
std::uint64_t expect_clipped_count(TamrakStream* s, const TamrakPacket& packet) {
  std::uint64_t clipped = UINT64_MAX;
  EXPECT_EQ(tamrak_clipped_samples(s, &clipped), TAMRAK_OK);
  const std::uint64_t values = packet.frames * channels_of(s);
  EXPECT_EQ(clipped, packet.samples == nullptr ? 0 : clipped_among(packet.samples, values));
  return clipped;
}

struct Decoded {
  std::vector<std::int16_t> packets;
  std::vector<std::uint64_t> packet_frames;
  std::vector<std::uint64_t> packet_clipped;
  int packets_end = TAMRAK_OK;
  TamrakEnd end{};
  std::vector<std::int16_t> reads_of_7;
  int reads_end = TAMRAK_OK;
  std::vector<float> floats;
  std::vector<std::int16_t> after_seeks;
  std::vector<int> seek_results;
};

// Everything the public reads give for `mio` at a thread count (or on a pool).
Decoded decode_everything(const std::vector<std::uint8_t>& mio, std::uint32_t threads,
                          TamrakThreadPool* pool = nullptr) {
  Decoded d;
  {
    Stream s = open_with_threads(mio, threads, pool);
    const std::uint32_t channels = channels_of(s.get());
    for (;;) {
      TamrakPacket packet;
      d.packets_end = tamrak_decode_packet(s.get(), &packet);
      d.packet_clipped.push_back(expect_clipped_count(s.get(), packet));
      if (d.packets_end != TAMRAK_OK) {
        d.packet_frames.push_back(packet.record_index);
        d.packet_frames.push_back(packet.record.offset);
        break;
      }
      d.packet_frames.push_back(packet.frames);
      d.packets.insert(d.packets.end(), packet.samples, packet.samples + packet.frames * channels);
    }
    tamrak_end(s.get(), &d.end);
  }
  {
    Stream s = open_with_threads(mio, threads, pool);
    d.reads_of_7 = read_frames<std::int16_t>(s.get(), 7, d.reads_end);
  }
  {
    Stream s = open_with_threads(mio, threads, pool);
    int end = TAMRAK_OK;
    d.floats = read_frames<float>(s.get(), 4096, end);
  }
  {
    Stream s = open_with_threads(mio, threads, pool);
    const std::uint32_t channels = std::max(1u, channels_of(s.get()));
    std::uint64_t claimed = 0;
    tamrak_frames_claimed(s.get(), &claimed);
    std::mt19937 rng(11);
    for (int i = 0; i < 10; ++i) {
      const std::uint64_t target = claimed == 0 ? 0 : rng() % (claimed + 100);
      d.seek_results.push_back(tamrak_seek(s.get(), target));
      std::vector<std::int16_t> got(3000 * channels);
      std::uint64_t frames = 0;
      d.seek_results.push_back(tamrak_read_s16(s.get(), got.data(), 3000, &frames));
      d.after_seeks.insert(d.after_seeks.end(), got.begin(),
                           got.begin() + static_cast<std::ptrdiff_t>(frames * channels));
    }
  }
  return d;
}

void expect_same(const Decoded& a, const Decoded& b) {
  EXPECT_EQ(a.packets, b.packets);
  EXPECT_EQ(a.packet_frames, b.packet_frames);
  EXPECT_EQ(a.packet_clipped, b.packet_clipped);
  EXPECT_EQ(a.packets_end, b.packets_end);
  EXPECT_EQ(a.end.known, b.end.known);
  EXPECT_EQ(a.end.result, b.end.result);
  EXPECT_EQ(a.end.event, b.end.event);
  EXPECT_EQ(a.end.event_value, b.end.event_value);
  EXPECT_EQ(a.end.frames, b.end.frames);
  EXPECT_EQ(a.end.record_index, b.end.record_index);
  EXPECT_EQ(a.end.record_offset, b.end.record_offset);
  EXPECT_EQ(a.reads_of_7, b.reads_of_7);
  EXPECT_EQ(a.reads_end, b.reads_end);
  // Bit for bit, a not-a-number included.
  EXPECT_TRUE(std::equal(a.floats.begin(), a.floats.end(), b.floats.begin(), b.floats.end(),
                         [](float x, float y) {
                           return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
                         }));
  EXPECT_EQ(a.after_seeks, b.after_seeks);
  EXPECT_EQ(a.seek_results, b.seek_results);
}

TEST(StreamThreads, TheSameBytesAtEveryThreadCount) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> mio;
  };
  std::vector<Case> cases = {
      {"fresh model every packet", encoded_tone(200000, 1024, false)},
      {"one model", encoded_tone(100000, 2048, true)},
  };
  const auto whole = encoded_tone(60000, 1500, false);
  cases.push_back({"cut short", {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)}});
  const fs::path folder = fs::path(TAMRAK_SOURCE_DIR) / "tests" / "vectors";
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".mio") cases.push_back({entry.path().filename().string(), read_file(entry.path())});
  }
  std::uint64_t clipped = 0;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const Decoded one = decode_everything(c.mio, 1);
    for (std::uint64_t n : one.packet_clipped) clipped += n;
    // The stream of one model also on 32 threads: more workers than there
    // are packets to decode at once, and many packets in flight along it.
    std::vector<std::uint32_t> counts = {2u, 3u, 8u};
    if (k == 1) counts.push_back(32u);
    for (std::uint32_t threads : counts) {
      SCOPED_TRACE(c.name + " at " + std::to_string(threads) + " threads");
      expect_same(decode_everything(c.mio, threads), one);
    }
  }
  // The straight packet loop at one thread is the converter's.
  EXPECT_EQ(decode_everything(cases[0].mio, 1).packets, converter_samples(cases[0].mio));
  // Some packets clip, so the counts were tested on samples that are.
  EXPECT_GT(clipped, 100u);
}

// Bytes read through callbacks that note which threads read them and
// whether two calls ever overlapped.
struct WatchedInput {
  const std::vector<std::uint8_t>* bytes;
  std::int64_t position = 0;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::set<pid_t> readers;  // the threads that read (system thread ids, never reused soon)
};

const TamrakCallbacks WATCHED_CALLBACKS = {
      sizeof(TamrakCallbacks),
      [](void* user, void* buffer, std::size_t count) -> std::int64_t {
        auto& i = *static_cast<WatchedInput*>(user);
        if (i.inside++ != 0) ++i.overlaps;
        i.readers.insert(gettid());
        const auto size = static_cast<std::int64_t>(i.bytes->size());
        const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(static_cast<std::int64_t>(count), size - i.position));
        if (n > 0) std::memcpy(buffer, i.bytes->data() + i.position, static_cast<std::size_t>(n));
        i.position += n;
        --i.inside;
        return n;
      },
      [](void* user, std::int64_t offset, int whence) -> int {
        auto& i = *static_cast<WatchedInput*>(user);
        if (i.inside++ != 0) ++i.overlaps;
        i.position = (whence == TAMRAK_SEEK_END ? static_cast<std::int64_t>(i.bytes->size()) : 0) + offset;
        --i.inside;
        return 0;
      },
      [](void* user) -> std::int64_t { return static_cast<WatchedInput*>(user)->position; }, nullptr};

TEST(StreamThreads, CallbackInputsAreReadFromOneThreadAtATime) {
  const auto mio = encoded_tone(150000, 1024, false);
  WatchedInput in{&mio, 0, {0}, {0}, {}};
  TamrakStream* s = nullptr;
  ASSERT_EQ(tamrak_open_callbacks(&s, &WATCHED_CALLBACKS, &in), TAMRAK_OK);
  ASSERT_EQ(tamrak_set_threads(s, 8), TAMRAK_OK);
  int end = TAMRAK_OK;
  EXPECT_EQ(decode_packets(s, end), decode_everything(mio, 1).packets);
  EXPECT_EQ(end, TAMRAK_END_OF_STREAM);
  EXPECT_EQ(in.overlaps, 0);
  // The packets were read by the decoding threads, not the caller alone.
  EXPECT_GT(in.readers.size(), 1u);
  tamrak_close(s);
}

TEST(StreamThreads, ClosingWhileDecodingAheadStopsTheThreads) {
  const auto mio = encoded_tone(200000, 1024, false);
  const std::vector<std::int16_t> expected = decode_everything(mio, 1).packets;
  for (int packets = 0; packets < 6; ++packets) {
    Stream s = open_with_threads(mio, 4);
    for (int i = 0; i < packets; ++i) {
      TamrakPacket packet;
      ASSERT_EQ(tamrak_decode_packet(s.get(), &packet), TAMRAK_OK);
      EXPECT_TRUE(std::equal(packet.samples, packet.samples + 2 * packet.frames,
                             expected.begin() + 2 * 1024 * i));
    }
  }
}

TEST(StreamThreads, PacketDecodesAfterFloatReadsGiveInt16) {
  // The threads make the packets ahead as float while float is read; a
  // packet decode then gives them as int16, made again from the packet's
  // record: the one the job kept where the model carries on, or one read
  // again from the input where the packet starts a fresh model.
  for (const bool keep_model : {false, true}) {
    const auto mio = encoded_tone(40000, 1024, keep_model);
    const std::vector<std::int16_t> expected = decode_everything(mio, 1).packets;
    for (std::uint32_t threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(::testing::Message() << "keep_model " << keep_model << ", threads " << threads);
      Stream s = open_with_threads(mio, threads);
      std::vector<float> floats(2 * 3 * 1024);
      std::uint64_t frames = 0;
      ASSERT_EQ(tamrak_read_f32(s.get(), floats.data(), 3 * 1024, &frames), TAMRAK_OK);
      for (int packet_index = 3; packet_index < 6; ++packet_index) {
        TamrakPacket packet;
        ASSERT_EQ(tamrak_decode_packet(s.get(), &packet), TAMRAK_OK);
        ASSERT_EQ(packet.frames, 1024u);
        ASSERT_NE(packet.samples, nullptr);
        EXPECT_TRUE(std::equal(packet.samples, packet.samples + 2 * 1024,
                               expected.begin() + 2 * 1024 * packet_index));
        expect_clipped_count(s.get(), packet);
      }
    }
  }
}

// A stereo tone at full scale, whose decoded samples clip around its peaks.
std::vector<std::uint8_t> encoded_loud_tone(std::uint32_t frames, std::uint32_t packet_frames,
                                            bool keep_model) {
  std::vector<std::int16_t> pcm(2 * std::size_t{frames});
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double tone = std::sin(0.03 * i);
    pcm[2 * i] = static_cast<std::int16_t>(tone < 0 ? -32768 : 32767);
    pcm[2 * i + 1] = static_cast<std::int16_t>(32767 * tone);
  }
  return encoded_stereo(pcm, packet_frames, keep_model);
}

TEST(StreamThreads, ClippedCountsOfPacketRestsAndAfterFloatReads) {
  // A packet decode after frame reads gives the rest of the packet they
  // began, and its count is of that rest. After float reads, and after a
  // seek to a packet's start while float was read, the packet is made
  // again as int16 and counted then.
  for (const bool keep_model : {false, true}) {
    const auto mio = encoded_loud_tone(40000, 1024, keep_model);
    for (std::uint32_t threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(::testing::Message() << "keep_model " << keep_model << ", threads " << threads);
      Stream s = open_with_threads(mio, threads);
      std::uint64_t clipped = 0;
      std::vector<std::int16_t> ints(2 * 1024);
      std::vector<float> floats(2 * 2048);
      std::uint64_t frames = 0;
      TamrakPacket packet;
      for (int round = 0; round < 12; ++round) {
        // Int16 reads of part of a packet; float reads of a whole packet and
        // part of the next.
        const std::uint64_t part = 180 * (round / 2);
        const int read = round % 2 == 0
                             ? tamrak_read_s16(s.get(), ints.data(), part, &frames)
                             : tamrak_read_f32(s.get(), floats.data(), 1024 + part, &frames);
        ASSERT_EQ(read, TAMRAK_OK);
        ASSERT_EQ(tamrak_decode_packet(s.get(), &packet), TAMRAK_OK);
        EXPECT_EQ(packet.frames, 1024u - part);
        clipped += expect_clipped_count(s.get(), packet);
      }
      for (std::uint64_t to : {30u, 20u, 25u}) {
        ASSERT_EQ(tamrak_read_f32(s.get(), floats.data(), 10, &frames), TAMRAK_OK);
        ASSERT_EQ(tamrak_seek(s.get(), 1024 * to), TAMRAK_OK);
        ASSERT_EQ(tamrak_decode_packet(s.get(), &packet), TAMRAK_OK);
        EXPECT_EQ(packet.frames, 1024u);
        clipped += expect_clipped_count(s.get(), packet);
      }
      EXPECT_GT(clipped, 1000u);
    }
  }
}

TEST(StreamThreads, FloatReadsInsideAnInt16PacketGiveTheSerialFloats) {
  // Part of a packet read as int16, the rest of it and the next as float: the
  // packet made ahead as int16 is made again as float, on either kind of
  // stream, with the floats of one thread.
  for (const bool keep_model : {false, true}) {
    const auto mio = encoded_tone(40000, 1024, keep_model);
    for (std::uint32_t threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(::testing::Message() << "keep_model " << keep_model << ", threads " << threads);
      std::vector<std::uint32_t> bits;
      for (std::uint32_t thread_count : {1u, threads}) {
        Stream s = open_with_threads(mio, thread_count);
        std::vector<std::int16_t> ints(2 * 1500);
        std::uint64_t frames = 0;
        ASSERT_EQ(tamrak_read_s16(s.get(), ints.data(), 1500, &frames), TAMRAK_OK);
        std::vector<float> floats(2 * 2000);
        ASSERT_EQ(tamrak_read_f32(s.get(), floats.data(), 2000, &frames), TAMRAK_OK);
        ASSERT_EQ(frames, 2000u);
        std::vector<std::uint32_t> these;
        for (float f : floats) these.push_back(std::bit_cast<std::uint32_t>(f));
        if (bits.empty()) {
          bits = these;
        } else {
          EXPECT_EQ(these, bits);
        }
      }
    }
  }
}

TEST(StreamThreads, AFloatReadInAPacketMadeAheadReadsItsBitsAgain) {
  // Int16 reads into the first packet, then the input fails every read: a
  // float read of the rest of that packet, which starts a fresh model, made
  // ahead on a thread, needs its bits again and gives TAMRAK_READ_FAILED
  // (or, where its record was kept, the floats); one thread kept the
  // packet's record and gives the floats.
  const auto mio = encoded_tone(20000, 1024, false);
  struct Input {
    const std::vector<std::uint8_t>* bytes;
    std::int64_t position = 0;
    std::atomic<bool> failing{false};
  } in{&mio, 0, {false}};
  const TamrakCallbacks callbacks = {
      sizeof(TamrakCallbacks),
      [](void* user, void* buffer, std::size_t count) -> std::int64_t {
        auto& i = *static_cast<Input*>(user);
        if (i.failing) return -1;
        const auto size = static_cast<std::int64_t>(i.bytes->size());
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(count), size - i.position);
        std::memcpy(buffer, i.bytes->data() + i.position, static_cast<std::size_t>(n));
        i.position += n;
        return n;
      },
      [](void* user, std::int64_t offset, int whence) -> int {
        auto& i = *static_cast<Input*>(user);
        i.position = (whence == TAMRAK_SEEK_END ? static_cast<std::int64_t>(i.bytes->size()) : 0) + offset;
        return 0;
      },
      [](void* user) -> std::int64_t { return static_cast<Input*>(user)->position; }, nullptr};
  std::vector<std::uint32_t> expected;  // the floats of one thread
  for (const std::uint32_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    in.failing = false;
    TamrakStream* s = nullptr;
    ASSERT_EQ(tamrak_open_callbacks(&s, &callbacks, &in), TAMRAK_OK);
    ASSERT_EQ(tamrak_set_threads(s, threads), TAMRAK_OK);
    std::vector<std::int16_t> ints(2 * 500);
    std::uint64_t frames = 0;
    ASSERT_EQ(tamrak_read_s16(s, ints.data(), 500, &frames), TAMRAK_OK);
    in.failing = true;
    std::vector<float> floats(2 * 524);
    const int result = tamrak_read_f32(s, floats.data(), 524, &frames);
    std::vector<std::uint32_t> bits;
    for (float f : floats) bits.push_back(std::bit_cast<std::uint32_t>(f));
    if (threads == 1) {
      EXPECT_EQ(result, TAMRAK_OK);
      EXPECT_EQ(frames, 524u);
      expected = bits;
    } else if (result == TAMRAK_OK) {
      // Where the packet's record was kept after all: the floats of one.
      EXPECT_EQ(bits, expected);
    } else {
      EXPECT_EQ(result, TAMRAK_READ_FAILED);
      EXPECT_EQ(frames, 0u);
    }
    tamrak_close(s);
  }
}

// Callbacks over bytes with a bad sector from byte `bad` on: a read that
// reaches it gives the bytes before it first, then fails.
struct BadSector {
  const std::vector<std::uint8_t>* bytes;
  std::uint64_t bad = 0;
  std::uint64_t position = 0;
};

const TamrakCallbacks BAD_SECTOR_CALLBACKS = {
    sizeof(TamrakCallbacks),
    [](void* user, void* buffer, std::size_t count) -> std::int64_t {
      auto& in = *static_cast<BadSector*>(user);
      if (in.position >= in.bad) return in.position >= in.bytes->size() ? 0 : -1;
      const std::uint64_t end = std::min<std::uint64_t>(in.bytes->size(), in.bad);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, end - in.position));
      std::memcpy(buffer, in.bytes->data() + in.position, n);
      in.position += n;
      return static_cast<std::int64_t>(n);
    },
    [](void* user, std::int64_t offset, int whence) -> int {
      auto& in = *static_cast<BadSector*>(user);
      in.position = static_cast<std::uint64_t>(
          (whence == TAMRAK_SEEK_END ? static_cast<std::int64_t>(in.bytes->size()) : 0) + offset);
      return 0;
    },
    nullptr,
    [](void* user) -> std::int64_t {
      return static_cast<std::int64_t>(static_cast<BadSector*>(user)->bytes->size());
    }};

// Everything before a read error's byte decodes, and reads end with the
// same frames, record and words on 1, 2, 4 and 8 threads and on a pool:
// what the threads read ahead changes nothing.
TEST(StreamThreads, AReadErrorGivesTheSameEndAtEveryThreadCountAndOnAPool) {
  TamrakThreadPool* pool = nullptr;
  ASSERT_EQ(tamrak_thread_pool_create(&pool, 4), TAMRAK_OK);
  for (const bool keep_model : {false, true}) {
    const auto mio = encoded_tone(48 * 1024, 1024, keep_model);
    const std::vector<std::int16_t> whole = converter_samples(mio);
    std::vector<std::uint64_t> records;
    {
      Stream probe = open_memory(mio);
      TamrakRecord r;
      for (std::uint64_t at = tamrak_first_record(probe.get());
           tamrak_record_at(probe.get(), at, &r) == TAMRAK_OK; at = r.next_offset) {
        records.push_back(at);
      }
    }
    ASSERT_EQ(records.size(), 48u);
    // In record 3's header, record 17's packet header, the middle of
    // record 30's payload, the middle of the last one's.
    const std::pair<std::uint64_t, std::uint64_t> bad_bytes[] = {
        {3, records[3] + 7},
        {17, records[17] + 16 + 5},
        {30, (records[30] + records[31]) / 2},
        {47, (records[47] + mio.size()) / 2},
    };
    for (const auto& [record, bad] : bad_bytes) {
      const std::string words = "reading the input failed at record " + std::to_string(record) +
                                " (byte " + std::to_string(records[record]) + ")";
      for (const std::uint32_t threads : {1u, 2u, 4u, 8u, 0u}) {
        SCOPED_TRACE(std::string(keep_model ? "one model" : "fresh models") + ", bad byte " +
                     std::to_string(bad) + (threads == 0 ? ", on a pool" : ", threads " + std::to_string(threads)));
        BadSector in{&mio, bad};
        TamrakStream* s = nullptr;
        ASSERT_EQ(tamrak_open_callbacks(&s, &BAD_SECTOR_CALLBACKS, &in), TAMRAK_OK);
        ASSERT_EQ(threads == 0 ? tamrak_set_thread_pool(s, pool) : tamrak_set_threads(s, threads),
                  TAMRAK_OK);
        int end = TAMRAK_OK;
        const std::vector<std::int16_t> got = read_frames<std::int16_t>(s, 700, end);
        EXPECT_EQ(end, TAMRAK_READ_FAILED);
        EXPECT_EQ(got.size(), record * 1024 * 2);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
        TamrakStatus status;
        tamrak_status(s, &status);
        EXPECT_EQ(status.decoded, 1);
        EXPECT_EQ(status.problem, TAMRAK_PROBLEM_READ_FAILED);
        EXPECT_EQ(status.record_index, record);
        EXPECT_EQ(status.decoded_frames, record * 1024);
        EXPECT_EQ(std::string(status.text), words);
        tamrak_close(s);
      }
    }
  }
  tamrak_thread_pool_free(pool);
}

// Reads that alternate between int16 and float inside packets made ahead
// on threads give the samples of straight reads, and synthesize (and read)
// each packet at most once more: the packet keeps both kinds.
TEST(StreamThreads, AlternatingSampleKindsMakeEachPacketOnceMore) {
  const auto mio = encoded_tone(24 * 1024, 1024, false);
  struct Counted {
    const std::vector<std::uint8_t>* bytes;
    std::int64_t position = 0;
    int reads = 0;
  };
  const TamrakCallbacks callbacks = {
      sizeof(TamrakCallbacks),
      [](void* user, void* buffer, std::size_t count) -> std::int64_t {
        auto& in = *static_cast<Counted*>(user);
        ++in.reads;
        const auto size = static_cast<std::int64_t>(in.bytes->size());
        const std::int64_t n = std::max<std::int64_t>(
            0, std::min<std::int64_t>(static_cast<std::int64_t>(count), size - in.position));
        std::memcpy(buffer, in.bytes->data() + in.position, static_cast<std::size_t>(n));
        in.position += n;
        return n;
      },
      [](void* user, std::int64_t offset, int whence) -> int {
        auto& in = *static_cast<Counted*>(user);
        in.position = (whence == TAMRAK_SEEK_END ? static_cast<std::int64_t>(in.bytes->size()) : 0) + offset;
        return 0;
      },
      nullptr,
      [](void* user) -> std::int64_t {
        return static_cast<std::int64_t>(static_cast<Counted*>(user)->bytes->size());
      }};
  const std::vector<std::int16_t> whole = converter_samples(mio);
  Counted straight{&mio};
  TamrakStream* s = nullptr;
  ASSERT_EQ(tamrak_open_callbacks(&s, &callbacks, &straight), TAMRAK_OK);
  ASSERT_EQ(tamrak_set_threads(s, 3), TAMRAK_OK);
  int end = 0;
  EXPECT_EQ(read_frames<std::int16_t>(s, 7, end), whole);
  tamrak_close(s);
  Counted alternating{&mio};
  ASSERT_EQ(tamrak_open_callbacks(&s, &callbacks, &alternating), TAMRAK_OK);
  ASSERT_EQ(tamrak_set_threads(s, 3), TAMRAK_OK);
  std::vector<std::int16_t> ints;
  std::int16_t block[2 * 7];
  float floats[2 * 7];
  for (int k = 0;; ++k) {
    std::uint64_t got = 0;
    const int result = k % 2 == 0 ? tamrak_read_s16(s, block, 7, &got) : tamrak_read_f32(s, floats, 7, &got);
    for (std::uint64_t i = 0; i < 2 * got; ++i) {
      // The float's PCM rule gives the int16 sample.
      ints.push_back(k % 2 == 0 ? block[i]
                                : static_cast<std::int16_t>(std::clamp(
                                      std::round(static_cast<double>(floats[i]) * 32768.0), -32768.0, 32767.0)));
    }
    if (result != TAMRAK_OK) break;
  }
  tamrak_close(s);
  EXPECT_EQ(ints, whole);
  // Each of the 24 packets read once more at most (a read of its bits, in
  // pieces of at most 32 KiB), not once per change of kind.
  EXPECT_LE(alternating.reads, straight.reads + 24 * 2);
}

// Streams on one pool of 1 or 3 threads, decoded at once from four callers
// (packet walks, reads of 7 frames, float reads, seeks): each gives exactly
// what one thread gives.
TEST(StreamThreads, StreamsSharingAPoolGiveTheBytesOfOneThread) {
  const auto whole = encoded_tone(60000, 1500, false);
  const std::vector<std::vector<std::uint8_t>> inputs = {
      encoded_tone(120000, 1024, false),
      encoded_tone(60000, 2048, true),
      {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)},
      encoded_tone(30000, 700, false),
  };
  std::vector<Decoded> expected;
  for (const auto& mio : inputs) expected.push_back(decode_everything(mio, 1));
  for (std::uint32_t pool_threads : {1u, 3u}) {
    SCOPED_TRACE("a pool of " + std::to_string(pool_threads));
    TamrakThreadPool* pool = nullptr;
    ASSERT_EQ(tamrak_thread_pool_create(&pool, pool_threads), TAMRAK_OK);
    std::vector<Decoded> got(inputs.size() * 2);
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < got.size(); ++c) {
      callers.emplace_back([&, c] { got[c] = decode_everything(inputs[c % inputs.size()], 1, pool); });
    }
    for (std::thread& t : callers) t.join();
    tamrak_thread_pool_free(pool);
    for (std::size_t c = 0; c < got.size(); ++c) {
      SCOPED_TRACE("input " + std::to_string(c % inputs.size()));
      expect_same(got[c], expected[c % inputs.size()]);
    }
  }
}

// A stream keeps the pool it was given: the caller may let go of it first.
TEST(StreamThreads, AStreamDecodesOnAfterItsPoolIsFreed) {
  const auto mio = encoded_tone(100000, 1024, false);
  TamrakThreadPool* pool = nullptr;
  ASSERT_EQ(tamrak_thread_pool_create(&pool, 2), TAMRAK_OK);
  Stream s = open_memory(mio);
  ASSERT_EQ(tamrak_set_thread_pool(s.get(), pool), TAMRAK_OK);
  tamrak_thread_pool_free(pool);
  int end = TAMRAK_OK;
  EXPECT_EQ(decode_packets(s.get(), end), decode_everything(mio, 1).packets);
  EXPECT_EQ(end, TAMRAK_END_OF_STREAM);
  // After decoding began the pool can no longer change.
  EXPECT_EQ(tamrak_set_thread_pool(s.get(), nullptr), TAMRAK_INVALID_ARGUMENT);
}

// Seeks while decoding ahead start no thread: the packets are read by the
// same few threads, the stream's own or its pool's, however often it seeks.
TEST(StreamThreads, SeeksStartNoThread) {
  const auto mio = encoded_tone(200000, 1024, false);
  const Decoded one = decode_everything(mio, 1);
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "a pool of 3" : "3 threads of its own");
    WatchedInput in{&mio, 0, {0}, {0}, {}};
    TamrakStream* s = nullptr;
    ASSERT_EQ(tamrak_open_callbacks(&s, &WATCHED_CALLBACKS, &in), TAMRAK_OK);
    TamrakThreadPool* pool = nullptr;
    if (pooled) {
      ASSERT_EQ(tamrak_thread_pool_create(&pool, 3), TAMRAK_OK);
      ASSERT_EQ(tamrak_set_thread_pool(s, pool), TAMRAK_OK);
    } else {
      ASSERT_EQ(tamrak_set_threads(s, 3), TAMRAK_OK);
    }
    std::mt19937 rng(4);
    for (int i = 0; i < 40; ++i) {
      const std::uint64_t frame = rng() % 190000;
      ASSERT_EQ(tamrak_seek(s, frame), TAMRAK_OK);
      std::vector<std::int16_t> got(2 * 5000);
      std::uint64_t frames = 0;
      ASSERT_EQ(tamrak_read_s16(s, got.data(), 5000, &frames), TAMRAK_OK);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), one.packets.begin() + 2 * static_cast<std::ptrdiff_t>(frame)));
    }
    tamrak_close(s);
    tamrak_thread_pool_free(pool);
    EXPECT_EQ(in.overlaps, 0);
    // Three threads and the caller at most; each seek starting threads of
    // its own would have brought new ones every time.
    EXPECT_GT(in.readers.size(), 1u);
    EXPECT_LE(in.readers.size(), 4u);
  }
}

// A stream that is not read holds none of its pool's threads: another
// stream on the one-thread pool is decoded ahead by that thread meanwhile.
TEST(StreamThreads, AnIdleStreamHoldsNoThreadOfItsPool) {
  const auto mio = encoded_tone(150000, 1024, false);
  TamrakThreadPool* pool = nullptr;
  ASSERT_EQ(tamrak_thread_pool_create(&pool, 1), TAMRAK_OK);
  Stream idle = open_with_threads(mio, 1, pool);
  TamrakPacket packet;
  ASSERT_EQ(tamrak_decode_packet(idle.get(), &packet), TAMRAK_OK);
  WatchedInput in{&mio, 0, {0}, {0}, {}};
  TamrakStream* s = nullptr;
  ASSERT_EQ(tamrak_open_callbacks(&s, &WATCHED_CALLBACKS, &in), TAMRAK_OK);
  ASSERT_EQ(tamrak_set_thread_pool(s, pool), TAMRAK_OK);
  tamrak_thread_pool_free(pool);
  const std::vector<std::int16_t> expected = decode_everything(mio, 1).packets;
  std::vector<std::int16_t> got;
  for (;;) {
    if (tamrak_decode_packet(s, &packet) != TAMRAK_OK) break;
    got.insert(got.end(), packet.samples, packet.samples + 2 * packet.frames);
    // A slow reader, leaving the pool's thread packets to decode.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  tamrak_close(s);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(in.readers.size(), 2u);
  // The idle stream goes on where it was.
  ASSERT_EQ(tamrak_decode_packet(idle.get(), &packet), TAMRAK_OK);
  EXPECT_TRUE(std::equal(packet.samples, packet.samples + 2 * packet.frames, expected.begin() + 2 * 1024));
}

TEST(ApiThreads, TwoContextsDecodeTwoFreshModelPacketsAtOnce) {
  const auto mio = encoded_tone(16000, 4000, false);
  const std::vector<std::int16_t> expected = converter_samples(mio);
  Stream s = open_memory(mio);
  std::vector<TamrakRecord> records;
  TamrakRecord e;
  for (std::uint64_t at = tamrak_first_record(s.get()); tamrak_record_at(s.get(), at, &e) == TAMRAK_OK;
       at = e.next_offset) {
    records.push_back(e);
  }
  ASSERT_EQ(records.size(), 4u);
  ASSERT_TRUE(records[1].fresh_model && records[3].fresh_model);
  TamrakInfo info;
  tamrak_info(s.get(), &info);
  struct Job {
    TamrakRecord record;
    std::size_t first_frame;
    std::vector<std::int16_t> samples;
    int result = TAMRAK_INVALID_ARGUMENT;
  };
  std::vector<Job> jobs = {{records[1], 4000, {}}, {records[3], 12000, {}}};
  std::vector<std::thread> threads;
  for (Job& job : jobs) {
    threads.emplace_back([&job, &info, &mio] {
      TamrakPacketContext* context = nullptr;
      if (tamrak_packet_context_create(&context, &info) != TAMRAK_OK) return;
      job.samples.resize(2 * job.record.frames);
      std::size_t written = 0;
      job.result = tamrak_packet_decode(context, mio.data() + job.record.payload_offset,
                                        job.record.payload_length, job.samples.data(),
                                        job.samples.size(), &written, nullptr);
      tamrak_packet_context_free(context);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Job& job : jobs) {
    ASSERT_EQ(job.result, TAMRAK_OK);
    EXPECT_TRUE(std::equal(job.samples.begin(), job.samples.end(),
                           expected.begin() + static_cast<std::ptrdiff_t>(2 * job.first_frame)));
  }
}

TEST(ApiThreads, TwoStreamsOverTheSameBytes) {
  const auto mio = encoded_tone(12000, 3000, true);
  const std::vector<std::int16_t> expected = converter_samples(mio);
  std::vector<std::int16_t> got[2];
  std::vector<std::thread> threads;
  for (auto& samples : got) {
    threads.emplace_back([&samples, &mio] {
      Stream s = open_memory(mio);
      int end = TAMRAK_OK;
      samples = read_frames<std::int16_t>(s.get(), 777, end);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(got[0], expected);
  EXPECT_EQ(got[1], expected);
}

}  // namespace
}  // namespace tamrak::testing
