// Contexts on several threads at once: two packet contexts decoding two
// fresh-model packets of one stream, and two streams over the same bytes,
// give the samples of the stream decoded on one thread.

#include "api/stream_api.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/api/api_streams.h"

namespace tamrak::testing {
namespace {

TEST(ApiThreads, TwoContextsDecodeTwoFreshModelPacketsAtOnce) {
  const auto mio = encoded_tone(16000, 4000, false);
  const std::vector<std::int16_t> expected = converter_samples(mio);
  StreamHandle s;
  ASSERT_EQ(open_stream_memory(s, mio), Result::OK);
  std::vector<RecordEntry> records;
  RecordEntry e;
  for (std::uint64_t at = stream_first_record(*s); stream_record_at(*s, at, e) == Result::OK;
       at = e.next_offset) {
    records.push_back(e);
  }
  ASSERT_EQ(records.size(), 4u);
  ASSERT_TRUE(records[1].fresh_model && records[3].fresh_model);

  struct Job {
    RecordEntry record;
    std::vector<std::int16_t> samples;
    Result result = Result::INVALID_ARGUMENT;
  };
  std::vector<Job> jobs = {{records[1], {}}, {records[3], {}}};
  const StreamInfo info = stream_info(*s);
  std::vector<std::thread> threads;
  for (Job& job : jobs) {
    threads.emplace_back([&job, &info, &mio] {
      PacketContextHandle context;
      if (packet_context_create(context, info) != Result::OK) return;
      job.samples.resize(job.record.sample_values);
      std::size_t written = 0;
      job.result = packet_decode(
          *context,
          std::span<const std::uint8_t>(mio.data() + job.record.payload_offset,
                                        job.record.payload_length),
          job.samples, written);
    });
  }
  for (std::thread& t : threads) t.join();
  for (const Job& job : jobs) {
    ASSERT_EQ(job.result, Result::OK);
    const auto start = expected.begin() + static_cast<std::ptrdiff_t>(
                                              (job.record.offset == records[1].offset ? 1 : 3) *
                                              records[0].sample_values);
    EXPECT_TRUE(std::equal(job.samples.begin(), job.samples.end(), start));
  }
}

TEST(ApiThreads, TwoStreamsOverTheSameBytes) {
  const auto mio = encoded_tone(12000, 3000, true);
  const std::vector<std::int16_t> expected = converter_samples(mio);
  std::vector<std::int16_t> got[2];
  std::vector<std::thread> threads;
  for (auto& samples : got) {
    threads.emplace_back([&samples, &mio] {
      StreamHandle s;
      if (open_stream_memory(s, mio) != Result::OK) return;
      std::vector<std::int16_t> buffer;
      RecordEntry next;
      while (stream_peek(*s, next) == Result::OK) {
        buffer.resize(next.sample_values);
        std::size_t written = 0;
        if (stream_decode_next(*s, buffer, written) != Result::OK) return;
        samples.insert(samples.end(), buffer.begin(), buffer.end());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(got[0], expected);
  EXPECT_EQ(got[1], expected);
}

}  // namespace
}  // namespace tamrak::testing
