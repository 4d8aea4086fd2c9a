#pragma once
// An adaptive Huffman tree's structural invariants, checked slot by slot.
// Written apart from the tree code so that the fuzz targets and the unit
// tests judge it by the rules alone.

#include <array>
#include <cstdint>

#include "bitstream/huffman_tree.h"

namespace tamrak::fuzz {

// The first broken invariant of `tree`, or nullptr when all hold:
//  - empty: next_free 512, escape_slot NULL_SLOT, root weight 0 and no child;
//  - otherwise next_free is even and below 511, the slots next_free..512
//    have weights >= 1 that never decrease going up, slot next_free is a
//    leaf, the root has no parent;
//  - every slot below the root has a parent above it whose children are the
//    even/odd pair holding the slot; every internal node's children sit in
//    an even/odd pair below it, point back at it, and their 16-bit sum is
//    its weight;
//  - exactly one escape leaf, in escape_slot; (512 - next_free) / 2 + 1
//    leaves in all;
//  - no leaf deeper than MAX_CODE_BITS;
//  - in a tree that keeps a table, every decode table entry is the node a
//    walk from the root reaches on the entry's TABLE_BITS bits, stopping at
//    a leaf or at that depth, the inner slots name the internal nodes
//    that walk passes and lead to the sinks at and below its leaf, and no
//    sink weighs as much as the node above it.
// With `escape_lookalikes`, further leaves coded ESCAPE_CODE are accepted:
// the length tree adds whatever value a gamma code gives, and 0x7FFFFFFF
// (which the decoder then takes as its end marker) makes such a leaf.
inline const char* tree_violation(const HuffmanTree& tree, bool escape_lookalikes = false) {
  const auto& n = tree.nodes;
  if (tree.escape_slot == NULL_SLOT) {
    if (tree.next_free != ROOT_SLOT) return "empty tree with next_free below 512";
    if (n[ROOT_SLOT].child_or_code != NULL_SLOT) return "empty tree whose root has children";
    if (n[ROOT_SLOT].weight != 0) return "empty tree with a root weight";
    return nullptr;
  }
  const int low = tree.next_free;
  if (low < 0 || low > 510 || low % 2 != 0) return "next_free out of range or odd";
  if (n[ROOT_SLOT].parent != NULL_SLOT) return "root has a parent";
  if ((n[ROOT_SLOT].child_or_code & LEAF_FLAG) != 0) return "root is a leaf";
  if ((n[low].child_or_code & LEAF_FLAG) == 0) return "slot next_free is not a leaf";
  int leaves = 0;
  int escapes = 0;
  for (int s = low; s <= ROOT_SLOT; ++s) {
    if (n[s].weight == 0) return "zero weight";
    if (s > low && n[s].weight < n[s - 1].weight) return "weights decrease going up";
    if (s < ROOT_SLOT) {
      const int parent = n[s].parent;
      if (parent <= s || parent > ROOT_SLOT) return "parent not above its child";
      if (n[parent].child_or_code != static_cast<std::uint32_t>(s & ~1)) {
        return "slot is not among its parent's children";
      }
    }
    const std::uint32_t code = n[s].child_or_code;
    if ((code & LEAF_FLAG) != 0) {
      ++leaves;
      if (code == ESCAPE_CODE) ++escapes;
      continue;
    }
    if (code % 2 != 0) return "children start at an odd slot";
    if (static_cast<int>(code) < low || static_cast<int>(code) + 1 >= s) {
      return "children not below their parent";
    }
    if (n[code].parent != s || n[code + 1].parent != s) return "child's parent link stale";
    if (n[s].weight != static_cast<std::uint16_t>(n[code].weight + n[code + 1].weight)) {
      return "internal weight is not the sum of its children";
    }
  }
  if (escapes != 1 && !(escape_lookalikes && escapes > 1)) return "not exactly one escape leaf";
  if (tree.escape_slot < low || tree.escape_slot >= ROOT_SLOT ||
      n[tree.escape_slot].child_or_code != ESCAPE_CODE) {
    return "escape_slot does not hold an escape leaf";
  }
  if (leaves != (ROOT_SLOT - low) / 2 + 1) return "leaf count does not match next_free";
  // Parents sit above their children: one pass down gives every depth.
  std::array<std::uint8_t, ROOT_SLOT + 1> depth{};
  for (int s = ROOT_SLOT - 1; s >= low; --s) {
    depth[s] = static_cast<std::uint8_t>(depth[n[s].parent] + 1);
    if (depth[s] > MAX_CODE_BITS) return "a code longer than MAX_CODE_BITS";
  }
  for (std::uint32_t i = 0; tree.keeps_table && i < (1u << TABLE_BITS); ++i) {
    int slot = ROOT_SLOT;
    int bits = 0;
    while ((n[slot].child_or_code & LEAF_FLAG) == 0 && bits < TABLE_BITS) {
      if (bits > 0 && tree.inner_slots[(1u << bits) + (i >> (TABLE_BITS - bits))] != slot * sizeof(HuffmanSlot)) {
        return "an inner slot of the decode table differs from the walk";
      }
      slot = static_cast<int>(n[slot].child_or_code + ((i >> (TABLE_BITS - 1 - bits)) & 1));
      ++bits;
    }
    const TableEntry& entry = tree.table[i];
    if (entry.slot != slot || entry.bits != bits || entry.child_or_code != n[slot].child_or_code) {
      return "a decode table entry differs from the walk";
    }
    for (int d = bits; d < TABLE_BITS; ++d) {
      if (tree.inner_slots[(1u << d) + (i >> (TABLE_BITS - d))] != table_sink_offset(d)) {
        return "a place of the decode table below a leaf does not lead to its sink";
      }
    }
  }
  for (std::size_t k = 0; tree.keeps_table && k < tree.table_sinks.size(); k += 2) {
    if (tree.table_sinks[k + 1].weight != TABLE_SINK_NEIGHBOUR_WEIGHT ||
        tree.table_sinks[k].weight >= TABLE_SINK_NEIGHBOUR_WEIGHT) {
      return "a sink of the decode table weighs as much as the node above it";
    }
  }
  return nullptr;
}

}  // namespace tamrak::fuzz
