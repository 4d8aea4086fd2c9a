#include "bitstream/huffman_tree.h"

#include <bit>
#include <cstring>
#include <new>

#include "support/kernel_level.h"

namespace tamrak {

namespace {

// After a node has been put into `slot`, makes what it owns point back at it:
// the children of an internal node, or the tree's record of the escape leaf.
void repoint_owned(HuffmanTree& tree, int slot) {
  const std::uint32_t code = tree.nodes[slot].child_or_code;
  if ((code & LEAF_FLAG) == 0) {
    tree.nodes[code].parent = static_cast<std::uint16_t>(slot);
    tree.nodes[code + 1].parent = static_cast<std::uint16_t>(slot);
  } else if (code == ESCAPE_CODE) {
    tree.escape_slot = slot;
  }
}

// Moves a node's content (weight and child_or_code) from one slot to another;
// parent fields stay with their slots.
void move_node(HuffmanTree& tree, int to, int from) {
  tree.nodes[to].weight = tree.nodes[from].weight;
  tree.nodes[to].child_or_code = tree.nodes[from].child_or_code;
}

template <int N>
void fill_entries(TableEntry* first, const TableEntry& entry) {
  for (int k = 0; k < N; ++k) std::memcpy(first + k, &entry, sizeof entry);
}

// Writes the entries of the node in `slot`, which sits at `depth` (at most
// TABLE_BITS) on the path `prefix` (its bits, the first one highest): the
// node itself covers them all if it is a leaf or at depth TABLE_BITS, else
// its children share them.
void fill_table(HuffmanTree& tree, int slot, std::uint32_t prefix, int depth) {
  const std::uint32_t code = tree.nodes[slot].child_or_code;
  tree.table_place[static_cast<std::size_t>(slot)] =
      static_cast<std::uint8_t>((1u << depth) + prefix);
  if ((code & LEAF_FLAG) == 0 && depth < TABLE_BITS) {
    tree.inner_slots[(1u << depth) + prefix] = static_cast<std::uint16_t>(slot * sizeof(HuffmanSlot));
    fill_table(tree, static_cast<int>(code), prefix * 2, depth + 1);
    fill_table(tree, static_cast<int>(code) + 1, prefix * 2 + 1, depth + 1);
    return;
  }
  // No internal node at or below a leaf: its places lead to the sinks.
  for (int d = depth; d < TABLE_BITS; ++d) {
    const std::uint32_t first = (1u << d) + (prefix << (d - depth));
    const std::uint16_t sink = table_sink_offset(d);
    for (std::uint32_t k = 0; k < (1u << (d - depth)); ++k) tree.inner_slots[first + k] = sink;
  }
  const int shift = TABLE_BITS - depth;
  const TableEntry entry{code, static_cast<std::uint16_t>(slot), static_cast<std::uint16_t>(depth)};
  TableEntry* const first = tree.table.data() + (prefix << shift);
  // Runs of a length known at compile time, which the compiler writes
  // several entries a store.
  switch (shift) {
    case 0: first[0] = entry; break;
    case 1: fill_entries<2>(first, entry); break;
    case 2: fill_entries<4>(first, entry); break;
    case 3: fill_entries<8>(first, entry); break;
    case 4: fill_entries<16>(first, entry); break;
    case 5: fill_entries<32>(first, entry); break;
    default: fill_entries<64>(first, entry); break;
  }
}

void rebuild_table(HuffmanTree& tree) {
  if (!tree.keeps_table) return;
  for (std::size_t k = 0; k < tree.table_sinks.size(); k += 2) {
    tree.table_sinks[k] = {0, NULL_SLOT, 0};
    tree.table_sinks[k + 1] = {TABLE_SINK_NEIGHBOUR_WEIGHT, NULL_SLOT, 0};
  }
  fill_table(tree, ROOT_SLOT, 0, 0);
}

}  // namespace

void tree_keep_table(HuffmanTree& tree) {
  tree.keeps_table = true;
  if (tree.escape_slot != NULL_SLOT) rebuild_table(tree);
}

void tree_refresh_table(HuffmanTree& tree, int slot) {
  if (!tree.keeps_table) return;
  // The slot's own path is unchanged (only what lies below it changed), so
  // its place, if it has one, is where the table still names it.
  const unsigned place = tree.table_place[static_cast<std::size_t>(slot)];
  if (place == 0 || place >= (2u << TABLE_BITS)) return;
  const int depth = std::bit_width(place) - 1;
  const std::uint32_t prefix = place - (1u << depth);
  const TableEntry& covering = tree.table[prefix << (TABLE_BITS - depth)];
  const bool named = covering.bits == depth
                         ? covering.slot == slot
                         : covering.bits > depth && tree.inner_slots[place] == slot * sizeof(HuffmanSlot);
  if (named) fill_table(tree, slot, prefix, depth);
}

void tree_initialize(HuffmanTree& tree) {
  tree.escape_slot = NULL_SLOT;
  tree.keeps_table = false;
  tree.next_free = ROOT_SLOT;
  tree.nodes[ROOT_SLOT].weight = 0;
  tree.nodes[ROOT_SLOT].parent = NULL_SLOT;
  tree.nodes[ROOT_SLOT].child_or_code = NULL_SLOT;
}

namespace {

// The highest slot of the unbroken run of nodes lighter than `weight` that
// starts at `first` (lighter itself). The slots above are sorted by weight:
// gallop over the run, then bisect the last step. Runs of equal weights are
// long in trees with many rare symbols.
int lighter_run_top(const HuffmanSlot* nodes, int first, std::uint16_t weight) {
  int lighter = first;   // highest slot known to be lighter
  int stop = ROOT_SLOT;  // lowest slot known not to be, or the root
  for (int step = 1;; step *= 2) {
    const int probe = lighter + step;
    if (probe >= ROOT_SLOT) break;
    if (nodes[probe].weight >= weight) {
      stop = probe;
      break;
    }
    lighter = probe;
  }
  while (stop - lighter > 1) {
    const int middle = lighter + (stop - lighter) / 2;
    if (nodes[middle].weight < weight) {
      lighter = middle;
    } else {
      stop = middle;
    }
  }
  return lighter;
}

}  // namespace

int tree_partner_slot(const HuffmanTree& tree, int slot) {
  const auto& nodes = tree.nodes;
  const std::uint16_t weight = nodes[slot].weight;
  if (slot + 1 >= ROOT_SLOT || nodes[slot + 1].weight >= weight) return slot;
  return lighter_run_top(nodes.data(), slot + 1, weight);
}

void tree_reorder(HuffmanTree& tree, int slot) {
  auto& nodes = tree.nodes;
  int s = slot;
  while (s < ROOT_SLOT) {
    // The grown node jumps over the unbroken run of lighter nodes above it;
    // the run holds only nodes of its old weight, never one of its ancestors.
    const int partner = tree_partner_slot(tree, s);
    if (partner != s) {
      const HuffmanSlot grown = nodes[s];
      move_node(tree, s, partner);
      nodes[partner].weight = grown.weight;
      nodes[partner].child_or_code = grown.child_or_code;
      repoint_owned(tree, s);
      repoint_owned(tree, partner);
      tree_refresh_table(tree, s);
      tree_refresh_table(tree, partner);
    }
    s = nodes[partner].parent;
    // The parent gains the one its child gained: the same as recounting its
    // two children, without loading them.
    ++nodes[s].weight;
  }
}

namespace {

// After `code` (a node's child_or_code) has been put into `slot`: what it
// owns points back at the slot. Whether a node that moves is internal is hard
// to predict: on x86-64 a conditional move sends a leaf's two parent fields
// to `sink` instead of a branch.
[[gnu::always_inline]] inline void repoint_code(HuffmanTree& tree, HuffmanSlot* sink,
                                                std::uint32_t code, std::uint16_t slot) {
#if TAMRAK_HAVE_AVX2_KERNELS
  auto children = reinterpret_cast<std::uintptr_t>(tree.nodes.data()) +
                  std::uintptr_t{code} * sizeof(HuffmanSlot);
  asm("testl %k[code], %k[code]\n\t"
      "cmovsq %[sink], %[children]"
      : [children] "+r"(children)
      : [code] "r"(code), [sink] "r"(sink)
      : "cc");
  reinterpret_cast<HuffmanSlot*>(children)[0].parent = slot;
  reinterpret_cast<HuffmanSlot*>(children)[1].parent = slot;
  // Rarely the escape leaf: a branch that predicts well.
  if (code == ESCAPE_CODE) tree.escape_slot = slot;
#else
  static_cast<void>(sink);
  if ((code & LEAF_FLAG) == 0) {
    tree.nodes[code].parent = slot;
    tree.nodes[code + 1].parent = slot;
  } else if (code == ESCAPE_CODE) {
    tree.escape_slot = slot;
  }
#endif
}

}  // namespace

void tree_reorder_fast(HuffmanTree& tree, int slot) {
  HuffmanSlot* const nodes = tree.nodes.data();
  HuffmanSlot* const root = nodes + ROOT_SLOT;
  HuffmanSlot sink[2];
  HuffmanSlot* node = nodes + slot;
  std::uint16_t weight = node->weight;
  // No bound check looking above: the root, not yet counted, weighs at least
  // the grown node's old weight plus 1 (a sibling on the way weighs 1 or
  // more), so it is never lighter and ends every run.
  while (node != root) {
    if (node[1].weight < weight) {
      // Most runs are short: step over up to 16 slots, gallop over longer.
      HuffmanSlot* partner = node + 1;
      for (int k = 0; k < 15 && partner[1].weight < weight; ++k) ++partner;
      if (partner[1].weight < weight) {
        partner = nodes + lighter_run_top(nodes, static_cast<int>(partner - nodes) + 1, weight);
      }
      // The run holds only nodes of the grown node's old weight.
      const std::uint32_t grown = node->child_or_code;
      const std::uint32_t lighter = partner->child_or_code;
      node->weight = static_cast<std::uint16_t>(weight - 1);
      node->child_or_code = lighter;
      partner->weight = weight;
      partner->child_or_code = grown;
      repoint_code(tree, sink, lighter, static_cast<std::uint16_t>(node - nodes));
      repoint_code(tree, sink, grown, static_cast<std::uint16_t>(partner - nodes));
      tree_refresh_table(tree, static_cast<int>(node - nodes));
      tree_refresh_table(tree, static_cast<int>(partner - nodes));
      node = partner;
    }
    node = nodes + node->parent;
    weight = static_cast<std::uint16_t>(node->weight + 1);
    node->weight = weight;
  }
}

void tree_count_hit(HuffmanTree& tree, int slot) {
  ++tree.nodes[slot].weight;
  tree_reorder(tree, slot);
  if (tree.nodes[ROOT_SLOT].weight > HALVING_LIMIT) tree_halve_counts(tree);
}

namespace {

// tree_add_symbol with the reorder given: the plain one or the fast one.
template <void (*REORDER)(HuffmanTree&, int)>
void add_symbol(HuffmanTree& tree, std::uint32_t symbol) {
  auto& nodes = tree.nodes;
  const std::uint32_t code = symbol | LEAF_FLAG;
  if (tree.next_free <= 0) {
    // Full: the new symbol takes over the lightest leaf that is not the escape.
    const int victim = nodes[0].child_or_code == ESCAPE_CODE ? 1 : 0;
    nodes[victim].child_or_code = code;
    tree_refresh_table(tree, victim);
    return;
  }

  const int f = tree.next_free;
  tree.next_free = f - 2;
  nodes[f - 2].weight = 1;
  nodes[f - 2].child_or_code = code;

  if (nodes[ROOT_SLOT].child_or_code == NULL_SLOT) {
    nodes[510].parent = ROOT_SLOT;
    nodes[511] = {1, ROOT_SLOT, ESCAPE_CODE};
    tree.escape_slot = 511;
    nodes[ROOT_SLOT].weight = 2;
    nodes[ROOT_SLOT].child_or_code = 510;
    rebuild_table(tree);
    return;
  }

  // Split the lightest leaf (slot f): it becomes the bit-1 child and the new
  // symbol the bit-0 child of the node that takes its place.
  move_node(tree, f - 1, f);
  repoint_owned(tree, f - 1);
  nodes[f].weight = static_cast<std::uint16_t>(nodes[f - 1].weight + 1);
  nodes[f].child_or_code = static_cast<std::uint32_t>(f - 2);
  nodes[f - 2].parent = static_cast<std::uint16_t>(f);
  nodes[f - 1].parent = static_cast<std::uint16_t>(f);
  tree_refresh_table(tree, f);
  REORDER(tree, f);
}

}  // namespace

void tree_add_symbol(HuffmanTree& tree, std::uint32_t symbol) {
  add_symbol<tree_reorder>(tree, symbol);
}

void tree_add_symbol_fast(HuffmanTree& tree, std::uint32_t symbol) {
  add_symbol<tree_reorder_fast>(tree, symbol);
}

void tree_halve_counts(HuffmanTree& tree) {
  auto& nodes = tree.nodes;
  if (tree.escape_slot == NULL_SLOT) return;

  // Halve the leaves (rounding up, so none drops to 0) and stack them from
  // slot 512 downward in their old order; internal nodes are dropped. The
  // stack never overtakes the slot being read, which is always below it.
  int top = ROOT_SLOT;
  for (int s = ROOT_SLOT - 1; s >= tree.next_free; --s) {
    if ((nodes[s].child_or_code & LEAF_FLAG) == 0) continue;
    nodes[top].weight = static_cast<std::uint16_t>((nodes[s].weight + 1) / 2);
    nodes[top].child_or_code = nodes[s].child_or_code;
    --top;
  }

  // Pair the two lightest pending nodes into the output slots from next_free
  // upward and insert their parent into the sorted pending list, below any
  // pending node of equal weight.
  int pending = top + 1;
  int out = tree.next_free;
  for (;;) {
    move_node(tree, out, pending);
    move_node(tree, out + 1, pending + 1);
    repoint_owned(tree, out);
    repoint_owned(tree, out + 1);
    const auto sum = static_cast<std::uint16_t>(nodes[out].weight + nodes[out + 1].weight);
    if (pending + 1 == ROOT_SLOT) {
      nodes[ROOT_SLOT] = {sum, NULL_SLOT, static_cast<std::uint32_t>(out)};
      nodes[out].parent = ROOT_SLOT;
      nodes[out + 1].parent = ROOT_SLOT;
      rebuild_table(tree);
      return;
    }
    int s = pending + 2;
    while (s <= ROOT_SLOT && nodes[s].weight < sum) {
      move_node(tree, s - 1, s);
      ++s;
    }
    nodes[s - 1].weight = sum;
    nodes[s - 1].child_or_code = static_cast<std::uint32_t>(out);
    out += 2;
    pending += 1;
  }
}

void tree_halve_counts_fast(HuffmanTree& tree) {
  auto& nodes = tree.nodes;
  if (tree.escape_slot == NULL_SLOT) return;

  // The pending nodes of tree_halve_counts, kept apart instead of in the
  // slots: the halved leaves in slot order (by weight), and the internal
  // nodes in the order they are made, which is by weight too (each is the
  // sum of the two lightest pending nodes). The next node taken is the
  // lightest; of equal weights an internal node before a leaf and, of
  // internal nodes, the newest first, as the insertion below every pending
  // node of equal weight orders them.
  struct Pending {
    std::uint16_t weight;
    std::uint32_t child_or_code;
  };
  std::array<Pending, ROOT_SLOT / 2 + 1> leaves;
  std::array<Pending, ROOT_SLOT / 2> internal;
  int leaf_count = 0;
  for (int s = tree.next_free; s < ROOT_SLOT; ++s) {
    if ((nodes[s].child_or_code & LEAF_FLAG) == 0) continue;
    leaves[static_cast<std::size_t>(leaf_count++)] = {
        static_cast<std::uint16_t>((nodes[s].weight + 1) / 2), nodes[s].child_or_code};
  }
  int next_leaf = 0;
  int internal_count = 0;
  // The internal nodes from first_internal on are not taken yet, except
  // those of [block_end, block_next): the block of the lightest weight is
  // taken from its end, newest first, once its first node is taken. No node
  // joins it then: every node made later is heavier than the lightest
  // pending one.
  int first_internal = 0;
  int block_end = 0;   // == first_internal: no block being taken
  int block_next = 0;  // the first internal node after the block

  const auto take = [&]() -> Pending {
    if (first_internal < internal_count &&
        (next_leaf == leaf_count || internal[static_cast<std::size_t>(first_internal)].weight <=
                                        leaves[static_cast<std::size_t>(next_leaf)].weight)) {
      if (block_end == first_internal) {
        const std::uint16_t weight = internal[static_cast<std::size_t>(first_internal)].weight;
        block_next = first_internal + 1;
        while (block_next < internal_count &&
               internal[static_cast<std::size_t>(block_next)].weight == weight) {
          ++block_next;
        }
        block_end = block_next;
      }
      const Pending node = internal[static_cast<std::size_t>(--block_end)];
      if (block_end == first_internal) first_internal = block_end = block_next;
      return node;
    }
    return leaves[static_cast<std::size_t>(next_leaf++)];
  };

  int out = tree.next_free;
  for (int pending = leaf_count;; --pending) {
    const Pending low = take();
    const Pending high = take();
    nodes[out].weight = low.weight;
    nodes[out].child_or_code = low.child_or_code;
    nodes[out + 1].weight = high.weight;
    nodes[out + 1].child_or_code = high.child_or_code;
    repoint_owned(tree, out);
    repoint_owned(tree, out + 1);
    const auto sum = static_cast<std::uint16_t>(low.weight + high.weight);
    if (pending == 2) {
      nodes[ROOT_SLOT] = {sum, NULL_SLOT, static_cast<std::uint32_t>(out)};
      nodes[out].parent = ROOT_SLOT;
      nodes[out + 1].parent = ROOT_SLOT;
      rebuild_table(tree);
      return;
    }
    internal[static_cast<std::size_t>(internal_count++)] = {sum, static_cast<std::uint32_t>(out)};
    out += 2;
  }
}

int reset_tree_set(std::unique_ptr<HuffmanTreeSet>& set) {
  if (!set) {
    // Not cleared: a tree reads no slot below next_free, so emptying each
    // tree (its root slot and the two fields) is all a new set needs. (The
    // WebAssembly build's standard library clears it.)
    try {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
      set = std::make_unique_for_overwrite<HuffmanTreeSet>();
#else
      set = std::make_unique<HuffmanTreeSet>();
#endif
    } catch (const std::bad_alloc&) {
      return 1;
    }
    for (HuffmanTree& tree : set->trees) tree.table_place.fill(0);
  }
  for (HuffmanTree& tree : set->trees) tree_initialize(tree);
  set->tables_kept = false;
  return 0;
}

}  // namespace tamrak
