// The adaptive Huffman tree: the worked seven-step example slot by slot, the
// rebuild after halving, the halving threshold and the full-tree rule.

#include "bitstream/huffman_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "tests/bitstream/tree_checks.h"

namespace tamrak {
namespace {

using testing::describe_codes;
using testing::describe_slots;
using testing::slot_of;
using testing::SymbolNames;
using testing::tree_violation;

constexpr std::uint32_t X = 'x', Y = 'y', Z = 'z';
const SymbolNames XYZ = {{X, "X"}, {Y, "Y"}, {Z, "Z"}};

void hit_symbol(HuffmanTree& tree, std::uint32_t symbol) {
  const int slot = slot_of(tree, symbol);
  ASSERT_GE(slot, 0) << "symbol " << symbol;
  tree_count_hit(tree, slot);
}

void hit_escape(HuffmanTree& tree) { tree_count_hit(tree, tree.escape_slot); }

// What the decoder does with a symbol: counts it, or counts the escape leaf
// (when there is one) and adds the symbol.
void code_symbol(HuffmanTree& tree, std::uint32_t symbol) {
  const int slot = slot_of(tree, symbol);
  if (slot >= 0) {
    tree_count_hit(tree, slot);
    return;
  }
  if (tree.escape_slot != NULL_SLOT) hit_escape(tree);
  tree_add_symbol(tree, symbol);
}

TEST(HuffmanTree, SevenStepExample) {
  struct Step {
    std::function<void(HuffmanTree&)> event;
    const char* slots;
    const char* codes;
  };
  const Step steps[] = {
      {[](HuffmanTree& t) { tree_add_symbol(t, X); },
       "510: X 1; 511: escape 1; root (510, 511) 2", "X 0, escape 1"},
      {[](HuffmanTree& t) { hit_escape(t); tree_add_symbol(t, Y); },
       "508: Y 1; 509: X 1; 510: node (508, 509) 2; 511: escape 2; root (510, 511) 4",
       "Y 00, X 01, escape 1"},
      {[](HuffmanTree& t) { hit_symbol(t, X); },
       "508: Y 1; 509: X 2; 510: escape 2; 511: node (508, 509) 3; root (510, 511) 5",
       "escape 0, Y 10, X 11"},
      {[](HuffmanTree& t) { hit_escape(t); tree_add_symbol(t, Z); },
       "506: Z 1; 507: Y 1; 508: node (506, 507) 2; 509: X 2; 510: escape 3; "
       "511: node (508, 509) 4; root (510, 511) 7",
       "escape 0, Z 100, Y 101, X 11"},
      // X grows to 3 with the escape leaf, also 3, right above it: no move.
      {[](HuffmanTree& t) { hit_symbol(t, X); },
       "506: Z 1; 507: Y 1; 508: node (506, 507) 2; 509: X 3; 510: escape 3; "
       "511: node (508, 509) 5; root (510, 511) 8",
       "escape 0, Z 100, Y 101, X 11"},
      {[](HuffmanTree& t) { hit_symbol(t, Y); },
       "506: Z 1; 507: Y 2; 508: node (506, 507) 3; 509: X 3; 510: escape 3; "
       "511: node (508, 509) 6; root (510, 511) 9",
       "escape 0, Z 100, Y 101, X 11"},
      {[](HuffmanTree& t) { hit_symbol(t, Y); },
       "506: Z 1; 507: Y 3; 508: escape 3; 509: X 3; 510: node (506, 507) 4; "
       "511: node (508, 509) 6; root (510, 511) 10",
       "Z 00, Y 01, escape 10, X 11"},
  };
  HuffmanTree tree{};
  tree_initialize(tree);
  int number = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(number++));
    step.event(tree);
    EXPECT_EQ(tree_violation(tree), "");
    EXPECT_EQ(describe_slots(tree, XYZ), step.slots);
    EXPECT_EQ(describe_codes(tree, XYZ), step.codes);
  }
}

// One slot's weight and child_or_code; parents follow from the latter.
struct SlotSpec {
  std::uint16_t weight;
  std::uint32_t child_or_code;
};

// A tree built by hand: `slots` fill next_free up to the root.
HuffmanTree make_tree(int next_free, const std::vector<SlotSpec>& slots) {
  HuffmanTree tree{};
  tree_initialize(tree);
  tree.next_free = next_free;
  for (int i = 0; i < static_cast<int>(slots.size()); ++i) {
    const int s = next_free + i;
    tree.nodes[s].weight = slots[i].weight;
    tree.nodes[s].child_or_code = slots[i].child_or_code;
    if (slots[i].child_or_code == ESCAPE_CODE) tree.escape_slot = s;
    if ((slots[i].child_or_code & LEAF_FLAG) == 0) {
      tree.nodes[slots[i].child_or_code].parent = static_cast<std::uint16_t>(s);
      tree.nodes[slots[i].child_or_code + 1].parent = static_cast<std::uint16_t>(s);
    }
  }
  tree.nodes[ROOT_SLOT].parent = NULL_SLOT;
  tree_keep_table(tree);
  return tree;
}

constexpr std::uint32_t P = 'p', Q = 'q', R = 'r';

// Leaves P, Q, escape, R with counts 2, 2, 4, 4: codes P 00, Q 01, escape 10,
// R 11.
HuffmanTree pqr_tree() {
  return make_tree(506, {{2, P | LEAF_FLAG},
                         {2, Q | LEAF_FLAG},
                         {4, ESCAPE_CODE},
                         {4, R | LEAF_FLAG},
                         {4, 506},
                         {8, 508},
                         {12, 510}});
}

// The invariant check itself: each broken rule of a sound tree is named.
TEST(HuffmanTree, TheInvariantCheckNamesEachBrokenRule) {
  const HuffmanTree sound = pqr_tree();
  ASSERT_EQ(tree_violation(sound), "");
  struct Breakage {
    void (*apply)(HuffmanTree&);
    const char* violation;
  };
  const Breakage breakages[] = {
      {[](HuffmanTree& t) {
         tree_initialize(t);
         t.nodes[ROOT_SLOT].weight = 1;
       },
       "empty tree with a root weight"},
      {[](HuffmanTree& t) { t.next_free = 507; }, "next_free out of range or odd"},
      {[](HuffmanTree& t) { t.nodes[ROOT_SLOT].parent = 511; }, "root has a parent"},
      {[](HuffmanTree& t) { t.nodes[506].weight = 0; }, "zero weight"},
      {[](HuffmanTree& t) { t.nodes[506].weight = 3; }, "weights decrease going up"},
      {[](HuffmanTree& t) { t.nodes[507].parent = 511; },
       "slot is not among its parent's children"},
      {[](HuffmanTree& t) { t.nodes[511].weight = 9; },
       "internal weight is not the sum of its children"},
      {[](HuffmanTree& t) { t.nodes[508].child_or_code = R | LEAF_FLAG; },
       "not exactly one escape leaf"},
      {[](HuffmanTree& t) { t.escape_slot = 509; }, "escape_slot does not hold an escape leaf"},
      // P and Q trade slots (a sound tree) behind the decode table's back.
      {[](HuffmanTree& t) { std::swap(t.nodes[506].child_or_code, t.nodes[507].child_or_code); },
       "a decode table entry differs from the walk"},
      {[](HuffmanTree& t) { t.table[63].bits = 3; }, "a decode table entry differs from the walk"},
      {[](HuffmanTree& t) { t.inner_slots[3] = 510 * sizeof(HuffmanSlot); },
       "an inner slot of the decode table differs from the walk"},
      // The place at depth 2 of the codes 00…: P's leaf, no internal node.
      {[](HuffmanTree& t) { t.inner_slots[4] = 506 * sizeof(HuffmanSlot); },
       "a place of the decode table below a leaf does not lead to its sink"},
      {[](HuffmanTree& t) { t.inner_slots[63] = table_sink_offset(4); },
       "a place of the decode table below a leaf does not lead to its sink"},
      {[](HuffmanTree& t) { t.table_sinks[2].weight = TABLE_SINK_NEIGHBOUR_WEIGHT; },
       "a sink of the decode table weighs as much as the node above it"},
  };
  for (const Breakage& b : breakages) {
    HuffmanTree tree = sound;
    b.apply(tree);
    EXPECT_EQ(tree_violation(tree), b.violation);
  }
}

// The plain halving and its fast form, for the cases both must pass.
const std::pair<const char*, void (*)(HuffmanTree&)> HALVINGS[] = {
    {"plain", tree_halve_counts}, {"fast", tree_halve_counts_fast}};

TEST(HuffmanTree, RebuildPutsNewNodeBelowEqualWeights) {
  const SymbolNames names = {{P, "P"}, {Q, "Q"}, {R, "R"}};
  for (const auto& [name, halve] : HALVINGS) {
    SCOPED_TRACE(name);
    HuffmanTree tree = pqr_tree();
    ASSERT_EQ(tree_violation(tree), "");
    ASSERT_EQ(describe_codes(tree, names), "P 00, Q 01, escape 10, R 11");
    halve(tree);
    EXPECT_EQ(tree_violation(tree), "");
    EXPECT_EQ(describe_slots(tree, names),
              "506: P 1; 507: Q 1; 508: node (506, 507) 2; 509: escape 2; 510: R 2; "
              "511: node (508, 509) 4; root (510, 511) 6");
    EXPECT_EQ(describe_codes(tree, names), "R 0, P 100, Q 101, escape 11");
    EXPECT_EQ(tree.next_free, 506);
  }
}

TEST(HuffmanTree, HalvingRoundsUp) {
  for (const auto& [name, halve] : HALVINGS) {
    SCOPED_TRACE(name);
    HuffmanTree tree{};
    tree_initialize(tree);
    for (std::uint32_t symbol : {'a', 'b', 'c', 'd'}) tree_add_symbol(tree, symbol);
    // Counts a 1, b 2, c 3, d 4, escape 5.
    for (std::uint32_t symbol : {'b', 'c', 'c', 'd', 'd', 'd'}) hit_symbol(tree, symbol);
    for (int i = 0; i < 4; ++i) hit_escape(tree);
    ASSERT_EQ(tree.nodes[ROOT_SLOT].weight, 15);
    halve(tree);
    EXPECT_EQ(tree_violation(tree), "");
    EXPECT_EQ(tree.nodes[slot_of(tree, 'a')].weight, 1);
    EXPECT_EQ(tree.nodes[slot_of(tree, 'b')].weight, 1);
    EXPECT_EQ(tree.nodes[slot_of(tree, 'c')].weight, 2);
    EXPECT_EQ(tree.nodes[slot_of(tree, 'd')].weight, 2);
    EXPECT_EQ(tree.nodes[tree.escape_slot].weight, 3);
    EXPECT_EQ(tree.nodes[ROOT_SLOT].weight, 9);
  }
}

TEST(HuffmanTree, HalvesWhenAHitReaches16384) {
  HuffmanTree tree{};
  tree_initialize(tree);
  tree_add_symbol(tree, X);  // X 1, escape 1
  for (int i = 0; i < 16381; ++i) hit_symbol(tree, X);
  EXPECT_EQ(tree.nodes[ROOT_SLOT].weight, 16383);
  EXPECT_EQ(tree.nodes[slot_of(tree, X)].weight, 16382);  // not halved
  hit_symbol(tree, X);                                    // root 16384
  EXPECT_EQ(tree_violation(tree), "");
  EXPECT_EQ(tree.nodes[slot_of(tree, X)].weight, 8192);
  EXPECT_EQ(tree.nodes[tree.escape_slot].weight, 1);
  EXPECT_EQ(tree.nodes[ROOT_SLOT].weight, 8193);
}

TEST(HuffmanTree, AddingNeverHalves) {
  HuffmanTree tree{};
  tree_initialize(tree);
  tree_add_symbol(tree, X);
  for (int i = 0; i < 16381; ++i) hit_symbol(tree, X);
  tree_add_symbol(tree, Y);  // root 16384 by an addition
  EXPECT_EQ(tree.nodes[ROOT_SLOT].weight, 16384);
  EXPECT_EQ(tree.nodes[slot_of(tree, X)].weight, 16382);
  hit_escape(tree);  // root 16385: X 8191, escape 1, Y 1
  EXPECT_EQ(tree_violation(tree), "");
  EXPECT_EQ(tree.nodes[slot_of(tree, X)].weight, 8191);
  EXPECT_EQ(tree.nodes[ROOT_SLOT].weight, 8193);
}

// Adds the byte values 0..255; `prepare` then sets the counts.
HuffmanTree full_tree(const std::function<void(HuffmanTree&)>& prepare) {
  HuffmanTree tree{};
  tree_initialize(tree);
  for (std::uint32_t v = 0; v < 256; ++v) tree_add_symbol(tree, v);
  prepare(tree);
  return tree;
}

TEST(HuffmanTree, FullTreeReplacesTheLowestSymbol) {
  struct Case {
    const char* name;
    std::function<void(HuffmanTree&)> prepare;
    bool escape_lowest;
  };
  const Case cases[] = {
      // Escape heavier than the rest: a symbol is lowest.
      {"symbol lowest", [](HuffmanTree& t) { hit_escape(t); }, false},
      // Every symbol counted once more: the escape alone is lightest.
      {"escape lowest",
       [](HuffmanTree& t) {
         for (std::uint32_t v = 0; v < 256; ++v) hit_symbol(t, v);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HuffmanTree tree = full_tree(c.prepare);
    ASSERT_EQ(tree.next_free, 0);
    ASSERT_EQ(tree_violation(tree), "");
    ASSERT_EQ(tree.nodes[0].child_or_code == ESCAPE_CODE, c.escape_lowest);
    const int victim = c.escape_lowest ? 1 : 0;
    const std::uint32_t lost = tree.nodes[victim].child_or_code & ~LEAF_FLAG;
    const HuffmanTree before = tree;

    tree_add_symbol(tree, 300);
    EXPECT_EQ(tree.nodes[victim].child_or_code, 300 | LEAF_FLAG);
    EXPECT_EQ(slot_of(tree, lost), -1);
    EXPECT_EQ(tree.next_free, 0);
    EXPECT_EQ(tree.escape_slot, before.escape_slot);
    for (int s = 0; s <= ROOT_SLOT; ++s) {
      EXPECT_EQ(tree.nodes[s].weight, before.nodes[s].weight) << "slot " << s;
      EXPECT_EQ(tree.nodes[s].parent, before.nodes[s].parent) << "slot " << s;
      if (s != victim) {
        EXPECT_EQ(tree.nodes[s].child_or_code, before.nodes[s].child_or_code) << "slot " << s;
      }
    }
  }
}

TEST(HuffmanTree, InvariantsHoldThroughLongUse) {
  // A skewed mix of hits and new symbols, past the full tree and through
  // many halvings; every hit's partner is also checked against a plain scan.
  std::mt19937 rng(1234);
  HuffmanTree tree{};
  tree_initialize(tree);
  std::uint32_t next_symbol = 0;
  int halvings = 0;
  for (int op = 0; op < 150000; ++op) {
    const std::uint16_t before = tree.nodes[ROOT_SLOT].weight;
    if (tree.escape_slot == NULL_SLOT || rng() % 16 == 0) {
      if (tree.escape_slot != NULL_SLOT) hit_escape(tree);
      tree_add_symbol(tree, next_symbol++);
    } else {
      // Favour the heavy end, where the slots are high, and go down to a leaf.
      const int span = ROOT_SLOT - tree.next_free;
      int slot = ROOT_SLOT - 1 - static_cast<int>((rng() % span) * (rng() % span) / span);
      while ((tree.nodes[slot].child_or_code & LEAF_FLAG) == 0) {
        slot = static_cast<int>(tree.nodes[slot].child_or_code + rng() % 2);
      }
      // The partner search against a plain scan, for the node grown by one.
      HuffmanTree grown = tree;
      ++grown.nodes[slot].weight;
      int scan = slot;
      while (scan + 1 < ROOT_SLOT && grown.nodes[scan + 1].weight < grown.nodes[slot].weight) ++scan;
      ASSERT_EQ(tree_partner_slot(grown, slot), scan) << "after operation " << op;
      tree_count_hit(tree, slot);
    }
    if (tree.nodes[ROOT_SLOT].weight < before) ++halvings;
    const std::string violation = tree_violation(tree);
    ASSERT_EQ(violation, "") << "after operation " << op;
  }
  EXPECT_GT(next_symbol, 256u);
  EXPECT_GT(halvings, 5);
}

// The first difference between two trees' records, or "" when there is none.
std::string tree_difference(const HuffmanTree& a, const HuffmanTree& b) {
  if (a.escape_slot != b.escape_slot) return "escape_slot";
  if (a.next_free != b.next_free) return "next_free";
  for (int s = 0; s <= ROOT_SLOT; ++s) {
    const HuffmanSlot& x = a.nodes[s];
    const HuffmanSlot& y = b.nodes[s];
    if (x.weight != y.weight || x.parent != y.parent || x.child_or_code != y.child_or_code) {
      return "slot " + std::to_string(s);
    }
  }
  return "";
}

TEST(HuffmanTree, FastReorderAndAddMatchThePlainOnesAfterEveryOperation) {
  // Two trees fed the same operations, one through tree_reorder and
  // tree_add_symbol, one through their fast forms; the whole record must
  // agree after every operation. Uniform symbols make long runs of equal
  // weights (long partner searches), Fibonacci-like ones the deepest trees,
  // and both go past the full tree and through halvings.
  for (const bool deep : {false, true}) {
    SCOPED_TRACE(deep ? "Fibonacci-like symbols" : "uniform symbols");
    std::mt19937 rng(deep ? 77 : 78);
    std::geometric_distribution<std::uint32_t> fibonacci_like(0.382);
    HuffmanTree plain{};
    HuffmanTree fast{};
    tree_initialize(plain);
    tree_initialize(fast);
    // Both keep decode tables, which the invariant check compares with
    // walks of the tree after every operation.
    tree_keep_table(plain);
    tree_keep_table(fast);
    int halvings = 0;
    int adds = 0;
    for (int op = 0; op < 200000; ++op) {
      const std::uint32_t symbol =
          deep ? std::min<std::uint32_t>(fibonacci_like(rng), 300) : rng() % 300;
      const int slot = slot_of(plain, symbol);
      // A symbol not in the tree hits the escape (if any) and is added.
      const int hit = slot >= 0 ? slot : plain.escape_slot;
      if (hit != NULL_SLOT) {
        const std::uint16_t before = plain.nodes[ROOT_SLOT].weight;
        tree_count_hit(plain, hit);
        ++fast.nodes[hit].weight;
        tree_reorder_fast(fast, hit);
        if (fast.nodes[ROOT_SLOT].weight > HALVING_LIMIT) tree_halve_counts_fast(fast);
        if (plain.nodes[ROOT_SLOT].weight < before) ++halvings;
        ASSERT_EQ(tree_difference(plain, fast), "") << "after the hit of operation " << op;
      }
      if (slot < 0) {
        tree_add_symbol(plain, symbol);
        tree_add_symbol_fast(fast, symbol);
        ++adds;
        ASSERT_EQ(tree_difference(plain, fast), "") << "after the addition of operation " << op;
      }
      ASSERT_EQ(tree_violation(fast), "") << "after operation " << op;
      ASSERT_EQ(tree_violation(plain), "") << "after operation " << op;
    }
    EXPECT_GT(halvings, 5);
    EXPECT_GT(adds, deep ? 20 : 256);
  }
}

TEST(HuffmanTree, FastHalvingMatchesThePlainOneOnEveryShape) {
  // Trees grown by the plain operations are halved both ways every few
  // operations (not only at the limit), and the copies compared whole:
  // few symbols, all 256 and more (the full tree), counts that are mostly
  // equal (long runs of ties between leaves and new nodes) or spread out,
  // and trees that were halved before.
  struct Shape {
    const char* name;
    std::uint32_t symbols;  // symbol range
    bool skewed;            // Fibonacci-like rather than uniform
    int every;              // operations between halvings compared
  };
  const Shape shapes[] = {{"two symbols", 2, false, 3},     {"few, uniform", 5, false, 7},
                          {"many, uniform", 300, false, 97}, {"few, skewed", 12, true, 11},
                          {"many, skewed", 400, true, 61}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::mt19937 rng(shape.symbols);
    std::geometric_distribution<std::uint32_t> skewed(0.2);
    HuffmanTree tree{};
    tree_initialize(tree);
    int compared = 0;
    for (int op = 0; op < 40000; ++op) {
      code_symbol(tree, shape.skewed ? std::min(skewed(rng), shape.symbols - 1)
                                     : rng() % shape.symbols);
      if (op % shape.every != 0) continue;
      HuffmanTree plain = tree;
      HuffmanTree fast = tree;
      tree_halve_counts(plain);
      tree_halve_counts_fast(fast);
      ASSERT_EQ(tree_difference(plain, fast), "") << "after operation " << op;
      ++compared;
      // Go on from the halved tree now and then: halvings of halved trees.
      if (op % (7 * shape.every) == 0) tree = plain;
    }
    EXPECT_GT(compared, 300);
  }
}

// A chain of `pairs` internal nodes, each the sibling of a leaf, with the
// weights of the Fibonacci numbers (the escape leaf at the bottom): the
// deepest tree of its total weight, its longest codes `pairs` bits long.
HuffmanTree fibonacci_chain(int pairs) {
  HuffmanTree tree{};
  tree.next_free = ROOT_SLOT - 2 * pairs;
  std::uint16_t a = 1;  // the pair's lighter node
  std::uint16_t b = 1;
  for (int k = 0; k < pairs; ++k) {
    const int low = tree.next_free + 2 * k;
    const int parent = k + 1 < pairs ? low + 3 : ROOT_SLOT;
    // Pair k: a leaf below and, from pair 1 on, the internal node of pair k - 1.
    tree.nodes[low] = {a, static_cast<std::uint16_t>(parent), k == 0 ? ESCAPE_CODE : (k | LEAF_FLAG)};
    tree.nodes[low + 1] = {b, static_cast<std::uint16_t>(parent),
                           k == 0 ? (1000u | LEAF_FLAG) : static_cast<std::uint32_t>(low - 2)};
    const std::uint16_t sum = static_cast<std::uint16_t>(a + b);
    a = b;
    b = sum;
  }
  tree.nodes[ROOT_SLOT] = {static_cast<std::uint16_t>(tree.nodes[ROOT_SLOT - 2].weight +
                                                      tree.nodes[ROOT_SLOT - 1].weight),
                           NULL_SLOT, static_cast<std::uint32_t>(ROOT_SLOT - 2)};
  tree.escape_slot = tree.next_free;
  tree_keep_table(tree);
  return tree;
}

TEST(HuffmanTree, CodesPastTheBoundAreAViolation) {
  EXPECT_EQ(tree_violation(fibonacci_chain(MAX_CODE_BITS)), "");
  EXPECT_EQ(tree_violation(fibonacci_chain(MAX_CODE_BITS + 1)), "a code longer than MAX_CODE_BITS");
}

int deepest_leaf(const HuffmanTree& tree) {
  int deepest = 0;
  for (int s = tree.next_free; s < ROOT_SLOT; ++s) {
    if ((tree.nodes[s].child_or_code & LEAF_FLAG) == 0) continue;
    int depth = 0;
    for (int a = s; a != ROOT_SLOT; a = tree.nodes[a].parent) ++depth;
    deepest = std::max(deepest, depth);
  }
  return deepest;
}

TEST(HuffmanTree, NoCodeIsLongerThanTheBound) {
  // Hits in proportions falling by the golden ratio grow the deepest trees
  // there are (their weights follow the Fibonacci numbers); many halvings
  // later the longest code must still be within MAX_CODE_BITS, and come near.
  std::mt19937 rng(99);
  std::geometric_distribution<std::uint32_t> fibonacci_like(0.382);
  HuffmanTree tree{};
  tree_initialize(tree);
  int deepest = 0;
  for (int op = 0; op < 300000; ++op) {
    code_symbol(tree, std::min<std::uint32_t>(fibonacci_like(rng), 200));
    deepest = std::max(deepest, deepest_leaf(tree));
  }
  EXPECT_LE(deepest, MAX_CODE_BITS);
  EXPECT_GE(deepest, MAX_CODE_BITS - 3);
}

}  // namespace
}  // namespace tamrak
