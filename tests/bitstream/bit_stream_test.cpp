// The bit reader over temporary files: bit order, the zero fill of the last
// word, the no-data results, refills and resets.

#include "bitstream/bit_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "tests/bitstream/file_stream.h"

namespace tamrak {
namespace {

using testing::FileStream;

TEST(BitStream, LastFiveBytesEndInZeroFillThenNoData) {
  // Three bytes before the read position must not show.
  FileStream f({0xAA, 0xBB, 0xCC, 0x12, 0x34, 0x56, 0x78, 0x9A});
  f.seek(3);
  BitStream& s = f.stream();
  EXPECT_EQ(get_bits(s, 4), 0x1u);
  EXPECT_EQ(get_bits(s, 8), 0x23u);
  EXPECT_EQ(get_bits(s, 32), 0x456789A0u);
  EXPECT_EQ(get_bits(s, 16), 0u);
  EXPECT_EQ(get_bits(s, 4), 0u);
  EXPECT_EQ(get_bit(s), 1);
  EXPECT_EQ(get_bits(s, 8), 0u);
  EXPECT_EQ(get_bit(s), 1);
}

TEST(BitStream, ReadSpanningTwoWords) {
  // 27 zero bits, then the five 1 bits left in the register.
  FileStream f({0x00, 0x00, 0x00, 0x1F, 0xAB, 0xCD, 0xEF, 0x01});
  BitStream& s = f.stream();
  EXPECT_EQ(get_bits(s, 27), 0u);
  EXPECT_EQ(s.bits_left, 5);
  EXPECT_EQ(get_bits(s, 32), 0xFD5E6F78u);
  EXPECT_EQ(s.bits_left, 5);
}

TEST(BitStream, SingleBitsOfTheLastByteAndItsFill) {
  FileStream f({0x80});
  BitStream& s = f.stream();
  std::vector<int> results;
  for (int i = 0; i < 34; ++i) results.push_back(get_bit(s));
  std::vector<int> expected(34, 0);
  expected[0] = -1;
  expected[32] = 1;
  expected[33] = 1;
  EXPECT_EQ(results, expected);
}

TEST(BitStream, WholeWordsAreBigEndianAndNeedNoFill) {
  FileStream f({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  BitStream& s = f.stream();
  EXPECT_EQ(get_bits(s, 32), 0x01020304u);
  EXPECT_EQ(s.bits_left, 0);
  EXPECT_EQ(get_bits(s, 32), 0x05060708u);
  // A length that is a multiple of 4: no data right after the last bit.
  EXPECT_EQ(get_bit(s), 1);
}

TEST(BitStream, ShortValueWhenTheDataEndsFirst) {
  FileStream f({0x00, 0x00, 0x00, 0x05});
  BitStream& s = f.stream();
  EXPECT_EQ(get_bits(s, 29), 0u);
  EXPECT_EQ(get_bits(s, 8), 5u);  // only the bits 101 were left
  EXPECT_EQ(get_bits(s, 8), 0u);
}

TEST(BitStream, ZeroBitsConsumeNothing) {
  FileStream f({0x80});
  BitStream& s = f.stream();
  EXPECT_EQ(get_bits(s, 0), 0u);
  EXPECT_EQ(get_bit(s), -1);
  EXPECT_EQ(get_bits(s, 31), 0u);
  EXPECT_EQ(get_bits(s, 0), 0u);  // no data left either
  EXPECT_EQ(get_bit(s), 1);
}

TEST(BitStream, NoDataLeavesTheRegisterAlone) {
  FileStream f({0xF0, 0x00, 0x00, 0x00});
  BitStream& s = f.stream();
  EXPECT_EQ(get_bits(s, 32), 0xF0000000u);
  const std::uint32_t word = s.word;
  EXPECT_EQ(load_word(s), 1);
  EXPECT_EQ(s.bits_left, 0);
  EXPECT_EQ(s.word, word);
}

TEST(BitStream, ResetStartsAtTheFilePosition) {
  FileStream f({0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55});
  BitStream& s = f.stream();
  EXPECT_EQ(get_bits(s, 4), 0xFu);
  // The whole file is buffered now; the reset drops it.
  f.seek(6);
  EXPECT_EQ(get_bits(s, 8), 0x33u);
  EXPECT_EQ(get_bits(s, 16), 0x4455u);
  EXPECT_EQ(get_bits(s, 8), 0u);
  EXPECT_EQ(get_bit(s), 1);
  // After a no-data result the reader recovers once the file is repositioned.
  f.seek(4);
  EXPECT_EQ(get_bits(s, 8), 0x11u);
}

TEST(BitStream, RefillsBlockByBlock) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 21; ++i) bytes.push_back(static_cast<std::uint8_t>(7 * i + 1));
  FileStream f(bytes, 5);  // rounded up to 8 bytes: refills at 8, 16 and 21
  BitStream& s = f.stream();
  EXPECT_EQ(s.buffer_size, 8u);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(get_bits(s, 8), bytes[i]) << "byte " << i;
  EXPECT_EQ(get_bits(s, 24), 0u);  // fill of the last word
  EXPECT_EQ(get_bit(s), 1);
}

TEST(BitStream, NoFileMeansNoData) {
  BitStream s;
  ASSERT_EQ(bit_stream_init(s, 64), 0);
  std::uint8_t byte = 0;
  EXPECT_EQ(read_source(s, &byte, 1), 0u);
  EXPECT_EQ(get_bit(s), 1);
  EXPECT_EQ(get_bits(s, 8), 0u);
}

TEST(BitStream, UnallocatableBufferMeansNoData) {
  FileStream f({0xFF, 0xFF, 0xFF, 0xFF});
  BitStream& s = f.stream();
  // A size that cannot be rounded to a 32-bit multiple of 4.
  EXPECT_EQ(bit_stream_init(s, 0xFFFFFFFFu), 1);
  bit_stream_attach(s, f.file());
  EXPECT_EQ(s.buffer_size, 0u);
  EXPECT_EQ(get_bit(s), 1);
  EXPECT_EQ(get_bits(s, 8), 0u);
}

// The three sources give the same bits from the same position: a worked
// case at the end of the data (zero fill, then no data), and a long random
// read across several refills of a small buffer, after a seek.
TEST(BitStream, MemoryAndDescriptorSourcesReadAsTheFileDoes) {
  const std::vector<std::uint8_t> tail = {0xAA, 0xBB, 0xCC, 0x12, 0x34, 0x56, 0x78, 0x9A};
  FileStream f(tail);
  const int fd = fileno(f.file());
  for (int source = 0; source < 2; ++source) {
    SCOPED_TRACE(source == 0 ? "memory" : "descriptor");
    BitStream s;
    ASSERT_EQ(bit_stream_init(s, 32768), 0);
    if (source == 0) {
      bit_stream_attach_memory(s, tail, 3);
    } else {
      bit_stream_attach_descriptor(s, fd, 3);
    }
    EXPECT_EQ(get_bits(s, 4), 0x1u);
    EXPECT_EQ(get_bits(s, 8), 0x23u);
    EXPECT_EQ(get_bits(s, 32), 0x456789A0u);
    EXPECT_EQ(get_bits(s, 20), 0u);
    EXPECT_EQ(get_bit(s), 1);
    // A seek drops what is buffered and starts again at the new position.
    bit_stream_seek(s, 1);
    EXPECT_EQ(get_bits(s, 16), 0xBBCCu);
  }

  std::mt19937 rng(3);
  std::vector<std::uint8_t> bytes(1001);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  FileStream file_source(bytes, 16);
  file_source.seek(5);
  BitStream memory;
  BitStream descriptor;
  ASSERT_EQ(bit_stream_init(memory, 16), 0);
  ASSERT_EQ(bit_stream_init(descriptor, 16), 0);
  bit_stream_attach_memory(memory, bytes, 0);
  bit_stream_attach_descriptor(descriptor, fileno(file_source.file()), 0);
  bit_stream_seek(memory, 5);
  bit_stream_seek(descriptor, 5);
  for (int i = 0; i < 400; ++i) {
    const int n = static_cast<int>(rng() % 33);
    const std::uint32_t expected = get_bits(file_source.stream(), n);
    ASSERT_EQ(get_bits(memory, n), expected) << "read " << i;
    ASSERT_EQ(get_bits(descriptor, n), expected) << "read " << i;
  }
  EXPECT_EQ(get_bit(memory), get_bit(file_source.stream()));
}

}  // namespace
}  // namespace tamrak
