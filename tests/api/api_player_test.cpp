// What a player written from the header alone meets: opening what cannot be
// positioned without waiting, an end that once known stays, a seek to the
// frame count, the clamped float read, the packet level's null payload, and
// the callbacks' size field and optional tell.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tamrak/tamrak.h"
#include "tests/api/api_streams.h"

namespace tamrak::testing {
namespace {

// The result of tamrak_open_path(path) in a child given two seconds: -100
// when it had not returned by then.
int open_in_child(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(2);
    TamrakStream* s = nullptr;
    const int result = tamrak_open_path(&s, path.c_str());
    tamrak_close(s);
    ::_exit(result + 64);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) - 64 : -100;
}

TEST(Player, OpeningWhatCannotBePositionedNeverWaits) {
  ScratchDir dir;
  const std::string fifo = (dir / "in.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(open_in_child(fifo), TAMRAK_NOT_SEEKABLE);  // no writer: it must not block
  EXPECT_EQ(open_in_child("/dev/zero"), TAMRAK_NOT_SEEKABLE);
  EXPECT_EQ(open_in_child("/dev/null"), TAMRAK_NOT_SEEKABLE);
}

TEST(Player, AKnownEndNeverChanges) {
  // Every packet starts a fresh model; the second one is damaged.
  std::vector<std::uint8_t> mio = encoded_tone(4 * 1024, 1024, false);
  Stream probe = open_memory(mio);
  TamrakRecord r;
  ASSERT_EQ(tamrak_record_at(probe.get(), tamrak_first_record(probe.get()), &r), TAMRAK_OK);
  const std::uint64_t second = r.next_offset;
  mio[second + 24] |= 0x80;
  Stream s = open_memory(mio);
  TamrakEnd end;
  // A seek to the end decodes from the last fresh-model packet only: that
  // says nothing of the packets it skipped, so the end is not known.
  EXPECT_EQ(tamrak_seek(s.get(), UINT64_MAX), TAMRAK_END_OF_STREAM);
  ASSERT_EQ(tamrak_end(s.get(), &end), TAMRAK_OK);
  EXPECT_EQ(end.known, 0);
  ASSERT_EQ(tamrak_seek(s.get(), 0), TAMRAK_OK);
  std::vector<std::int16_t> samples(2 * 4096);
  std::uint64_t got = 0;
  EXPECT_EQ(tamrak_read_s16(s.get(), samples.data(), 4096, &got), TAMRAK_PACKET_FAILED);
  EXPECT_EQ(got, 1024u);
  ASSERT_EQ(tamrak_end(s.get(), &end), TAMRAK_OK);
  ASSERT_EQ(end.known, 1);
  EXPECT_EQ(end.result, TAMRAK_PACKET_FAILED);
  EXPECT_EQ(end.frames, 1024u);
  EXPECT_EQ(end.record_index, 1u);
  EXPECT_EQ(end.record_offset, second);
  // Seeks past the damage and back do not move it.
  EXPECT_EQ(tamrak_seek(s.get(), 3000), TAMRAK_PACKET_FAILED);
  EXPECT_EQ(tamrak_seek(s.get(), 100), TAMRAK_OK);
  TamrakEnd again;
  ASSERT_EQ(tamrak_end(s.get(), &again), TAMRAK_OK);
  EXPECT_EQ(std::memcmp(&again, &end, sizeof end), 0);
}

TEST(Player, ASeekToTheFrameCountIsTheEnd) {
  const std::vector<std::uint8_t> mio = encoded_tone(3 * 1024, 1024, true);
  for (const bool decoded_first : {false, true}) {
    SCOPED_TRACE(decoded_first ? "after decoding to the end" : "first thing");
    Stream s = open_memory(mio);
    if (decoded_first) {
      int end = 0;
      decode_packets(s.get(), end);
      ASSERT_EQ(end, TAMRAK_END_OF_STREAM);
    }
    EXPECT_EQ(tamrak_seek(s.get(), 3072), TAMRAK_OK);
    EXPECT_EQ(tamrak_tell(s.get()), 3072u);
    std::int16_t sample[2];
    std::uint64_t got = 7;
    EXPECT_EQ(tamrak_read_s16(s.get(), sample, 1, &got), TAMRAK_END_OF_STREAM);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(tamrak_seek(s.get(), 3073), TAMRAK_END_OF_STREAM);
    EXPECT_EQ(tamrak_tell(s.get()), 3072u);
  }
}

TEST(Player, TheClampedFloatReadIsTheFloatReadClamped) {
  // Zero scale codes make not-a-number samples.
  const std::vector<std::uint8_t> mio =
      read_file(fs::path(TAMRAK_SOURCE_DIR) / "tests" / "vectors" / "e33_zero_scale.mio");
  int end = 0;
  Stream plain = open_memory(mio);
  const std::vector<float> raw = read_frames<float>(plain.get(), 300, end);
  ASSERT_EQ(end, TAMRAK_END_OF_STREAM);
  Stream clamped = open_memory(mio);
  std::vector<float> safe(raw.size());
  std::uint64_t got = 0;
  EXPECT_EQ(tamrak_read_f32_clamped(clamped.get(), safe.data(), raw.size() + 1, &got),
            TAMRAK_END_OF_STREAM);
  ASSERT_EQ(got, raw.size());
  std::size_t not_numbers = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const float high = 32767.0f / 32768.0f;
    const float want = std::isnan(raw[i]) ? -1.0f : std::min(std::max(raw[i], -1.0f), high);
    not_numbers += std::isnan(raw[i]) ? 1 : 0;
    ASSERT_EQ(safe[i], want) << "sample " << i << " read as " << raw[i];
  }
  EXPECT_GT(not_numbers, 0u);
}

TEST(Player, ANullPayloadIsAnInvalidArgument) {
  TamrakInfo info{};
  info.sample_rate = 44100;
  info.channel_count = 2;
  info.transform_code = 5;
  info.coder_code = -1;
  info.position_degree = 9;
  info.lap_factor = 1;
  info.bits_per_sample = 16;
  TamrakPacketContext* c = nullptr;
  ASSERT_EQ(tamrak_packet_context_create(&c, &info), TAMRAK_OK);
  std::uint64_t values = 1;
  EXPECT_EQ(tamrak_packet_sample_values(c, nullptr, 8, &values), TAMRAK_INVALID_ARGUMENT);
  EXPECT_EQ(values, 0u);
  std::int16_t samples[4];
  std::size_t written = 1;
  EXPECT_EQ(tamrak_packet_decode(c, nullptr, 8, samples, 4, &written, nullptr),
            TAMRAK_INVALID_ARGUMENT);
  EXPECT_EQ(written, 0u);
  tamrak_packet_context_free(c);
}

struct Source {
  const std::vector<std::uint8_t>* bytes;
  std::int64_t position = 0;
  int tells = 0;
};

TEST(Player, CallbacksCarryTheirSizeAndTellIsOnlyForTheSize) {
  const std::vector<std::uint8_t> mio = encoded_tone(2048, 1024, false);
  Source source{&mio};
  TamrakCallbacks callbacks{};
  callbacks.struct_size = sizeof callbacks;
  callbacks.read = [](void* user, void* buffer, std::size_t count) -> std::int64_t {
    auto& in = *static_cast<Source*>(user);
    const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(count),
                                          static_cast<std::int64_t>(in.bytes->size()) - in.position);
    std::memcpy(buffer, in.bytes->data() + in.position, static_cast<std::size_t>(n));
    in.position += n;
    return n;
  };
  callbacks.seek = [](void* user, std::int64_t offset, int whence) {
    auto& in = *static_cast<Source*>(user);
    in.position = offset + (whence == TAMRAK_SEEK_END ? static_cast<std::int64_t>(in.bytes->size())
                            : whence == TAMRAK_SEEK_CUR ? in.position
                                                        : 0);
    return 0;
  };
  callbacks.tell = [](void* user) -> std::int64_t {
    auto& in = *static_cast<Source*>(user);
    ++in.tells;
    return in.position;
  };
  TamrakStream* s = nullptr;
  // Without a size callback the size is found with tell.
  ASSERT_EQ(tamrak_open_callbacks(&s, &callbacks, &source), TAMRAK_OK);
  EXPECT_EQ(source.tells, 1);
  tamrak_close(s);
  // With one, tell may be null.
  callbacks.size = [](void* user) -> std::int64_t {
    return static_cast<std::int64_t>(static_cast<Source*>(user)->bytes->size());
  };
  callbacks.tell = nullptr;
  ASSERT_EQ(tamrak_open_callbacks(&s, &callbacks, &source), TAMRAK_OK);
  int end = 0;
  EXPECT_EQ(decode_packets(s, end), converter_samples(mio));
  EXPECT_EQ(end, TAMRAK_END_OF_STREAM);
  tamrak_close(s);
  // A record older than its first version, or one with neither tell nor size.
  TamrakCallbacks short_record = callbacks;
  short_record.struct_size = TAMRAK_CALLBACKS_SIZE_1 - 1;
  EXPECT_EQ(tamrak_open_callbacks(&s, &short_record, &source), TAMRAK_INVALID_ARGUMENT);
  TamrakCallbacks neither = callbacks;
  neither.size = nullptr;
  EXPECT_EQ(tamrak_open_callbacks(&s, &neither, &source), TAMRAK_INVALID_ARGUMENT);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(TAMRAK_CALLBACKS_SIZE_1, sizeof(TamrakCallbacks));
}

}  // namespace
}  // namespace tamrak::testing
