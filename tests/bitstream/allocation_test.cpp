// Heap use of the bit reader and the symbol decoder: failed allocations are
// results, not crashes, and decoding allocates nothing per symbol. This
// program replaces the global operator new to count and to refuse requests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "bitstream/gamma.h"
#include "bitstream/symbol_decoder.h"
#include "tests/bitstream/file_stream.h"

namespace {

// Requests of at least this many bytes fail while refusing is on.
bool refuse_large = false;
constexpr std::size_t LARGE = 4096;
long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (refuse_large && size >= LARGE) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tamrak {
namespace {

using testing::FileStream;

TEST(Allocation, FailedBufferMeansNoDataForEveryRead) {
  FileStream f(std::vector<std::uint8_t>(16, 0xA5));
  BitStream& s = f.stream();
  refuse_large = true;
  const int result = bit_stream_init(s, 32768);
  refuse_large = false;
  EXPECT_EQ(result, 1);
  bit_stream_attach(s, f.file());
  EXPECT_EQ(get_bit(s), 1);
  EXPECT_EQ(get_bits(s, 16), 0u);
  EXPECT_EQ(read_gamma(s), 0u);
  ASSERT_EQ(reset_symbol_model(s), 0);
  std::uint8_t out[4];
  // Context 0's raw byte is 0 from no bits, its run length 0 from no gamma
  // code; the walk of context 0's tree then meets the end.
  EXPECT_EQ(read_symbols(s, out, 4), 1u);
  EXPECT_EQ(out[0], 0);
}

TEST(Allocation, FailedTreeSetIsReportedAndInstallsNoDecoder) {
  FileStream f(std::vector<std::uint8_t>(16, 0xA5));
  BitStream& s = f.stream();
  ::testing::internal::CaptureStderr();
  refuse_large = true;
  const int result = reset_symbol_model(s);
  refuse_large = false;
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(message, "");  // reported by the result alone; the caller prints
  EXPECT_EQ(s.symbol_decoder, nullptr);
  EXPECT_EQ(s.tree_set, nullptr);
  std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(read_symbols(s, out, 4), 0u);
  EXPECT_EQ(out[0], 0xEE);
  // Once the heap can supply it, the model is made as usual.
  EXPECT_EQ(reset_symbol_model(s), 0);
  EXPECT_EQ(read_symbols(s, out, 4), 4u);
}

TEST(Allocation, OneTreeSetAndNothingPerSymbol) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> bytes(1 << 16);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  FileStream f(bytes);
  BitStream& s = f.stream();

  long before = allocations;
  ASSERT_EQ(reset_symbol_model(s), 0);
  EXPECT_EQ(allocations - before, 1);

  std::vector<std::uint8_t> out(100000);
  before = allocations;
  ASSERT_EQ(reset_symbol_model(s), 0);
  const std::uint32_t n = read_symbols(s, out.data(), static_cast<std::uint32_t>(out.size()));
  EXPECT_GT(n, 10000u);
  EXPECT_EQ(allocations - before, 0);
}

}  // namespace
}  // namespace tamrak
