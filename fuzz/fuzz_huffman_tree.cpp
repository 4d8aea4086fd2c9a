// One adaptive Huffman tree driven by an arbitrary sequence of operations:
// add a symbol, count a hit on an existing leaf (once or many times), halve,
// initialize. The tree must keep its structural invariants (its decode
// table among them, always exact), and its leaves
// must hold exactly the counts of a plain model kept beside it: one count per
// symbol and one for the escape, every hit +1, halving rounding up, a halving
// whenever a hit lifts the total above 16383, and next_free = 512 - 2k for k
// symbols. The whole check (a walk of every slot) runs after each of the
// first operations, after every FULL_CHECK_PERIOD-th one and after the last;
// the others get the check of the root's weight and of next_free, so a
// broken tree is still caught, at the latest a few operations later.
//
// Input: a sequence of operations, each an operation byte followed by its
// operands.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "bitstream/huffman_tree.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/tree_invariants.h"

namespace tamrak::fuzz {
namespace {

constexpr int MAX_SYMBOLS = ROOT_SLOT / 2;
constexpr std::uint32_t LARGEST_SYMBOL = 0x7FFFFFFE;  // 0x7FFFFFFF reads as the escape
// Hits one input may count: enough to halve a tree a few times, few enough
// to keep every run short.
constexpr int HIT_BUDGET = 50000;
// Operations checked in full: every one of the first FULL_CHECK_PERIOD, then
// one in FULL_CHECK_PERIOD.
constexpr std::size_t FULL_CHECK_PERIOD = 16;

// What the tree must count, independent of how it arranges its slots. Byte
// symbols are looked up in a table, the rare wide ones in a map, so that the
// check after every operation stays cheap.
struct Model {
  bool empty = true;
  std::uint32_t escape = 0;
  std::array<std::uint32_t, 256> byte_counts{};  // 0: not in the tree
  std::map<std::uint32_t, std::uint32_t> wide_counts;
  std::size_t symbols = 0;
  std::uint32_t total = 0;  // escape + all counts

  std::uint32_t* find(std::uint32_t symbol) {
    if (symbol < 256) return byte_counts[symbol] != 0 ? &byte_counts[symbol] : nullptr;
    const auto it = wide_counts.find(symbol);
    return it != wide_counts.end() ? &it->second : nullptr;
  }
  void add(std::uint32_t symbol, std::uint32_t count) {
    if (symbol < 256) byte_counts[symbol] = count;
    else wide_counts[symbol] = count;
    ++symbols;
    total += count;
  }
  void erase(std::uint32_t symbol) {
    std::uint32_t& count = symbol < 256 ? byte_counts[symbol] : wide_counts[symbol];
    total -= count;
    --symbols;
    if (symbol < 256) count = 0;
    else wide_counts.erase(symbol);
  }
  void halve() {
    escape = (escape + 1) / 2;
    total = escape;
    for (auto& count : byte_counts) {
      if (count != 0) total += count = (count + 1) / 2;
    }
    for (auto& entry : wide_counts) total += entry.second = (entry.second + 1) / 2;
  }
  // A decoded code: +1, and a halving once the total passes the limit.
  void hit(std::uint32_t code) {
    if (code == ESCAPE_CODE) ++escape;
    else ++*find(code & ~LEAF_FLAG);
    if (++total > HALVING_LIMIT) halve();
  }
};

std::vector<int> leaf_slots(const HuffmanTree& tree) {
  std::vector<int> slots;
  if (tree.escape_slot == NULL_SLOT) return slots;
  for (int s = tree.next_free; s < ROOT_SLOT; ++s) {
    if ((tree.nodes[s].child_or_code & LEAF_FLAG) != 0) slots.push_back(s);
  }
  return slots;
}

void check(const HuffmanTree& tree, Model& model) {
  const char* broken = tree_violation(tree);
  require(broken == nullptr, broken);
  if (model.empty) {
    require(tree.escape_slot == NULL_SLOT, "tree not empty after initialize");
    return;
  }
  require(tree.next_free == ROOT_SLOT - 2 * static_cast<int>(model.symbols),
          "next_free is not 512 - 2k");
  std::size_t symbols = 0;
  for (int s = tree.next_free; s < ROOT_SLOT; ++s) {
    const std::uint32_t code = tree.nodes[s].child_or_code;
    if ((code & LEAF_FLAG) == 0) continue;
    if (code == ESCAPE_CODE) {
      require(tree.nodes[s].weight == model.escape, "escape count differs from the model");
      continue;
    }
    const std::uint32_t* count = model.find(code & ~LEAF_FLAG);
    require(count != nullptr, "leaf holds a symbol the model does not have");
    require(tree.nodes[s].weight == *count, "leaf count differs from the model");
    ++symbols;
  }
  require(symbols == model.symbols, "symbol leaves missing or doubled");
  require(tree.nodes[ROOT_SLOT].weight == static_cast<std::uint16_t>(model.total),
          "root weight is not the total count");
}

// The part of check() that costs no walk of the slots.
void check_totals(const HuffmanTree& tree, const Model& model) {
  if (model.empty) {
    require(tree.escape_slot == NULL_SLOT && tree.next_free == ROOT_SLOT,
            "tree not empty after initialize");
    return;
  }
  require(tree.next_free == ROOT_SLOT - 2 * static_cast<int>(model.symbols),
          "next_free is not 512 - 2k");
  require(tree.nodes[ROOT_SLOT].weight == static_cast<std::uint16_t>(model.total),
          "root weight is not the total count");
}

void add_symbol(HuffmanTree& tree, Model& model, std::uint32_t symbol) {
  if (!model.empty && model.find(symbol) != nullptr) {
    // Adding a symbol the tree holds is outside the contract: count it instead.
    const std::vector<int> slots = leaf_slots(tree);
    for (int s : slots) {
      if (tree.nodes[s].child_or_code == (symbol | LEAF_FLAG)) {
        model.hit(tree.nodes[s].child_or_code);
        tree_count_hit(tree, s);
        return;
      }
    }
    require(false, "model symbol not found in the tree");
  }
  if (model.empty) {
    model.empty = false;
    model.escape = 1;
    model.total = 1;
    model.add(symbol, 1);
  } else if (model.symbols < MAX_SYMBOLS) {
    model.add(symbol, 1);
  } else {
    // Full tree: the new symbol takes over the leaf in slot 0, or slot 1 when
    // slot 0 is the escape, and keeps that leaf's count.
    const int victim = tree.nodes[0].child_or_code == ESCAPE_CODE ? 1 : 0;
    const std::uint32_t old = tree.nodes[victim].child_or_code & ~LEAF_FLAG;
    const std::uint32_t* kept = model.find(old);
    require(kept != nullptr, "full tree's lowest leaf unknown to the model");
    const std::uint32_t count = *kept;
    model.erase(old);
    model.add(symbol, count);
  }
  tree_add_symbol(tree, symbol);
}

// Counts `times` hits on one leaf, chosen by `pick` among the leaves, as far
// as the budget of hits allows.
void hit_leaf(HuffmanTree& tree, Model& model, std::uint16_t pick, int times, int& budget) {
  const std::vector<int> slots = leaf_slots(tree);
  if (slots.empty()) return;
  times = std::min(times, budget);
  budget -= times;
  // Codes are unique here (no symbol is added twice), so the leaf is found
  // again by its code after each hit has moved it.
  // A hit only moves the leaf up, unless it halves the tree.
  const std::uint32_t code = tree.nodes[slots[pick % slots.size()]].child_or_code;
  int s = tree.next_free;
  for (int i = 0; i < times; ++i) {
    while (s < ROOT_SLOT && tree.nodes[s].child_or_code != code) ++s;
    require(s < ROOT_SLOT, "a counted leaf left the tree");
    const std::uint32_t before = model.total;
    model.hit(code);
    tree_count_hit(tree, s);
    if (model.total < before) s = tree.next_free;
  }
}

}  // namespace
}  // namespace tamrak::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamrak;
  using namespace tamrak::fuzz;
  FuzzInput input{data, size};
  // Slots below next_free are never read; filling them with a pattern makes a
  // read of one show up as a broken invariant instead of passing by luck.
  auto tree = std::make_unique<HuffmanTree>();
  for (auto& slot : tree->nodes) slot = {0xA5A5, 0xA5A5, 0xA5A5A5A5};
  tree_initialize(*tree);
  // The tree keeps a decode table, which every full check compares with a
  // walk of the tree for every value of its bits.
  tree_keep_table(*tree);
  Model model;
  int budget = HIT_BUDGET;
  check(*tree, model);
  for (std::size_t done = 1; !input.empty(); ++done) {
    const std::uint8_t op = input.byte();
    switch (op % 6) {
      case 0:
      case 1: {
        // Byte values mostly, as in the byte trees; wide values as in the
        // length tree, which is the one that can meet a full tree.
        std::uint32_t symbol = (op & 0x80) != 0 ? input.u32() & 0x7FFFFFFF : input.byte();
        if (symbol > LARGEST_SYMBOL) symbol = LARGEST_SYMBOL;
        add_symbol(*tree, model, symbol);
        break;
      }
      case 2:
        hit_leaf(*tree, model, input.u16(), 1, budget);
        break;
      case 3: {
        // Enough hits on one leaf to reach the halving limit in a few operations.
        const std::uint16_t pick = input.u16();
        hit_leaf(*tree, model, pick, 1 + 16 * input.byte(), budget);
        break;
      }
      case 4:
        tree_halve_counts(*tree);
        if (!model.empty) model.halve();
        break;
      case 5:
        tree_initialize(*tree);
        tree_keep_table(*tree);
        model = Model{};
        break;
    }
    if (done <= FULL_CHECK_PERIOD || done % FULL_CHECK_PERIOD == 0 || input.empty()) {
      check(*tree, model);
    } else {
      check_totals(*tree, model);
    }
  }
  return 0;
}
