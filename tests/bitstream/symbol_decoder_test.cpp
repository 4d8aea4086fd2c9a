// Symbol decoding: the worked bit sequences, owed zeros across calls, run
// lengths 0 and 1, the end of the data, and the model's life cycle.

#include "bitstream/symbol_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/bitstream/file_stream.h"
#include "tests/bitstream/tree_checks.h"

namespace tamrak {
namespace {

using testing::bits_to_bytes;
using testing::describe_codes;
using testing::FileStream;
using testing::slot_of;

using Bytes = std::vector<std::uint8_t>;

long bits_consumed(const BitStream& s) { return (s.cursor - s.buffer.data()) * 8 - s.bits_left; }

// Byte 5 raw, byte 0 raw, run length 3 as gamma 110, then byte 5, byte 0 and
// length 3 each as the code 0 of its tree.
const char* const WORKED_BITS = "00000101 00000000 110 0 0 0";

struct SplitCase {
  const char* name;
  std::vector<std::uint32_t> counts;
  std::vector<Bytes> expected;
  std::uint32_t owed_after;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class WorkedSequence : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WorkedSequence, SplitAcrossCalls) {
  const SplitCase& c = GetParam();
  FileStream f(bits_to_bytes(WORKED_BITS));
  BitStream& s = f.stream();
  ASSERT_EQ(reset_symbol_model(s), 0);
  for (std::size_t call = 0; call < c.counts.size(); ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    Bytes out(c.counts[call] + 4, 0xEE);
    const std::uint32_t n = read_symbols(s, out.data(), c.counts[call]);
    EXPECT_EQ(n, c.counts[call]);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.expected[call]);
    EXPECT_EQ(out[c.counts[call]], 0xEE) << "wrote past the count";
  }
  EXPECT_EQ(s.zero_run_left, c.owed_after);
  // All 22 code bits and no more, however the bytes were asked for.
  EXPECT_EQ(bits_consumed(s), 22);
}

const Bytes FIRST = {5, 0, 0, 0, 5, 0};

INSTANTIATE_TEST_SUITE_P(
    Counts, WorkedSequence,
    ::testing::Values(
        SplitCase{"Eight", {8}, {{5, 0, 0, 0, 5, 0, 0, 0}}, 0},
        SplitCase{"SixThenTwo", {6, 2}, {FIRST, {0, 0}}, 0},
        SplitCase{"SixThenOne", {6, 1}, {FIRST, {0}}, 1},
        SplitCase{"SixThenZeroThenTwo", {6, 0, 2}, {FIRST, {}, {0, 0}}, 0},
        SplitCase{"OneThenSeven", {1, 7}, {{5}, {0, 0, 0, 5, 0, 0, 0}}, 0},
        SplitCase{"FourThenFour", {4, 4}, {{5, 0, 0, 0}, {5, 0, 0, 0}}, 0},
        SplitCase{"ThreeThenFive", {3, 5}, {{5, 0, 0}, {0, 5, 0, 0, 0}}, 0}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(SymbolDecoder, OwedZerosNeedNoBits) {
  FileStream f(bits_to_bytes(WORKED_BITS));
  BitStream& s = f.stream();
  ASSERT_EQ(reset_symbol_model(s), 0);
  Bytes out(8);
  ASSERT_EQ(read_symbols(s, out.data(), 6), 6u);
  const long consumed = bits_consumed(s);
  const std::uint32_t word = s.word;
  ASSERT_EQ(read_symbols(s, out.data(), 2), 2u);
  EXPECT_EQ(bits_consumed(s), consumed);
  EXPECT_EQ(s.word, word);
}

TEST(SymbolDecoder, NothingBeforeAModelIsPrepared) {
  FileStream f(bits_to_bytes(WORKED_BITS));
  BitStream& s = f.stream();
  Bytes out(8, 0xEE);
  EXPECT_EQ(read_symbols(s, out.data(), 8), 0u);
  EXPECT_EQ(out, Bytes(8, 0xEE));
  EXPECT_EQ(s.cursor, nullptr);  // nothing was loaded
  EXPECT_EQ(s.bits_left, 0);
}

TEST(SymbolDecoder, RunLengthOneAddsNoZero) {
  // Byte 0 raw, length 1 as gamma 0, then byte 3 through context 0's escape.
  FileStream f(bits_to_bytes("00000000 0 1 00000011"));
  BitStream& s = f.stream();
  ASSERT_EQ(reset_symbol_model(s), 0);
  Bytes out(2);
  EXPECT_EQ(read_symbols(s, out.data(), 2), 2u);
  EXPECT_EQ(out, (Bytes{0, 3}));
}

TEST(SymbolDecoder, RunLengthZeroAtTheEndOfTheData) {
  // Three raw bytes and a raw 0 fill exactly one word; the length's gamma
  // code then meets the end of the data and gives 0.
  FileStream f(bits_to_bytes("00000101 00000111 00001001 00000000"));
  BitStream& s = f.stream();
  ASSERT_EQ(reset_symbol_model(s), 0);
  Bytes out(10, 0xEE);
  EXPECT_EQ(read_symbols(s, out.data(), 10), 4u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{5, 7, 9, 0, 0xEE}));
  const HuffmanTree& lengths = s.tree_set->trees[LENGTH_TREE];
  EXPECT_GE(slot_of(lengths, 0), 0);
  EXPECT_EQ(s.zero_run_left, 0u);
  EXPECT_EQ(read_symbols(s, out.data(), 10), 0u);
}

TEST(SymbolDecoder, EscapeCutShortByTheEndOfTheData) {
  // Byte 5 raw twice (contexts 0 and 5), nine 5s as one-bit codes, then the
  // escape code 0 with only the 6 bits 000011 left: byte 3. Context 3 is
  // empty, so its raw read at the end gives byte 0, whose length gamma code
  // gives 0; context 0's walk then meets the end.
  FileStream f(bits_to_bytes("00000101 00000101 0 11111111 0 000011"));
  BitStream& s = f.stream();
  ASSERT_EQ(reset_symbol_model(s), 0);
  Bytes out(20, 0xEE);
  const std::uint32_t n = read_symbols(s, out.data(), 20);
  Bytes expected(11, 5);
  expected.push_back(3);
  expected.push_back(0);
  ASSERT_EQ(n, expected.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + n), expected);
  EXPECT_GE(slot_of(s.tree_set->trees[5], 3), 0);
  EXPECT_GE(slot_of(s.tree_set->trees[3], 0), 0);
}

TEST(SymbolDecoder, WrappedGammaLengthEndsTheBytes) {
  // Byte 0 raw, then the 31-pair gamma code of all-1 data bits.
  std::string bits = "00000000 1";
  for (int i = 0; i < 30; ++i) bits += "11";
  bits += "10";
  FileStream f(bits_to_bytes(bits));
  BitStream& s = f.stream();
  ASSERT_EQ(reset_symbol_model(s), 0);
  Bytes out(5, 0xEE);
  EXPECT_EQ(read_symbols(s, out.data(), 5), 1u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0xEE);
  EXPECT_EQ(s.tree_set->trees[LENGTH_TREE].escape_slot, NULL_SLOT);  // nothing added
}

TEST(SymbolDecoder, TreeExampleThroughTheBits) {
  // The seven events of the tree example as a decoder meets them in one
  // context: X raw, escape + Y, X, escape + Z, X, Y, Y.
  constexpr std::uint32_t X = 0x58, Y = 0x59, Z = 0x5A;
  FileStream f(bits_to_bytes("01011000 1 01011001 01 0 01011010 11 101 101"));
  BitStream& s = f.stream();
  HuffmanTree tree{};
  tree_initialize(tree);
  std::vector<std::uint32_t> symbols;
  for (int i = 0; i < 7; ++i) symbols.push_back(read_tree_byte(s, tree));
  EXPECT_EQ(symbols, (std::vector<std::uint32_t>{X, Y, X, Z, X, Y, Y}));
  EXPECT_EQ(describe_codes(tree, {{X, "X"}, {Y, "Y"}, {Z, "Z"}}), "Z 00, Y 01, escape 10, X 11");
}

TEST(SymbolDecoder, WalkEndingInsideACodeGivesTheEndMarker) {
  // Tree with X 0 and escape 1 after one raw byte; the data then ends.
  FileStream f(bits_to_bytes("00000000 00000000 00000000 01011000"));
  BitStream& s = f.stream();
  ASSERT_EQ(get_bits(s, 24), 0u);
  HuffmanTree tree{};
  tree_initialize(tree);
  EXPECT_EQ(read_tree_byte(s, tree), 0x58u);
  const std::uint16_t total = tree.nodes[ROOT_SLOT].weight;
  EXPECT_EQ(read_tree_byte(s, tree), SYMBOL_END);
  EXPECT_EQ(tree.nodes[ROOT_SLOT].weight, total);  // nothing counted
}

TEST(SymbolDecoder, FreshModelReusesTheTreeSet) {
  FileStream f(bits_to_bytes(WORKED_BITS));
  BitStream& s = f.stream();
  const Bytes expected = {5, 0, 0, 0, 5, 0};
  ASSERT_EQ(reset_symbol_model(s), 0);
  const HuffmanTreeSet* set = s.tree_set.get();
  Bytes out(6);
  ASSERT_EQ(read_symbols(s, out.data(), 6), 6u);
  ASSERT_EQ(s.zero_run_left, 2u);

  // The same bits again decode the same only if every tree, the context and
  // the owed zeros start afresh.
  f.seek(0);
  ASSERT_EQ(reset_symbol_model(s), 0);
  EXPECT_EQ(s.tree_set.get(), set);
  EXPECT_EQ(s.zero_run_left, 0u);
  EXPECT_EQ(s.current_tree, &s.tree_set->trees[0]);
  ASSERT_EQ(read_symbols(s, out.data(), 6), 6u);
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace tamrak
