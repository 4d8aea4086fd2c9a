#include "bitstream/fused_symbols.h"

#include <cstring>

#include "bitstream/gamma.h"

namespace tamrak {

namespace {

// The bit reader's state in locals: up to 64 bits, left-aligned, every bit
// below the valid ones zero. It may hold whole words taken ahead from the read
// buffer (never from the file); store_register gives back those the plain
// reader would not have loaded yet.
struct Register {
  std::uint64_t bits;
  std::int32_t count;        // valid bits
  std::int32_t base_count;   // the stream's bits_left when loaded
  std::int32_t words_ahead;  // words taken from the buffer since loaded
  std::uint32_t bytes_left;
  const std::uint8_t* cursor;
};

Register load_register(const BitStream& stream) {
  Register r;
  r.count = stream.bits_left;
  // After reset_bits the word is stale: an empty register is all zeros.
  r.bits = r.count > 0 ? std::uint64_t{stream.word} << 32 : 0;
  r.base_count = r.count;
  r.words_ahead = 0;
  r.bytes_left = stream.bytes_left;
  r.cursor = stream.cursor;
  return r;
}

// Leaves the stream as the plain reader leaves it after consuming the same
// bits: it loads a word only when it needs a bit and has none.
void store_register(const Register& r, BitStream& stream) {
  const std::int32_t consumed = r.base_count + 32 * r.words_ahead - r.count;
  if (consumed == 0) return;
  const std::int32_t loaded = consumed <= r.base_count ? 0 : (consumed - r.base_count + 31) / 32;
  const std::int32_t returned = r.words_ahead - loaded;
  const std::int32_t left = r.count - 32 * returned;
  stream.bits_left = left;
  stream.word = left == 0 ? 0u : static_cast<std::uint32_t>(r.bits >> 32) & (~0u << (32 - left));
  stream.cursor = r.cursor - 4 * returned;
  stream.bytes_left = r.bytes_left + 4 * static_cast<std::uint32_t>(returned);
}

// Appends the buffer's next word. Needs count <= 32 and bytes_left >= 4.
inline void take_word(Register& r) {
  const std::uint8_t* c = r.cursor;
  const std::uint32_t word = (std::uint32_t{c[0]} << 24) | (std::uint32_t{c[1]} << 16) |
                             (std::uint32_t{c[2]} << 8) | std::uint32_t{c[3]};
  r.bits |= std::uint64_t{word} << (32 - r.count);
  r.count += 32;
  r.cursor = c + 4;
  r.bytes_left -= 4;
  ++r.words_ahead;
}

// The register is empty and a bit is needed: the next buffered word, or the
// plain reader's refill from the file. The register comes back empty at the
// end of the data. Taken and given by value, so that the hot loop keeps it in
// machine registers.
[[gnu::noinline]] Register refill_empty(Register r, BitStream& stream) {
  if (r.bytes_left >= 4) {
    take_word(r);
    return r;
  }
  store_register(r, stream);
  load_word_refill(stream);
  return load_register(stream);
}

// The walk and the count of one code of non-empty `tree`, fused. Every node
// on the way down gains its hit at once (the root first). The plain count
// then moves a node only where the slot above holds a node of the same old
// weight; the deepest such slot is noted, and when there is one the ancestors
// above it give their hit back and the plain reorder runs from there, exactly
// as it would have after the levels below. Gives true with the leaf's
// child_or_code in `code`, or false at the end of the data (bits taken stay
// consumed, no weight changes).
inline bool decode_counted(Register& r, BitStream& stream, HuffmanTree& tree,
                           std::uint32_t& code) {
  HuffmanSlot* const nodes = tree.nodes.data();
  if (r.count <= 32 && r.bytes_left >= 4) take_word(r);
  HuffmanSlot* node = nodes + ROOT_SLOT;
  ++node->weight;
  std::uint32_t pair = node->child_or_code;
  HuffmanSlot* moved = nullptr;
  for (;;) {
    if (r.count == 0) r = refill_empty(r, stream);
    if (r.count == 0) {
      // `node` is the last one counted: give back its hit and its ancestors'.
      for (HuffmanSlot* s = node;; s = nodes + s->parent) {
        --s->weight;
        if (s == nodes + ROOT_SLOT) break;
      }
      return false;
    }
    node = nodes + pair + static_cast<std::uint32_t>(r.bits >> 63);
    r.bits <<= 1;
    --r.count;
    const std::uint16_t weight = node->weight;
    // node + 1 is at most the root, and a parent (already counted) is always
    // heavier than its child.
    if (node[1].weight == weight) moved = node;
    node->weight = static_cast<std::uint16_t>(weight + 1);
    const std::uint32_t child = node->child_or_code;
    if ((child & LEAF_FLAG) != 0) {
      code = child;
      break;
    }
    pair = child;
  }
  if (moved != nullptr) {
    for (HuffmanSlot* s = nodes + moved->parent;; s = nodes + s->parent) {
      --s->weight;
      if (s == nodes + ROOT_SLOT) break;
    }
    tree_reorder(tree, static_cast<int>(moved - nodes));
  }
  if (nodes[ROOT_SLOT].weight > HALVING_LIMIT) tree_halve_counts(tree);
  return true;
}

// One byte (length_tree false) or one run length of `tree`, as read_tree_byte
// and read_tree_length give them.
inline std::uint32_t read_value(Register& r, BitStream& stream, HuffmanTree& tree,
                                bool length_tree) {
  if (tree.escape_slot != NULL_SLOT) {
    std::uint32_t code;
    if (!decode_counted(r, stream, tree, code)) return SYMBOL_END;
    if (code != ESCAPE_CODE) return code & ~LEAF_FLAG;
  }
  // A value the tree has not seen: the plain readers, on the stream itself.
  store_register(r, stream);
  std::uint32_t value;
  if (length_tree) {
    value = read_gamma(stream);
  } else {
    value = get_bits(stream, 8);
  }
  r = load_register(stream);
  if (length_tree && value == 0xFFFFFFFFu) return SYMBOL_END;
  tree_add_symbol(tree, value);
  return value;
}

}  // namespace

std::uint32_t fill_symbol_bytes_fused(BitStream& stream, std::uint8_t* destination,
                                      std::uint32_t count) {
  if (!stream.tree_set) return 0;
  HuffmanTreeSet& set = *stream.tree_set;
  HuffmanTree* tree = stream.current_tree;
  std::uint32_t written = 0;

  if (stream.zero_run_left > 0 && count > 0) {
    const std::uint32_t n = count < stream.zero_run_left ? count : stream.zero_run_left;
    std::memset(destination, 0, n);
    stream.zero_run_left -= n;
    written = n;
  }

  Register r = load_register(stream);
  while (written < count) {
    const std::uint32_t symbol = read_value(r, stream, *tree, false);
    if (symbol == SYMBOL_END) break;
    destination[written++] = static_cast<std::uint8_t>(symbol);
    if (symbol == 0) {
      const std::uint32_t length = read_value(r, stream, set.trees[LENGTH_TREE], true);
      if (length == SYMBOL_END) break;
      if (length > 1) {
        const std::uint32_t more = length - 1;
        const std::uint32_t room = count - written;
        if (more <= room) {
          std::memset(destination + written, 0, more);
          written += more;
        } else {
          std::memset(destination + written, 0, room);
          stream.zero_run_left = more - room;
          written = count;
        }
      }
    }
    tree = &set.trees[symbol & 0xFF];
  }
  store_register(r, stream);
  stream.current_tree = tree;
  return written;
}

}  // namespace tamrak
