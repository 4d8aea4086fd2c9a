// The fused symbol decoder (the walk, and the decode tables it installs for the
// later reads of a model) against the plain one, run side by side on the same
// bytes: after every read both must have given the same bytes and left the
// same register, buffer position, owed zeros, context and trees. The bits are
// random, or made by the encoder from coefficient-like bytes, and are cut at
// every byte, read through tiny buffers and entered at every bit offset.

#include "bitstream/fused_symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encoder/symbol_encoder.h"
#include "fuzz/tree_invariants.h"
#include "tests/bitstream/file_stream.h"
#include "tests/support/coefficient_bytes.h"

namespace tamrak {
namespace {

using testing::bits_to_bytes;
using testing::coefficient_like;
using testing::FileStream;
using Bytes = std::vector<std::uint8_t>;

// What a reader does before its next symbol read.
struct Step {
  bool fresh_model = false;
  bool drop_bits = false;
  int raw_bits = 0;  // taken with get_bits, as a parameter field is
  std::uint32_t count = 0;
};

// The first difference between the two streams, or "" when there is none.
std::string difference(const BitStream& a, const BitStream& b) {
  if (a.bits_left != b.bits_left) return "bits_left";
  if (a.word != b.word) return "word";
  if (a.bytes_left != b.bytes_left) return "bytes_left";
  if ((a.cursor == nullptr) != (b.cursor == nullptr) ||
      (a.cursor != nullptr && a.cursor - a.buffer.data() != b.cursor - b.buffer.data())) {
    return "cursor";
  }
  if (a.zero_run_left != b.zero_run_left) return "zero_run_left";
  if (!a.tree_set || !b.tree_set) return a.tree_set == b.tree_set ? "" : "tree set";
  if (a.current_tree - a.tree_set->trees.data() != b.current_tree - b.tree_set->trees.data()) {
    return "context";
  }
  for (std::size_t t = 0; t < a.tree_set->trees.size(); ++t) {
    const HuffmanTree& x = a.tree_set->trees[t];
    const HuffmanTree& y = b.tree_set->trees[t];
    // The slots below next_free hold nothing (a new set leaves them as
    // the allocation gave them).
    if (x.escape_slot != y.escape_slot || x.next_free != y.next_free ||
        std::memcmp(x.nodes.data() + x.next_free, y.nodes.data() + y.next_free,
                    sizeof x.nodes[0] * (ROOT_SLOT + 1 - x.next_free)) != 0) {
      return "tree " + std::to_string(t);
    }
    if (x.escape_slot != NULL_SLOT && fuzz::tree_violation(y, true) != nullptr) {
      return "tree " + std::to_string(t) + " of the fast decoder: " + fuzz::tree_violation(y, true);
    }
  }
  return "";
}

// Runs `steps` on two readers of `data`, the plain decoder on one and the
// fused one on the other, and compares them after every step. Gives the total
// of bytes decoded, so that callers can check the case decoded something.
std::uint64_t run_side_by_side(const Bytes& data, std::uint32_t buffer_size,
                               const std::vector<Step>& steps) {
  FileStream plain_file(data, buffer_size);
  FileStream fused_file(data, buffer_size);
  BitStream& plain = plain_file.stream();
  BitStream& fused = fused_file.stream();
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    for (BitStream* s : {&plain, &fused}) {
      if (step.fresh_model) {
        EXPECT_EQ(reset_symbol_model(*s), 0);
      }
      if (step.drop_bits) reset_bits(*s);
      if (step.raw_bits > 0) get_bits(*s, step.raw_bits);
    }
    Bytes plain_out(step.count + 1, 0xEE);
    Bytes fused_out(step.count + 1, 0xEE);
    const std::uint32_t plain_got = plain.tree_set ? fill_symbol_bytes(plain, plain_out.data(), step.count) : 0;
    // The installed decoder: in the first read of a model the walk for young
    // trees and the decode tables for settled ones, the tables from the
    // second read on.
    const std::uint32_t fused_got = read_symbols(fused, fused_out.data(), step.count);
    EXPECT_EQ(fused_got, plain_got);
    EXPECT_EQ(fused_out, plain_out);
    const std::string differs = difference(plain, fused);
    EXPECT_EQ(differs, "");
    if (fused_got != plain_got || fused_out != plain_out || !differs.empty()) return total;
    total += plain_got;
  }
  return total;
}

Bytes encoded(const Bytes& data) {
  SymbolEncoder encoder;
  EXPECT_EQ(reset_symbol_encoder(encoder), 0);
  BitWriter writer;
  EXPECT_EQ(encode_symbols(encoder, writer, data), 0);
  flush_bits(writer);
  return writer.bytes;
}

Bytes random_bytes(std::size_t n, std::mt19937& rng) {
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Reads of random sizes, now and then a packet boundary (bits dropped, raw
// bits taken) and a fresh model.
std::vector<Step> random_steps(std::size_t n, std::uint32_t mean_count, std::mt19937& rng) {
  std::vector<Step> steps(n);
  steps[0].fresh_model = true;
  for (std::size_t i = 0; i < n; ++i) {
    Step& s = steps[i];
    const unsigned pick = rng() % 8;
    if (i > 0 && pick == 0) s.fresh_model = true;
    if (pick == 1) s.drop_bits = true;
    if (pick <= 2) s.raw_bits = static_cast<int>(rng() % 33);
    s.count = rng() % (2 * mean_count + 1);
  }
  return steps;
}

TEST(FusedSymbols, RandomBits) {
  std::mt19937 rng(11);
  for (std::uint32_t buffer_size : {4u, 8u, 12u, 64u, 32768u}) {
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE("buffer " + std::to_string(buffer_size) + ", trial " + std::to_string(trial));
      const Bytes data = random_bytes(256 + rng() % 4096, rng);
      EXPECT_GT(run_side_by_side(data, buffer_size, random_steps(40, 300, rng)), 0u);
    }
  }
}

TEST(FusedSymbols, MostlyZeroBits) {
  // Long runs of 0 bits keep choosing the same branches: deep codes, the
  // same bytes over and over, trees that halve their counts.
  std::mt19937 rng(12);
  for (std::uint32_t buffer_size : {4u, 32768u}) {
    Bytes data(20000);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 8 == 0 ? 1u << (rng() % 8) : 0);
    EXPECT_GT(run_side_by_side(data, buffer_size, {{true, false, 0, 200000}}), 0u);
  }
}

TEST(FusedSymbols, EncoderStreams) {
  std::mt19937 rng(13);
  const Bytes data = coefficient_like(60000, rng);
  const Bytes bits = encoded(data);
  // One call for everything gives back the encoder's input.
  {
    FileStream f(bits);
    BitStream& s = f.stream();
    ASSERT_EQ(reset_symbol_model(s), 0);
    Bytes out(data.size());
    ASSERT_EQ(fill_symbol_bytes_fused(s, out.data(), static_cast<std::uint32_t>(out.size())),
              data.size());
    EXPECT_EQ(out, data);
  }
  for (std::uint32_t buffer_size : {4u, 20u, 32768u}) {
    SCOPED_TRACE("buffer " + std::to_string(buffer_size));
    // Plain reads of random sizes, one model for the whole stream.
    std::vector<Step> steps(400);
    std::uint64_t asked = 0;
    for (Step& s : steps) asked += s.count = rng() % 601;
    steps[0].fresh_model = true;
    // The zero bits that complete the last word may decode to more bytes.
    EXPECT_GE(run_side_by_side(bits, buffer_size, steps), std::min<std::uint64_t>(asked, data.size()));
  }
}

TEST(FusedSymbols, EveryCutOfAnEncoderStream) {
  // The data ends inside every code in turn: walks, raw bytes and gamma
  // lengths cut short, through a one-word buffer and a large one.
  std::mt19937 rng(14);
  const Bytes bits = encoded(coefficient_like(700, rng));
  for (std::size_t size = 0; size <= bits.size(); ++size) {
    const Bytes cut(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(size));
    for (std::uint32_t buffer_size : {4u, 32768u}) {
      SCOPED_TRACE("size " + std::to_string(size) + ", buffer " + std::to_string(buffer_size));
      run_side_by_side(cut, buffer_size, {{true, false, 0, 500}, {false, false, 0, 500}});
      if (HasFailure()) return;
    }
  }
}

TEST(FusedSymbols, EveryBitOffset) {
  // Raw bits before the symbols shift every refill to each bit offset of the
  // register, with the buffer's end one, two or many words on.
  std::mt19937 rng(15);
  const Bytes bits = encoded(coefficient_like(3000, rng));
  Bytes shifted(4 + bits.size(), 0);
  std::copy(bits.begin(), bits.end(), shifted.begin() + 4);
  for (int offset = 0; offset <= 32; ++offset) {
    for (std::uint32_t buffer_size : {4u, 8u, 32768u}) {
      SCOPED_TRACE("offset " + std::to_string(offset) + ", buffer " + std::to_string(buffer_size));
      run_side_by_side(shifted, buffer_size,
                       {{true, false, offset, 1000}, {false, false, 0, 7}, {false, false, 0, 5000}});
      if (HasFailure()) return;
    }
  }
}

TEST(FusedSymbols, GammaLengthsNearTheEnd) {
  // Byte 0 raw, then a length's gamma code of p pairs with only some of its
  // bits left before the end of the data, at several positions in the word.
  for (int lead : {0, 5, 16, 23, 30, 31}) {
    for (int pairs = 1; pairs <= 12; ++pairs) {
      for (int kept = 0; kept <= 2 * pairs + 1; ++kept) {
        std::string code = "1";
        for (int p = 0; p < pairs; ++p) code += p + 1 < pairs ? "11" : "10";
        std::string pattern = std::string(static_cast<std::size_t>(lead), '0') + "00000000" +
                              code.substr(0, static_cast<std::size_t>(kept));
        SCOPED_TRACE(pattern);
        run_side_by_side(bits_to_bytes(pattern), 4, {{true, false, lead, 3}, {false, false, 0, 3}});
        if (HasFailure()) return;
      }
    }
  }
}

TEST(FusedSymbols, ANewModelDecodesAlikeWhateverItsSetHeldBefore) {
  // A reset empties each tree without clearing its slots. Neither what a
  // different stream left in the set nor any pattern in the slots may change
  // what a new model decodes, with either decoder, from encoder bits (of
  // coefficient-like bytes, or of few values, whose trees halve) or hostile
  // bits (random, or mostly zeros), the same as with a set of zeros.
  std::mt19937 rng(16);
  const Bytes other = encoded(coefficient_like(30000, rng));
  Bytes few_bytes(200000);  // trees that halve again and again
  for (auto& b : few_bytes) b = static_cast<std::uint8_t>(1 + rng() % 3);
  Bytes zero_bits(100000);  // deep codes, the same bytes over and over
  for (auto& b : zero_bits) b = static_cast<std::uint8_t>(rng() % 8 == 0 ? 1u << (rng() % 8) : 0);
  const Bytes inputs[] = {encoded(coefficient_like(150000, rng)), encoded(few_bytes),
                          random_bytes(20000, rng), zero_bits};
  // How the reused set is left before the reset: every byte set to a
  // pattern (-1: random bytes), or (-2) as decoding `other` left it.
  const int fills[] = {0xFF, 0xA5, -1, -2};
  for (const bool fused : {false, true}) {
    const auto read = [fused](BitStream& s, Bytes& out) {
      return fused ? fill_symbol_bytes_fused(s, out.data(), static_cast<std::uint32_t>(out.size()))
                   : fill_symbol_bytes(s, out.data(), static_cast<std::uint32_t>(out.size()));
    };
    for (const Bytes& input : inputs) {
      for (const int fill : fills) {
        SCOPED_TRACE(::testing::Message() << (fused ? "fused" : "plain") << ", input of "
                                          << input.size() << " bytes, fill " << fill);
        auto set = std::make_unique<HuffmanTreeSet>();
        if (fill == -2) {
          FileStream before_file(other);
          BitStream& before = before_file.stream();
          before.tree_set = std::move(set);
          ASSERT_EQ(reset_symbol_model(before), 0);
          Bytes out(200000);
          EXPECT_GT(read(before, out), 20000u);
          set = std::move(before.tree_set);
        } else {
          auto* raw = reinterpret_cast<std::uint8_t*>(set.get());
          for (std::size_t i = 0; i < sizeof(HuffmanTreeSet); ++i) {
            raw[i] = static_cast<std::uint8_t>(fill >= 0 ? fill : static_cast<int>(rng()));
          }
        }
        FileStream reused_file(input);
        BitStream& reused = reused_file.stream();
        reused.tree_set = std::move(set);
        ASSERT_EQ(reset_symbol_model(reused), 0);
        FileStream fresh_file(input);
        BitStream& fresh = fresh_file.stream();
        fresh.tree_set = std::make_unique<HuffmanTreeSet>();  // all zeros
        ASSERT_EQ(reset_symbol_model(fresh), 0);
        // Reads of several sizes, the last past the end of the data.
        std::uint64_t total = 0;
        for (const std::size_t count : {1u, 777u, 40000u, 300000u}) {
          Bytes expected(count);
          Bytes actual(count);
          const std::uint32_t expected_got = read(fresh, expected);
          ASSERT_EQ(read(reused, actual), expected_got) << "count " << count;
          ASSERT_EQ(actual, expected) << "count " << count;
          ASSERT_EQ(difference(fresh, reused), "") << "count " << count;
          total += expected_got;
        }
        EXPECT_GT(total, 10000u);
      }
    }
  }
}

}  // namespace
}  // namespace tamrak
