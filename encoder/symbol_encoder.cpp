/*
 * Turns coefficient bytes into adaptive Huffman codes and zero-run lengths. encode_symbols first
 * settles the zeros owed from the previous call, then sends each byte through the tree picked by
 * the byte before it, and a zero's run length through the shared length tree. The tree pointer and
 * the owed count persist in the encoder between calls, so calls must follow stream order after a
 * reset.
 */
#include "encoder/symbol_encoder.h"

#include <algorithm>
#include <array>
#include <new>

#include "encoder/gamma_writer.h"

namespace tamrak {

namespace {

// Codes `symbol` with `tree` the way the decoder will read it, using
// `put_new` for a symbol the tree does not hold yet.
template <class PutNew>
void write_tree_symbol(BitWriter& writer, HuffmanTree& tree, std::uint32_t symbol, PutNew put_new) {
  // A tree with no escape slot is empty, so the raw value goes out alone. Otherwise the code is
  // sent before its hit is counted, because the decoder must read it with the tree as it stood.
  if (tree.escape_slot != NULL_SLOT) {
    const int slot = find_symbol_slot(tree, symbol);
    if (slot >= 0) {
      put_tree_code(writer, tree, slot);
      tree_count_hit(tree, slot);
      return;
    }
    put_tree_code(writer, tree, tree.escape_slot);
    tree_count_hit(tree, tree.escape_slot);
  }
  put_new();
  tree_add_symbol(tree, symbol);
}

// Zeros from data[from] on, at most `limit`.
std::uint32_t count_zeros(std::span<const std::uint8_t> data, std::size_t from, std::uint32_t limit) {
  std::uint32_t n = 0;
  while (n < limit && from + n < data.size() && data[from + n] == 0) ++n;
  return n;
}

}  // namespace

int reset_symbol_encoder(SymbolEncoder& encoder) {
  if (reset_tree_set(encoder.tree_set) != 0) return 1;
  encoder.zero_run_left = 0;
  encoder.current_tree = &encoder.tree_set->trees[0];
  return 0;
}

int find_symbol_slot(const HuffmanTree& tree, std::uint32_t symbol) {
  const std::uint32_t code = symbol | LEAF_FLAG;
  // Frequent symbols sit in high slots: search from the top.
  for (int s = ROOT_SLOT - 1; s >= tree.next_free; --s) {
    if (tree.nodes[s].child_or_code == code) return s;
  }
  return -1;
}

void put_tree_code(BitWriter& writer, const HuffmanTree& tree, int slot) {
  // The branch bits are found leaf to root and sent root to leaf.
  std::array<std::uint8_t, ROOT_SLOT> branch;
  int depth = 0;
  for (int s = slot; s != ROOT_SLOT; s = tree.nodes[s].parent) {
    const int parent = tree.nodes[s].parent;
    // A parent stores the slot of its first child, so the difference is the branch bit, 0 or 1.
    branch[depth++] = static_cast<std::uint8_t>(s - static_cast<int>(tree.nodes[parent].child_or_code));
  }
  while (depth > 0) put_bit(writer, branch[--depth]);
}

void write_tree_byte(BitWriter& writer, HuffmanTree& tree, std::uint32_t byte) {
  write_tree_symbol(writer, tree, byte, [&] { put_bits(writer, byte, 8); });
}

void write_tree_length(BitWriter& writer, HuffmanTree& tree, std::uint32_t length) {
  write_tree_symbol(writer, tree, length, [&] { put_gamma(writer, length); });
}

int encode_symbols(SymbolEncoder& encoder, BitWriter& writer, std::span<const std::uint8_t> data,
                   std::size_t count) {
  if (!encoder.tree_set || encoder.current_tree == nullptr) return 1;
  if (count > data.size()) return 2;

  // Owed zeros come first and cost no bits.
  const std::size_t owed = std::min<std::size_t>(count, encoder.zero_run_left);
  // Checked before any state changes, so an error here leaves the encoder as it was.
  if (count_zeros(data, 0, static_cast<std::uint32_t>(owed)) != owed) return 2;
  encoder.zero_run_left -= static_cast<std::uint32_t>(owed);

  HuffmanTreeSet& set = *encoder.tree_set;
  HuffmanTree* tree = encoder.current_tree;
  const std::uint32_t longest =
      encoder.max_run == 0 ? MAX_RUN_LENGTH : std::min(encoder.max_run, MAX_RUN_LENGTH);
  std::size_t i = owed;
  while (i < count) {
    const std::uint8_t byte = data[i++];
    write_tree_byte(writer, *tree, byte);
    if (byte == 0) {
      // With max_run 3, five zeros go out as a 0 of length 3 and then a 0 of length 2.
      const std::uint32_t length = 1 + count_zeros(data, i, longest - 1);
      write_tree_length(writer, set.trees[LENGTH_TREE], length);
      const std::size_t more = length - 1;
      if (more <= count - i) {
        i += more;
      } else {
        // If the last 4 bytes to code and 3 look-ahead bytes are zeros, the length is 7, more is 6
        // and 3 bytes remain, so 3 zeros are owed.
        encoder.zero_run_left = static_cast<std::uint32_t>(more - (count - i));
        i = count;
      }
    }
    tree = &set.trees[byte];
  }
  encoder.current_tree = tree;
  return 0;
}

int encode_symbols(SymbolEncoder& encoder, BitWriter& writer, std::span<const std::uint8_t> data) {
  return encode_symbols(encoder, writer, data, data.size());
}

}  // namespace tamrak
