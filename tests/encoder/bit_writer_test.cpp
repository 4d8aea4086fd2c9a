// The bit writer and the gamma writer, read back through the bit reader.

#include "encoder/bit_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "bitstream/gamma.h"
#include "encoder/gamma_writer.h"
#include "tests/bitstream/file_stream.h"

namespace tamrak {
namespace {

using testing::FileStream;
using Bytes = std::vector<std::uint8_t>;

TEST(BitWriter, BigEndianWordsAndZeroPaddedFlush) {
  BitWriter w;
  put_bits(w, 0x1, 4);
  put_bits(w, 0x23, 8);
  put_bits(w, 0x456789A, 28);
  EXPECT_EQ(bits_written(w), 40u);
  EXPECT_EQ(w.bytes, (Bytes{0x12, 0x34, 0x56, 0x78}));  // whole words only
  flush_bits(w);
  EXPECT_EQ(w.bytes, (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0x00, 0x00, 0x00}));
  flush_bits(w);  // nothing pending: nothing added
  EXPECT_EQ(w.bytes.size(), 8u);
  put_bit(w, 1);
  put_bits(w, 0, 0);
  put_bits(w, 0xFFFFFFFF, 32);
  flush_bits(w);
  EXPECT_EQ(Bytes(w.bytes.begin() + 8, w.bytes.end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0}));
}

TEST(BitWriter, RandomFieldsReadBack) {
  std::mt19937 rng(99);
  std::vector<std::pair<std::uint32_t, int>> fields;
  BitWriter w;
  for (int i = 0; i < 20000; ++i) {
    const int n = static_cast<int>(rng() % 33);
    const std::uint32_t value = n == 32 ? rng() : rng() & ((1u << n) - 1);
    fields.emplace_back(value, n);
    if (n == 1) {
      put_bit(w, value);
    } else {
      put_bits(w, value, n);
    }
  }
  const std::uint64_t total = bits_written(w);
  flush_bits(w);
  ASSERT_EQ(w.bytes.size() % 4, 0u);
  FileStream f(w.bytes);
  BitStream& s = f.stream();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    ASSERT_EQ(get_bits(s, fields[i].second), fields[i].first) << "field " << i;
  }
  // Then only the padding, up to the word's end.
  const int padding = static_cast<int>((32 - total % 32) % 32);
  EXPECT_EQ(get_bits(s, padding), 0u);
  EXPECT_EQ(get_bit(s), 1);
}

TEST(GammaWriter, CodeLengths) {
  const std::pair<std::uint32_t, int> cases[] = {
      {1, 1}, {2, 3}, {3, 3}, {4, 5}, {31, 9}, {32, 11}, {37, 11}, {0x80000000u, 63}, {0xFFFFFFFFu, 63}};
  for (const auto& [value, length] : cases) {
    BitWriter w;
    EXPECT_EQ(put_gamma(w, value), length) << value;
    EXPECT_EQ(bits_written(w), static_cast<std::uint64_t>(length)) << value;
  }
  BitWriter w;
  EXPECT_EQ(put_gamma(w, 0), 0);
  EXPECT_EQ(bits_written(w), 0u);
}

TEST(GammaWriter, EveryValueShapeAtEveryRegisterPosition) {
  // Table look-ups, the pair-by-pair path and pairs that straddle two words,
  // each followed by a marker that shows the code's bits were taken exactly.
  std::vector<std::uint32_t> values;
  for (std::uint32_t v = 1; v <= 300; ++v) values.push_back(v);
  for (int p = 9; p < 32; ++p) {
    const std::uint32_t lead = 1u << p;
    values.push_back(lead);                               // data bits all 0
    values.push_back(lead | (lead - 1));                  // all 1
    values.push_back(lead | (0x55555555u & (lead - 1)));  // alternating
  }
  for (int start = 0; start < 32; ++start) {
    // Each code begins at bit `start` of a register word.
    BitWriter w;
    std::vector<int> pads;
    for (std::uint32_t v : values) {
      pads.push_back(static_cast<int>((start + 32 - bits_written(w) % 32) % 32));
      put_bits(w, 0, pads.back());
      put_gamma(w, v);
      put_bits(w, 0xA5, 8);
    }
    flush_bits(w);
    FileStream f(w.bytes);
    BitStream& s = f.stream();
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(get_bits(s, pads[i]), 0u);
      ASSERT_EQ((32 - s.bits_left) % 32, start);
      ASSERT_EQ(read_gamma(s), values[i]) << "start " << start;
      ASSERT_EQ(get_bits(s, 8), 0xA5u) << "value " << values[i] << " start " << start;
    }
  }
}

}  // namespace
}  // namespace tamrak
