#include "bitstream/symbol_decoder.h"

#include <cstring>

#include "bitstream/fused_symbols.h"
#include "bitstream/gamma.h"

namespace tamrak {

namespace {

// Walks `tree` (not empty) from the root to a leaf, one register bit per
// level. Gives the leaf's slot, or -1 when the data ends on the way (the bits
// taken so far stay consumed).
int walk_to_leaf(BitStream& stream, const HuffmanTree& tree) {
  std::uint32_t word = stream.word;
  std::int32_t bits_left = stream.bits_left;
  std::uint32_t pair = tree.nodes[ROOT_SLOT].child_or_code;
  for (;;) {
    if (bits_left == 0) {
      stream.word = word;
      stream.bits_left = 0;
      if (load_word_refill(stream) != 0) return -1;
      word = stream.word;
      bits_left = stream.bits_left;
    }
    const int slot = static_cast<int>(pair + (word >> 31));
    word <<= 1;
    --bits_left;
    const std::uint32_t code = tree.nodes[slot].child_or_code;
    if ((code & LEAF_FLAG) != 0) {
      stream.word = word;
      stream.bits_left = bits_left;
      return slot;
    }
    pair = code;
  }
}

// Decodes one code of a non-empty tree and counts it. Gives true with the
// leaf's child_or_code in `code` (ESCAPE_CODE for the escape leaf), or false
// at the end of the data.
bool decode_leaf(BitStream& stream, HuffmanTree& tree, std::uint32_t& code) {
  const int slot = walk_to_leaf(stream, tree);
  if (slot < 0) return false;
  code = tree.nodes[slot].child_or_code;
  tree_count_hit(tree, slot);
  return true;
}

}  // namespace

int reset_symbol_model(BitStream& stream) {
  if (reset_tree_set(stream.tree_set) != 0) {
    stream.symbol_decoder = nullptr;
    return 1;
  }
  stream.zero_run_left = 0;
  stream.current_tree = &stream.tree_set->trees[0];
  stream.symbol_decoder = fill_symbol_bytes_fused;
  return 0;
}

std::uint32_t read_symbols(BitStream& stream, std::uint8_t* destination, std::uint32_t count) {
  if (stream.symbol_decoder == nullptr) return 0;
  return stream.symbol_decoder(stream, destination, count);
}

std::uint32_t read_tree_byte(BitStream& stream, HuffmanTree& tree) {
  if (tree.escape_slot != NULL_SLOT) {
    std::uint32_t code;
    if (!decode_leaf(stream, tree, code)) return SYMBOL_END;
    if (code != ESCAPE_CODE) return code & ~LEAF_FLAG;
  }
  // A new byte value: 8 raw bits, or those that remain at the end of the data.
  const std::uint32_t symbol = get_bits(stream, 8);
  tree_add_symbol(tree, symbol);
  return symbol;
}

std::uint32_t read_tree_length(BitStream& stream, HuffmanTree& tree) {
  if (tree.escape_slot != NULL_SLOT) {
    std::uint32_t code;
    if (!decode_leaf(stream, tree, code)) return SYMBOL_END;
    if (code != ESCAPE_CODE) return code & ~LEAF_FLAG;
  }
  // A new length: a gamma code, 0 at the end of the data. Only a wrapped
  // code gives 0xFFFFFFFF, which marks the end.
  const std::uint32_t length = read_gamma(stream);
  if (length == 0xFFFFFFFFu) return SYMBOL_END;
  tree_add_symbol(tree, length);
  return length;
}

std::uint32_t take_owed_zeros(BitStream& stream, std::uint8_t* destination, std::uint32_t count) {
  const std::uint32_t n = count < stream.zero_run_left ? count : stream.zero_run_left;
  if (n == 0) return 0;
  std::memset(destination, 0, n);
  stream.zero_run_left -= n;
  return n;
}

std::uint32_t fill_symbol_bytes(BitStream& stream, std::uint8_t* destination, std::uint32_t count) {
  if (!stream.tree_set) return 0;
  HuffmanTreeSet& set = *stream.tree_set;
  HuffmanTree* tree = stream.current_tree;
  std::uint32_t written = take_owed_zeros(stream, destination, count);

  while (written < count) {
    const std::uint32_t symbol = read_tree_byte(stream, *tree);
    if (symbol == SYMBOL_END) break;
    destination[written++] = static_cast<std::uint8_t>(symbol);
    if (symbol == 0) {
      // The run counts the 0 just written; lengths 0 and 1 add nothing.
      const std::uint32_t length = read_tree_length(stream, set.trees[LENGTH_TREE]);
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
  stream.current_tree = tree;
  return written;
}

}  // namespace tamrak
