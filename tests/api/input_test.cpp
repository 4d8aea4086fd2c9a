// A FILE* or callbacks input shared by several readers: once one read has
// failed, no reader asks the input again, not even one that was waiting for
// the input's lock while the failing read ran.

#include "api/input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tamrak::testing {
namespace {

// Callbacks whose `fail_at`-th read fails; every seek or read after that is
// counted. Called under the input's lock only.
struct FailingSource {
  int reads = 0;
  int fail_at = 0;
  bool failed = false;
  int calls_after_failure = 0;
};

std::int64_t failing_read(void* user, void*, std::size_t count) {
  auto& source = *static_cast<FailingSource*>(user);
  if (source.failed) {
    ++source.calls_after_failure;
    return -1;
  }
  if (++source.reads == source.fail_at) {
    source.failed = true;
    return -1;
  }
  return static_cast<std::int64_t>(count);
}

int failing_seek(void* user, std::int64_t, int) {
  auto& source = *static_cast<FailingSource*>(user);
  if (source.failed) ++source.calls_after_failure;
  return 0;
}

std::int64_t failing_tell(void*) { return 0; }

TEST(Input, NoReaderAsksAFailedInputAgain) {
  constexpr int READERS = 4;
  constexpr int ROUNDS = 300;
  int rounds_that_asked_again = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    FailingSource source;
    source.fail_at = 40;
    Input input;
    input.kind = InputKind::CALLBACKS;
    input.callbacks = {sizeof(TamrakCallbacks), failing_read, failing_seek, failing_tell, nullptr};
    input.user = &source;
    input.size = 1 << 20;
    std::atomic<int> ready{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < READERS; ++r) {
      readers.emplace_back([&] {
        // All start together, so that some wait for the lock when the read fails.
        ready.fetch_add(1);
        while (ready.load() < READERS) std::this_thread::yield();
        std::uint8_t bytes[4];
        while (input_read_at(input, 0, bytes, sizeof bytes) >= 0) {
        }
      });
    }
    for (std::thread& reader : readers) reader.join();
    // The failed read is narrowed down to its first byte (two reads of the
    // four bytes' halves, which fail too): then nothing is asked again.
    EXPECT_EQ(source.reads, source.fail_at);
    EXPECT_EQ(input.failed_at.load(), 0u);
    rounds_that_asked_again += source.calls_after_failure > 2 * 2;  // a seek and a read each
  }
  EXPECT_EQ(rounds_that_asked_again, 0);
}

}  // namespace
}  // namespace tamrak::testing
