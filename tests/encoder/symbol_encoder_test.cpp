// The symbol encoder against the decoder: hand-worked bit sequences, and
// byte sequences of every shape that must come back unchanged through
// read_symbols, in one call or split into calls of any sizes.

#include "encoder/symbol_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <span>
#include <ostream>
#include <string>
#include <vector>

#include "bitstream/symbol_decoder.h"
#include "tests/bitstream/file_stream.h"

namespace tamrak {
namespace {

using testing::bits_to_bytes;
using testing::FileStream;
using Bytes = std::vector<std::uint8_t>;

Bytes flushed(BitWriter w) {
  flush_bits(w);
  return w.bytes;
}

// bits_to_bytes completed with zero bytes to a whole word, as a flush does.
Bytes word_padded(const char* bits) {
  Bytes bytes = bits_to_bytes(bits);
  while (bytes.size() % 4 != 0) bytes.push_back(0);
  return bytes;
}

TEST(SymbolEncoder, WritesTheWorkedBits) {
  struct Case {
    const char* name;
    Bytes data;
    std::uint32_t max_run;
    const char* bits;
  };
  const Case cases[] = {
      // Raw 5, raw 0, gamma 3; then 5, 0 and 3 each as the code 0.
      {"runs of three", {5, 0, 0, 0, 5, 0, 0, 0}, 0, "00000101 00000000 110 0 0 0"},
      // Five zeros in pieces of at most 2: raw 0 + gamma 2; 0 as code 0 +
      // length 2 as code 0; 0 as code 1 + escape 0 and gamma 1 (code 0).
      {"split run", {0, 0, 0, 0, 0}, 2, "00000000 100 0 0 1 0 0"},
      // A run of 1 costs a length code like any other.
      {"lone zero", {0, 3}, 0, "00000000 0 1 00000011"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SymbolEncoder encoder;
    encoder.max_run = c.max_run;
    ASSERT_EQ(reset_symbol_encoder(encoder), 0);
    BitWriter w;
    ASSERT_EQ(encode_symbols(encoder, w, c.data), 0);
    EXPECT_EQ(flushed(w), word_padded(c.bits));
  }
}

TEST(SymbolEncoder, TreeExampleCodes) {
  // The tree example's seven events in one context: X raw, escape + Y, X,
  // escape + Z, X, Y, Y.
  HuffmanTree tree{};
  tree_initialize(tree);
  BitWriter w;
  for (std::uint32_t symbol : {0x58, 0x59, 0x58, 0x5A, 0x58, 0x59, 0x59}) write_tree_byte(w, tree, symbol);
  EXPECT_EQ(flushed(w), word_padded("01011000 1 01011001 01 0 01011010 11 101 101"));
}

TEST(SymbolEncoder, RefusesWhatItCannotCode) {
  SymbolEncoder encoder;
  BitWriter w;
  const Bytes data = {1, 0, 0, 0};
  EXPECT_EQ(encode_symbols(encoder, w, data), 1);  // no model yet
  ASSERT_EQ(reset_symbol_encoder(encoder), 0);
  EXPECT_EQ(encode_symbols(encoder, w, data, 5), 2);
  // A run into the look-ahead owes 2 zeros; data that lacks them is refused.
  ASSERT_EQ(encode_symbols(encoder, w, data, 2), 0);
  EXPECT_EQ(encoder.zero_run_left, 2u);
  const std::uint64_t bits = bits_written(w);
  EXPECT_EQ(encode_symbols(encoder, w, Bytes{0, 7}), 2);
  EXPECT_EQ(bits_written(w), bits);
  EXPECT_EQ(encoder.zero_run_left, 2u);
  EXPECT_EQ(encode_symbols(encoder, w, Bytes{0, 0, 7}), 0);
  EXPECT_EQ(encoder.zero_run_left, 0u);
}

// ---- Round trips -------------------------------------------------------

Bytes encode_all(SymbolEncoder& encoder, const Bytes& data) {
  EXPECT_EQ(reset_symbol_encoder(encoder), 0);
  BitWriter w;
  EXPECT_EQ(encode_symbols(encoder, w, data), 0);
  return flushed(std::move(w));
}

// Decodes `total` bytes with read_symbols calls of random sizes around
// `mean_call` (0 means one call for everything).
Bytes decode_in_calls(const Bytes& bits, std::size_t total, std::size_t mean_call, std::mt19937& rng) {
  FileStream f(bits);
  BitStream& s = f.stream();
  EXPECT_EQ(reset_symbol_model(s), 0);
  Bytes out(total);
  std::size_t done = 0;
  while (done < total) {
    std::size_t want = mean_call == 0 ? total : rng() % (2 * mean_call + 1);
    want = std::min(want, total - done);
    const std::uint32_t got = read_symbols(s, out.data() + done, static_cast<std::uint32_t>(want));
    if (got != want) {
      ADD_FAILURE() << "asked for " << want << " bytes at " << done << ", got " << got;
      break;
    }
    done += want;
  }
  return out;
}

// What a shape must have made of the model, so that it tests what it claims.
using ModelCheck = std::function<void(const HuffmanTreeSet&, const Bytes&)>;

struct Shape {
  const char* name;
  std::function<Bytes(std::mt19937&)> make;
  std::uint32_t max_run;
  ModelCheck check = nullptr;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Shape& c, std::ostream* os) { *os << c.name; }

// Every code counts once, so a tree that coded more than 16384 bytes and
// totals less has halved; after a halving the total climbs back from about
// 8192, so more than 5 × 16384 codes mean several halvings.
void expect_halved(const HuffmanTreeSet& model, const Bytes& data, int context) {
  std::size_t codes = 0;
  for (std::size_t i = 1; i < data.size(); ++i) codes += data[i - 1] == context;
  EXPECT_GT(codes, 5u * 16384);
  EXPECT_LE(model.trees[context].nodes[ROOT_SLOT].weight, HALVING_LIMIT);
}

void append_zeros(Bytes& out, std::size_t n) { out.insert(out.end(), n, 0); }

Bytes uniform_bytes(std::mt19937& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Mostly small values and zeros, like the bytes of quantized coefficients:
// a few symbols grow heavy in each context, so trees halve again and again.
Bytes skewed_bytes(std::mt19937& rng, std::size_t n) {
  std::geometric_distribution<int> magnitude(0.35);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(std::min(magnitude(rng), 255));
  return out;
}

// Short stretches of non-zero bytes between zero runs of 1 to ~200000.
Bytes long_zero_runs(std::mt19937& rng, std::size_t n) {
  Bytes out;
  while (out.size() < n) {
    const int stretch = 1 + static_cast<int>(rng() % 20);
    for (int i = 0; i < stretch; ++i) out.push_back(static_cast<std::uint8_t>(1 + rng() % 255));
    const double exponent = std::uniform_real_distribution<double>(0.0, 17.6)(rng);
    append_zeros(out, static_cast<std::size_t>(std::exp2(exponent)));
  }
  return out;
}

// Byte 7 before every value: context 7 meets all 256 values, many times.
Bytes all_values_one_context(std::mt19937& rng) {
  Bytes values(256);
  std::iota(values.begin(), values.end(), 0);
  Bytes out;
  for (int round = 0; round < 400; ++round) {
    std::shuffle(values.begin(), values.end(), rng);
    for (std::uint8_t v : values) {
      out.push_back(7);
      out.push_back(v);
    }
  }
  return out;
}

// Zero runs of every length from 1 to 1500, each closed by a non-zero byte:
// the length tree fills and then gives up old lengths for new ones.
Bytes many_run_lengths(std::mt19937& rng) {
  std::vector<std::size_t> lengths(1500);
  std::iota(lengths.begin(), lengths.end(), 1);
  Bytes out;
  for (int round = 0; round < 3; ++round) {
    std::shuffle(lengths.begin(), lengths.end(), rng);
    for (std::size_t len : lengths) {
      append_zeros(out, len);
      out.push_back(static_cast<std::uint8_t>(1 + rng() % 255));
    }
  }
  return out;
}

class RoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(RoundTrip, DecodesBackExactly) {
  const Shape& shape = GetParam();
  std::mt19937 rng(2024);
  const Bytes data = shape.make(rng);
  SymbolEncoder encoder;
  encoder.max_run = shape.max_run;
  const Bytes bits = encode_all(encoder, data);
  if (shape.check) shape.check(*encoder.tree_set, data);
  for (std::size_t mean_call : {std::size_t{0}, std::size_t{1}, std::size_t{700}}) {
    if (mean_call == 1 && data.size() > 400000) continue;  // byte-sized calls on the smaller shapes
    SCOPED_TRACE("mean call " + std::to_string(mean_call));
    const Bytes back = decode_in_calls(bits, data.size(), mean_call, rng);
    const auto diff = std::mismatch(data.begin(), data.end(), back.begin());
    ASSERT_TRUE(diff.first == data.end()) << "first difference at byte " << (diff.first - data.begin());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RoundTrip,
    ::testing::Values(
        Shape{"Empty", [](std::mt19937&) { return Bytes{}; }, 0},
        Shape{"UniformBytes", [](std::mt19937& r) { return uniform_bytes(r, 300000); }, 0},
        Shape{"SkewedBytes", [](std::mt19937& r) { return skewed_bytes(r, 3000000); }, 0,
              [](const HuffmanTreeSet& m, const Bytes& d) { expect_halved(m, d, 1); }},
        Shape{"SkewedBytesRunsOfTwo", [](std::mt19937& r) { return skewed_bytes(r, 300000); }, 2},
        Shape{"AllZeros", [](std::mt19937&) { return Bytes(1000000, 0); }, 0},
        Shape{"AllZerosInPieces", [](std::mt19937&) { return Bytes(100000, 0); }, 255},
        Shape{"LongZeroRuns", [](std::mt19937& r) { return long_zero_runs(r, 3000000); }, 0},
        Shape{"LongZeroRunsSingleZeros", [](std::mt19937& r) { return long_zero_runs(r, 200000); }, 1},
        Shape{"LongZeroRunsInPieces", [](std::mt19937& r) { return long_zero_runs(r, 2000000); }, 1000},
        Shape{"AllValuesOneContext", all_values_one_context, 0,
              [](const HuffmanTreeSet& m, const Bytes& d) {
                EXPECT_EQ(m.trees[7].next_free, 0);
                expect_halved(m, d, 7);
              }},
        Shape{"ManyRunLengths", many_run_lengths, 0,
              [](const HuffmanTreeSet& m, const Bytes&) { EXPECT_EQ(m.trees[LENGTH_TREE].next_free, 0); }},
        Shape{"ManyRunLengthsInPieces", many_run_lengths, 700,
              [](const HuffmanTreeSet& m, const Bytes&) { EXPECT_EQ(m.trees[LENGTH_TREE].next_free, 0); }}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

TEST(SymbolEncoder, PacketsWithOwedZerosAndFreshModels) {
  // The decoder's use: one bit stream per packet, each read after a reset
  // of the reader, the model going on unless a packet asks for a fresh one.
  // Runs may reach into the next packet (not past a fresh model), whose
  // first zeros are then owed.
  std::mt19937 rng(77);
  const Bytes data = long_zero_runs(rng, 600000);
  struct Packet {
    std::size_t start, count;
    bool fresh;
    long offset;
  };
  std::vector<Packet> packets;
  for (std::size_t start = 0; start < data.size();) {
    const std::size_t count = std::min<std::size_t>(rng() % 6000, data.size() - start);
    packets.push_back({start, count, packets.empty() || rng() % 10 == 0, 0});
    start += count;
  }

  SymbolEncoder encoder;
  Bytes file;
  int packets_owing = 0;
  for (std::size_t p = 0; p < packets.size(); ++p) {
    if (packets[p].fresh) {
      ASSERT_EQ(reset_symbol_encoder(encoder), 0);
    }
    std::size_t end = data.size();
    for (std::size_t q = p + 1; q < packets.size(); ++q) {
      if (packets[q].fresh) {
        end = packets[q].start;
        break;
      }
    }
    BitWriter w;
    const std::span<const std::uint8_t> ahead(data.data() + packets[p].start, end - packets[p].start);
    ASSERT_EQ(encode_symbols(encoder, w, ahead, packets[p].count), 0);
    if (encoder.zero_run_left > 0) ++packets_owing;
    flush_bits(w);
    packets[p].offset = static_cast<long>(file.size());
    file.insert(file.end(), w.bytes.begin(), w.bytes.end());
  }
  EXPECT_GT(packets_owing, 10);

  FileStream f(file);
  BitStream& s = f.stream();
  for (std::size_t p = 0; p < packets.size(); ++p) {
    f.seek(packets[p].offset);
    if (packets[p].fresh) {
      ASSERT_EQ(reset_symbol_model(s), 0);
    }
    Bytes out(packets[p].count);
    ASSERT_EQ(read_symbols(s, out.data(), static_cast<std::uint32_t>(out.size())), out.size()) << "packet " << p;
    ASSERT_TRUE(std::equal(out.begin(), out.end(), data.begin() + static_cast<long>(packets[p].start)))
        << "packet " << p;
  }
}

}  // namespace
}  // namespace tamrak
