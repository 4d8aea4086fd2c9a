#include "bitstream/fused_symbols.h"

#include <array>
#include <bit>
#include <cstring>

#include "bitstream/gamma.h"
#include "support/kernel_level.h"

namespace tamrak {

namespace {

// The bit reader's state in locals: up to 63 bits, left-aligned, then a 1
// (the marker) and zeros. The marker's place tells how many bits are valid,
// so that taking a bit is one shift with nothing to count. It may hold whole
// words taken ahead from the read buffer (never from the file);
// store_register gives back those the plain reader would not have loaded
// yet. Until then the stream itself still holds the state the register was
// loaded from.
struct Register {
  std::uint64_t bits;
  const std::uint8_t* cursor;
};

// The end of the buffered words: the stream's cursor plus its bytes left,
// which store_register keeps and only the plain readers move (the register
// is loaded again after them). Not held in the loop, which rarely needs it.
inline const std::uint8_t* buffer_end(const BitStream& stream) {
  return stream.cursor + stream.bytes_left;
}

constexpr std::uint64_t MARKER_ONLY = std::uint64_t{1} << 63;  // no valid bits

inline std::int32_t valid_bits(const Register& r) { return 63 - std::countr_zero(r.bits); }
// Whether the register holds at least n (1..63) valid bits.
inline bool holds(const Register& r, int n) { return (r.bits << n) != 0; }

Register load_register(const BitStream& stream) {
  Register r;
  const std::int32_t count = stream.bits_left;
  // After reset_bits the word is stale: an empty register is the marker.
  r.bits = (count > 0 ? std::uint64_t{stream.word} << 32 : 0) | (std::uint64_t{1} << (63 - count));
  r.cursor = stream.cursor;
  return r;
}

// Leaves the stream as the plain reader leaves it after consuming the same
// bits: it loads a word only when it needs a bit and has none. The register
// is taken by value, so that the loop's own is never addressed and stays in
// machine registers.
void store_register(const Register r, BitStream& stream) {
  const std::int32_t base = stream.bits_left;
  const std::int32_t count = valid_bits(r);
  const auto ahead = static_cast<std::int32_t>((r.cursor - stream.cursor) / 4);
  const std::int32_t consumed = base + 32 * ahead - count;
  if (consumed == 0) return;
  const std::int32_t loaded = consumed <= base ? 0 : (consumed - base + 31) / 32;
  const std::int32_t returned = ahead - loaded;
  const std::int32_t left = count - 32 * returned;
  stream.bits_left = left;
  stream.word = left == 0 ? 0u : static_cast<std::uint32_t>(r.bits >> 32) & (~0u << (32 - left));
  const std::uint8_t* const end = buffer_end(stream);
  stream.cursor = r.cursor - 4 * returned;
  stream.bytes_left = static_cast<std::uint32_t>(end - stream.cursor);
}

// Appends the buffer's next word in the marker's place, the marker below
// it. Needs at most 31 valid bits and a buffered word.
inline void take_word(Register& r) {
  const std::uint8_t* c = r.cursor;
  const std::uint32_t word = (std::uint32_t{c[0]} << 24) | (std::uint32_t{c[1]} << 16) |
                             (std::uint32_t{c[2]} << 8) | std::uint32_t{c[3]};
  const int marker = std::countr_zero(r.bits);  // 32 or more
  r.bits = (r.bits ^ (std::uint64_t{1} << marker)) |
           (((std::uint64_t{word} << 1) | 1) << (marker - 32));
  r.cursor = c + 4;
}

// The register (at `cursor`) is empty and a bit is needed: the next
// buffered word, or the plain reader's refill from the file. The register
// comes back empty at the end of the data. Given by value, so that the hot
// loop keeps it in machine registers.
[[gnu::noinline]] Register refill_empty(const std::uint8_t* cursor, BitStream& stream) {
  Register r{MARKER_ONLY, cursor};
  if (cursor != buffer_end(stream)) {
    take_word(r);
    return r;
  }
  store_register(r, stream);
  load_word_refill(stream);
  return load_register(stream);
}

// No node is noted as moved: the root, which the walks never test.
constexpr std::uint64_t NOT_MOVED = ROOT_SLOT;
// The root's children of a non-empty tree: the slot below the root has no
// other slot above it to be its parent. Taken as a constant, the first node
// of a walk does not wait for a load from the tree.
constexpr std::uint64_t ROOT_CHILDREN = ROOT_SLOT - 2;

// Counts the root and walks from it to a leaf, counting every node on the
// way, and notes in `moved` the slot of the deepest node whose slot above
// holds a node of its old weight (unchanged when there is none). Needs a
// non-empty tree and at least MAX_CODE_BITS bits in the register. Gives the
// leaf's child_or_code.
[[gnu::always_inline]] inline std::uint32_t walk_counted(Register& r, HuffmanSlot* const nodes,
                                                         std::uint64_t& moved) {
#if TAMRAK_HAVE_AVX2_KERNELS
  // On x86-64 (unless the build leaves machine-specific code out) the loop
  // below in machine code, 9 instructions a level: the register's top bit
  // carried straight into the slot, the node addressed from the slot,
  // `moved` by a conditional move (it is hard to predict).
  std::uint64_t at;
  std::uint32_t weight;
  // The tree's slots as the operand the loop reads and writes, so that the
  // compiler keeps everything else in registers.
  auto& slots = *reinterpret_cast<std::array<HuffmanSlot, ROOT_SLOT + 1>*>(nodes);
  asm("incw %c[root](%[nodes])\n\t"
      "movl %[children], %k[at]\n"
      "1:\n\t"
      "addq %[bits], %[bits]\n\t"
      "adcq $0, %[at]\n\t"
      "movzwl (%[nodes],%[at],8), %[weight]\n\t"
      "cmpw %w[weight], 8(%[nodes],%[at],8)\n\t"
      "cmoveq %[at], %[moved]\n\t"
      "incw (%[nodes],%[at],8)\n\t"
      "movl 4(%[nodes],%[at],8), %k[at]\n\t"
      "testl %k[at], %k[at]\n\t"
      "jns 1b"
      : [bits] "+r"(r.bits), [at] "=&r"(at), [moved] "+r"(moved), [weight] "=&r"(weight),
        "+m"(slots)
      : [nodes] "r"(nodes), [root] "i"(ROOT_SLOT * sizeof(HuffmanSlot)),
        [children] "i"(ROOT_CHILDREN)
      : "cc");
  return static_cast<std::uint32_t>(at);
#else
  ++nodes[ROOT_SLOT].weight;
  std::uint64_t pair = ROOT_CHILDREN;
  for (;;) {
    const std::uint64_t at = pair + (r.bits >> 63);
    r.bits <<= 1;
    HuffmanSlot& node = nodes[at];
    const std::uint16_t weight = node.weight;
    // node + 1 is at most the root, and a parent (already counted) is always
    // heavier than its child.
    if (nodes[at + 1].weight == weight) moved = at;
    node.weight = static_cast<std::uint16_t>(weight + 1);
    const std::uint32_t child = node.child_or_code;
    if ((child & LEAF_FLAG) != 0) return child;
    pair = child;
  }
#endif
}

// After a walk that counted every node on the way (the root first): the
// plain count moves a node only where the slot above holds a node of the
// same old weight, and `moved` is the deepest such slot. When there is one,
// the ancestors above it give their hit back and the plain reorder runs from
// there, exactly as it would have after the levels below.
[[gnu::always_inline]] inline void finish_count(HuffmanTree& tree, std::uint64_t moved) {
  HuffmanSlot* const nodes = tree.nodes.data();
  if (moved != NOT_MOVED) [[unlikely]] {
    for (HuffmanSlot* s = nodes + nodes[moved].parent;; s = nodes + s->parent) {
      --s->weight;
      if (s == nodes + ROOT_SLOT) break;
    }
    tree_reorder_fast(tree, static_cast<int>(moved));
  }
  if (nodes[ROOT_SLOT].weight > HALVING_LIMIT) [[unlikely]] tree_halve_counts_fast(tree);
}

// decode_counted where the register may not hold a whole code: one level at
// a time, refilling where the register runs dry. At the end of the data
// every count on the way is given back.
[[gnu::always_inline]] inline bool decode_counted_checked(Register& r, BitStream& stream, HuffmanTree& tree,
                                              std::uint32_t& code) {
  HuffmanSlot* const nodes = tree.nodes.data();
  HuffmanSlot* node = nodes + ROOT_SLOT;
  ++node->weight;
  std::uint64_t pair = node->child_or_code;
  std::uint64_t moved = NOT_MOVED;
  for (;;) {
    if (r.bits == MARKER_ONLY) r = refill_empty(r.cursor, stream);
    if (r.bits == MARKER_ONLY) {
      // `node` is the last one counted: give back its hit and its ancestors'.
      for (HuffmanSlot* s = node;; s = nodes + s->parent) {
        --s->weight;
        if (s == nodes + ROOT_SLOT) break;
      }
      return false;
    }
    const std::uint64_t at = pair + (r.bits >> 63);
    r.bits <<= 1;
    node = nodes + at;
    const std::uint16_t weight = node->weight;
    if (node[1].weight == weight) moved = at;
    node->weight = static_cast<std::uint16_t>(weight + 1);
    const std::uint32_t child = node->child_or_code;
    if ((child & LEAF_FLAG) != 0) {
      code = child;
      break;
    }
    pair = child;
  }
  finish_count(tree, moved);
  return true;
}

// The walk and the count of one code of non-empty `tree`, fused: every node
// on the way down gains its hit at once, then finish_count. Gives true with
// the leaf's child_or_code in `code`, or false at the end of the data (bits
// taken stay consumed, no weight changes).
[[gnu::always_inline]] inline bool decode_counted(Register& r, BitStream& stream, HuffmanTree& tree,
                                                  std::uint32_t& code) {
  if (!holds(r, MAX_CODE_BITS)) [[unlikely]] {
    if (r.cursor == buffer_end(stream)) return decode_counted_checked(r, stream, tree, code);
    take_word(r);
  }
  std::uint64_t moved = NOT_MOVED;
  code = walk_counted(r, tree.nodes.data(), moved);
  finish_count(tree, moved);
  return true;
}

// One code of non-empty `tree`, counted on the way as decode_counted_checked
// counts it: its first TABLE_BITS bits through the tree's decode table,
// whose entry names the nodes they pass, the rest (if any) bit by bit from
// the node it gives. Gives true with the leaf's child_or_code in `code`, or
// false at the end of the data (bits taken stay consumed, no weight
// changes).
[[gnu::always_inline]] inline bool decode_counted_table(Register& r, BitStream& stream,
                                                        HuffmanTree& tree, std::uint32_t& code) {
  if (!holds(r, MAX_CODE_BITS)) [[unlikely]] {
    if (r.cursor == buffer_end(stream)) return decode_counted_checked(r, stream, tree, code);
    take_word(r);
  }
  HuffmanSlot* const nodes = tree.nodes.data();
  const auto index = static_cast<std::uint32_t>(r.bits >> (64 - TABLE_BITS));
  const TableEntry entry = tree.table[index];
  const unsigned bits = entry.bits;
  r.bits <<= bits;
  ++nodes[ROOT_SLOT].weight;
  // The nodes the table's bits pass are known at once, the inner slots on
  // the path and then the entry's node: no load waits for the one before.
  // The place of the one at depth d is (2^TABLE_BITS + index) >> (TABLE_BITS - d).
  // Slots as byte offsets, as the inner slots hold them. Every depth is
  // counted, those at and below the entry's node in the sinks, so that the
  // loop's length does not depend on the code's (a branch that would
  // mispredict at nearly every code).
  std::uint64_t moved_at = NOT_MOVED * sizeof(HuffmanSlot);
  char* const base = reinterpret_cast<char*>(nodes);
  const std::uint32_t place = (1u << TABLE_BITS) + index;
  for (unsigned shift = TABLE_BITS - 1; shift > 0; --shift) {
    const std::uint64_t at = tree.inner_slots[place >> shift];
    auto* const node = reinterpret_cast<HuffmanSlot*>(base + at);
    const std::uint16_t weight = node->weight;
    // The slot above is at most the root, and a parent (already counted) is
    // always heavier than its child; a sink never weighs as much as the
    // node above it.
    moved_at = node[1].weight == weight ? at : moved_at;
    node->weight = static_cast<std::uint16_t>(weight + 1);
  }
  {
    const std::uint64_t at = std::uint64_t{entry.slot} * sizeof(HuffmanSlot);
    auto* const node = reinterpret_cast<HuffmanSlot*>(base + at);
    const std::uint16_t weight = node->weight;
    moved_at = node[1].weight == weight ? at : moved_at;
    node->weight = static_cast<std::uint16_t>(weight + 1);
  }
  std::uint64_t moved = moved_at / sizeof(HuffmanSlot);
  std::uint32_t child = entry.child_or_code;
  while ((child & LEAF_FLAG) == 0) [[unlikely]] {
    const std::uint64_t at = child + (r.bits >> 63);
    r.bits <<= 1;
    const std::uint16_t weight = nodes[at].weight;
    moved = nodes[at + 1].weight == weight ? at : moved;
    nodes[at].weight = static_cast<std::uint16_t>(weight + 1);
    child = nodes[at].child_or_code;
  }
  code = child;
  finish_count(tree, moved);
  return true;
}

// Zeros the n bytes at p and nothing around them. Runs of up to 32 bytes,
// most of them, take two overlapping stores instead of a call.
[[gnu::always_inline]] inline void zero_bytes(std::uint8_t* p, std::uint32_t n) {
  static constexpr std::uint8_t ZEROS[16] = {};
  if (n >= 8) {
    if (n > 32) {
      std::memset(p, 0, n);
    } else if (n >= 16) {
      std::memcpy(p, ZEROS, 16);
      std::memcpy(p + n - 16, ZEROS, 16);
    } else {
      std::memcpy(p, ZEROS, 8);
      std::memcpy(p + n - 8, ZEROS, 8);
    }
  } else if (n >= 4) {
    std::memcpy(p, ZEROS, 4);
    std::memcpy(p + n - 4, ZEROS, 4);
  } else if (n >= 2) {
    std::memcpy(p, ZEROS, 2);
    std::memcpy(p + n - 2, ZEROS, 2);
  } else if (n == 1) {
    *p = 0;
  }
}

// A value `tree` has not seen (it is empty, or its escape leaf was just
// read): a byte (length_tree false) or a run length, added to the tree. A
// byte comes straight from the register when it holds 8 bits, as get_bits
// would take them. Gives false at the end of the data.
[[gnu::always_inline]] inline bool read_new_value(Register& r, BitStream& stream, HuffmanTree& tree,
                                                  bool length_tree, std::uint32_t& value) {
  if (!length_tree) {
    if (!holds(r, 8) && r.cursor != buffer_end(stream)) take_word(r);
    if (holds(r, 8)) {
      value = static_cast<std::uint32_t>(r.bits >> 56);
      r.bits <<= 8;
      tree_add_symbol_fast(tree, value);
      return true;
    }
  }
  // Otherwise the plain readers, on the stream itself.
  store_register(r, stream);
  if (length_tree) {
    value = read_gamma(stream);
  } else {
    value = get_bits(stream, 8);
  }
  r = load_register(stream);
  if (length_tree && value == 0xFFFFFFFFu) return false;
  tree_add_symbol_fast(tree, value);
  return true;
}

// A tree of a fresh model takes a decode table once it has counted this
// many codes. Before, its shape changes at nearly every code (new symbols
// split leaves near the root, nodes swap across levels) and keeping a table
// exact costs more than the walk; after, the table pays. Measured on music:
// the stage took least time from 512 to 768.
constexpr std::uint16_t TABLE_FROM_WEIGHT = 512;

// One byte (length_tree false) or one run length of `tree`, as read_tree_byte
// and read_tree_length give them, into `value`. A byte may come with bits
// above its low 8 set. Gives false at the end of the data.
template <bool TABLES>
[[gnu::always_inline]] inline bool read_value(Register& r, BitStream& stream, HuffmanTree& tree,
                                              bool length_tree, std::uint32_t& value) {
  if (tree.escape_slot == NULL_SLOT) [[unlikely]] {
    return read_new_value(r, stream, tree, length_tree, value);
  }
  bool decoded;
  if (TABLES || tree.keeps_table) {
    decoded = decode_counted_table(r, stream, tree, value);
  } else {
    decoded = decode_counted(r, stream, tree, value);
    if (tree.nodes[ROOT_SLOT].weight >= TABLE_FROM_WEIGHT) [[unlikely]] tree_keep_table(tree);
  }
  if (!decoded) return false;
  if (value == ESCAPE_CODE) [[unlikely]] {
    return read_new_value(r, stream, tree, length_tree, value);
  }
  if (length_tree) value &= ~LEAF_FLAG;
  return true;
}

// The tree of the bytes that follow `byte`. The size of a tree is hidden
// from the optimiser, which would otherwise multiply by it in six shifts and
// additions instead of one multiplication.
[[gnu::always_inline]] inline HuffmanTree* tree_after(HuffmanTreeSet& set, std::uint8_t byte) {
  std::size_t size = sizeof(HuffmanTree);
#if defined(__GNUC__) || defined(__clang__)
  asm("" : "+r"(size));
#endif
  return reinterpret_cast<HuffmanTree*>(reinterpret_cast<char*>(set.trees.data()) + byte * size);
}

// The decoder's loop, with codes decoded through the trees' tables (TABLES,
// which the trees must keep), or through those of the trees that keep one
// and by the walk in the others.
template <bool TABLES>
std::uint32_t fill_symbols(BitStream& stream, std::uint8_t* destination, std::uint32_t count) {
  HuffmanTreeSet& set = *stream.tree_set;
  HuffmanTree* tree = stream.current_tree;
  std::uint32_t written = take_owed_zeros(stream, destination, count);

  Register r = load_register(stream);
  std::uint8_t* out = destination + written;
  std::uint8_t* const out_end = destination + count;
  while (out != out_end) {
    std::uint32_t value;
    if (!read_value<TABLES>(r, stream, *tree, false, value)) break;
    const auto symbol = static_cast<std::uint8_t>(value);
    *out = symbol;
    ++out;
    if (symbol != 0) [[likely]] {
      tree = tree_after(set, symbol);
      continue;
    }
    // A zero: the length of its run follows, then a byte of the tree of 0.
    std::uint32_t length;
    // A length of SYMBOL_END (a gamma code can give it) ends the read, as in
    // the plain decoder.
    if (!read_value<TABLES>(r, stream, set.trees[LENGTH_TREE], true, length) ||
        length == SYMBOL_END) {
      break;
    }
    if (length > 1) {
      const std::uint32_t more = length - 1;
      const auto room = static_cast<std::uint32_t>(out_end - out);
      if (more <= room) {
        zero_bytes(out, more);
        out += more;
      } else {
        std::memset(out, 0, room);
        stream.zero_run_left = more - room;
        out = out_end;
      }
    }
    tree = set.trees.data();
  }
  store_register(r, stream);
  stream.current_tree = tree;
  return static_cast<std::uint32_t>(out - destination);
}

}  // namespace

std::uint32_t fill_symbol_bytes_fused(BitStream& stream, std::uint8_t* destination,
                                      std::uint32_t count) {
  if (!stream.tree_set) return 0;
  const std::uint32_t written = fill_symbols<false>(stream, destination, count);
  // More bytes of the same model: a packet that keeps it, whose trees live
  // long enough for decode tables to pay.
  stream.symbol_decoder = fill_symbol_bytes_kept;
  return written;
}

std::uint32_t fill_symbol_bytes_kept(BitStream& stream, std::uint8_t* destination,
                                     std::uint32_t count) {
  if (!stream.tree_set) return 0;
  HuffmanTreeSet& set = *stream.tree_set;
  if (!set.tables_kept) {
    for (HuffmanTree& tree : set.trees) tree_keep_table(tree);
    set.tables_kept = true;
  }
  return fill_symbols<true>(stream, destination, count);
}

}  // namespace tamrak
