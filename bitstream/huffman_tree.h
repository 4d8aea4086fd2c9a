#pragma once
// One adaptive Huffman code: a tree of two-way nodes kept in a fixed array of
// slots ordered by weight (the sibling property). Leaves are the symbols seen
// so far plus one escape leaf standing for every symbol not yet seen.
//
// Invariants of a non-empty tree:
//  - weights never decrease from slot next_free up to ROOT_SLOT; all are >= 1;
//  - the children of a node sit in an even slot and the odd slot above it,
//    both below the node; each child's parent is the node's slot; an internal
//    weight is the 16-bit sum of its children's weights;
//  - slot next_free holds a leaf; with k symbols, next_free = 512 - 2k;
//  - in a tree that keeps a decode table, the table is exact: every
//    operation below that changes the shape keeps it in step (TableEntry).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tamrak {

constexpr int ROOT_SLOT = 512;
constexpr std::uint16_t NULL_SLOT = 0x8000;
constexpr std::uint32_t LEAF_FLAG = 0x80000000u;
constexpr std::uint32_t ESCAPE_CODE = 0xFFFFFFFFu;
// A root total above this halves every count.
constexpr std::uint16_t HALVING_LIMIT = 0x3FFF;
// No code is longer. A tree with the sibling property whose nodes all weigh at
// least 1 weighs at least Fib(d + 2) when it holds a leaf at depth d (Fib(1) =
// Fib(2) = 1), and a root never weighs more than HALVING_LIMIT + 257 (a hit
// past the limit halves at once; only the at most 256 additions do not), which
// is below Fib(22) = 17711: d is at most 19.
constexpr int MAX_CODE_BITS = 19;

struct HuffmanSlot {
  std::uint16_t weight;
  // Belongs to the slot, not to the node in it: moved nodes leave it behind.
  std::uint16_t parent;
  // LEAF_FLAG clear: internal node, children in slots child_or_code and
  // child_or_code + 1 (bit 0, bit 1). LEAF_FLAG set: a leaf holding
  // symbol | LEAF_FLAG, or ESCAPE_CODE for the escape leaf.
  std::uint32_t child_or_code;
};

// The decode table of a non-empty tree that keeps one: entry i is the node
// that the walk from the root reaches on the TABLE_BITS bits of i (most
// significant first), stopping at a leaf or at depth TABLE_BITS, whichever
// comes first.
// A code of up to TABLE_BITS bits is one lookup; a longer one goes on bit
// by bit from the node given. Nodes move and split all the time, so the
// table is never rebuilt lazily: each swap, split, new symbol and halving
// rewrites the entries below the slots it changed. That costs more than it
// saves in a young tree, whose shape changes at nearly every code, so a
// tree keeps a table only from tree_keep_table on.
constexpr int TABLE_BITS = 6;  // at most 6: fill_table writes runs of up to 64
struct alignas(8) TableEntry {
  std::uint32_t child_or_code;  // the node's, as in its slot
  std::uint16_t slot;
  std::uint16_t bits;  // its depth: the bits a walk takes to reach it
};
static_assert(sizeof(TableEntry) == 8);

struct HuffmanTree {
  std::array<HuffmanSlot, ROOT_SLOT + 1> nodes;
  // Right after the slots, so that a byte offset from nodes.data() reaches
  // them: for each depth d from 1 to TABLE_BITS - 1, a node that the
  // table's count adds to where a path holds no internal node at depth d
  // (see inner_slots), so that every code counts the same number of places
  // without a branch on its length. Each sits below a node weighing 0xFFFF,
  // which it never reaches (at most one hit per code, and fewer than 16384
  // codes between two whole rebuilds of the table, which clear it): it never
  // looks like a node that must move.
  std::array<HuffmanSlot, 2 * (TABLE_BITS - 1)> table_sinks;
  std::int32_t escape_slot;  // NULL_SLOT while the tree is empty
  std::int32_t next_free;    // lowest occupied slot; 512 when empty
  bool keeps_table;          // cleared by tree_initialize
  // Meaningless unless the tree keeps a table and is not empty.
  std::array<TableEntry, 1 << TABLE_BITS> table;
  // The internal nodes above depth TABLE_BITS by their place on the paths:
  // the node at depth d (1 <= d < TABLE_BITS) on the path of bits p is in
  // inner_slots[2^d + p], given as its slot's byte offset in `nodes` (slot
  // times sizeof(HuffmanSlot)), which the decoder adds to the slots' address
  // as it is. Kept with the table, so that the count of a code need not
  // climb the parent links. A place that no path passes as an internal node
  // (at or below a leaf) holds table_sink_offset(d).
  std::array<std::uint16_t, 1 << TABLE_BITS> inner_slots;
  // The place (2^d + p, as above, up to depth TABLE_BITS) of every slot the
  // table or the inner slots name, so that a change at a slot finds its
  // entries without climbing to the root. Stale for the other slots, which
  // the table tells apart: no entry or inner slot at their place names
  // them. Cleared when the set is made.
  std::array<std::uint8_t, ROOT_SLOT + 1> table_place;
};

static_assert(offsetof(HuffmanTree, table_sinks) == sizeof(HuffmanTree::nodes));

// The byte offset from nodes.data() of depth d's sink.
constexpr std::uint16_t table_sink_offset(int depth) {
  return static_cast<std::uint16_t>((ROOT_SLOT + 1 + 2 * (depth - 1)) * sizeof(HuffmanSlot));
}
constexpr std::uint16_t TABLE_SINK_NEIGHBOUR_WEIGHT = 0xFFFF;

void tree_initialize(HuffmanTree& tree);
// The slot a node that has just grown in `slot` trades places with: the
// highest of the unbroken run of lighter nodes directly above it (never the
// root), or `slot` itself when the node above is not lighter.
int tree_partner_slot(const HuffmanTree& tree, int slot);
// Restores the sibling property after the node in `slot` has gained 1,
// counting its ancestors on the way up.
void tree_reorder(HuffmanTree& tree, int slot);
void tree_count_hit(HuffmanTree& tree, int slot);
void tree_halve_counts(HuffmanTree& tree);
void tree_add_symbol(HuffmanTree& tree, std::uint32_t symbol);
// The same as tree_reorder and tree_add_symbol in fewer instructions (the
// fused symbol loop's), for trees that keep the invariants above; tests
// compare them with the plain ones after every operation.
void tree_reorder_fast(HuffmanTree& tree, int slot);
void tree_add_symbol_fast(HuffmanTree& tree, std::uint32_t symbol);
// The same as tree_halve_counts in time proportional to the leaves: the
// pending nodes are kept in two lists instead of an insertion into the slots.
void tree_halve_counts_fast(HuffmanTree& tree);
// Makes the tree keep a decode table from now until its next
// tree_initialize, written here from the slots if it is not empty.
void tree_keep_table(HuffmanTree& tree);
// In a tree that keeps a table: rewrites the entries at and below `slot`,
// whose node has just changed (moved, split or taken over); nothing when the
// slot is deeper than TABLE_BITS.
void tree_refresh_table(HuffmanTree& tree, int slot);

// The whole entropy model, made in one allocation and reused by its owner:
// trees[b] is the tree of the bytes that follow byte b, trees[LENGTH_TREE]
// the zero-run length tree.
constexpr int LENGTH_TREE = 256;
struct HuffmanTreeSet {
  std::array<HuffmanTree, 257> trees;
  bool tables_kept;  // every tree keeps a table; cleared by reset_tree_set
};

// Makes the set on first use and empties every tree; the decoder and the
// encoder both start a model here. Gives 0, or 1 (set left empty) when it
// cannot be allocated.
int reset_tree_set(std::unique_ptr<HuffmanTreeSet>& set);

}  // namespace tamrak
