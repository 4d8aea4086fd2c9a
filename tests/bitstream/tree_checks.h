#pragma once
// Test helpers for adaptive Huffman trees: the check of every invariant, a
// printout of the slots in use, and the codes derived from the parent links.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bitstream/huffman_tree.h"
#include "fuzz/tree_invariants.h"

namespace tamrak::testing {

// The first broken invariant of a tree (the fuzz targets' checker), or ""
// when all hold.
inline std::string tree_violation(const HuffmanTree& tree) {
  const char* broken = fuzz::tree_violation(tree);
  return broken != nullptr ? broken : "";
}

// The branch bits from the root down to `slot`, found through the parent
// links.
inline std::string code_of(const HuffmanTree& tree, int slot) {
  std::string bits;
  for (int s = slot; s != ROOT_SLOT; s = tree.nodes[s].parent) bits.insert(bits.begin(), (s & 1) ? '1' : '0');
  return bits;
}

using SymbolNames = std::map<std::uint32_t, std::string>;

inline std::string leaf_name(const HuffmanTree& tree, int slot, const SymbolNames& names) {
  const std::uint32_t code = tree.nodes[slot].child_or_code;
  if (code == ESCAPE_CODE) return "escape";
  const std::uint32_t symbol = code & ~LEAF_FLAG;
  const auto it = names.find(symbol);
  return it != names.end() ? it->second : std::to_string(symbol);
}

// The slots in use, lowest first: "510: X 1; 511: escape 1; root (510, 511) 2".
inline std::string describe_slots(const HuffmanTree& tree, const SymbolNames& names) {
  std::string out;
  for (int s = tree.next_free; s <= ROOT_SLOT; ++s) {
    const std::uint32_t code = tree.nodes[s].child_or_code;
    if (!out.empty()) out += "; ";
    out += s == ROOT_SLOT ? "root" : std::to_string(s) + ":";
    if (code & LEAF_FLAG) {
      out.append(" ").append(leaf_name(tree, s, names));
    } else {
      out += s == ROOT_SLOT ? " (" : " node (";
      out.append(std::to_string(code)).append(", ").append(std::to_string(code + 1)).append(")");
    }
    out.append(" ").append(std::to_string(tree.nodes[s].weight));
  }
  return out;
}

// Every leaf's code, in code order: "escape 0, Y 10, X 11".
inline std::string describe_codes(const HuffmanTree& tree, const SymbolNames& names) {
  std::vector<std::pair<std::string, std::string>> codes;
  for (int s = tree.next_free; s < ROOT_SLOT; ++s) {
    if (tree.nodes[s].child_or_code & LEAF_FLAG) codes.emplace_back(code_of(tree, s), leaf_name(tree, s, names));
  }
  std::sort(codes.begin(), codes.end());
  std::string out;
  for (const auto& [code, name] : codes) out += (out.empty() ? "" : ", ") + name + " " + code;
  return out;
}

// Slot of the leaf holding `symbol`, or -1.
inline int slot_of(const HuffmanTree& tree, std::uint32_t symbol) {
  for (int s = tree.next_free; s < ROOT_SLOT; ++s) {
    if (tree.nodes[s].child_or_code == (symbol | LEAF_FLAG)) return s;
  }
  return -1;
}

}  // namespace tamrak::testing
