// The bit reader and the symbol decoder on arbitrary bits. A few control
// bytes at the front choose the reader's buffer size (tiny ones make refills
// fall inside codes) and a sequence of reads; the rest of the input is the
// bit data, read through a FILE* as the converter reads its input.
//
// Each read may first prepare a fresh model, drop the buffered bits (as at a
// packet boundary) and take up to 31 raw bits (as a parameter field does);
// then it asks read_symbols for a number of bytes. Checked:
//  - a read never reports more bytes than asked, and gives none before the
//    first preparation;
//  - the reader's register invariants hold after every read, and every tree
//    of the model keeps its invariants (the fast decoder's decode tables,
//    which a tree keeps once it has counted enough codes, and every tree
//    from the second read of a model on, among them);
//  - splitting reads does not change what is decoded: the same data read
//    again with every run of plain reads merged into one call gives the same
//    bytes, the same stopping point and the same decoder state. The one
//    exception is a zero-run length that wraps to the end marker right after
//    the last byte of a split read: that read is complete, the next one goes
//    on behind the code, and the merged read stops there.
//
// Input: [buffer byte] [read count byte] then per read [flags] [count, 16 bits
// little-endian]; flags bit 0 fresh model, bit 1 drop buffered bits, bits 3-7
// raw bits to take; the data follows.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "bitstream/bit_stream.h"
#include "bitstream/symbol_decoder.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/tree_invariants.h"

namespace tamrak::fuzz {
namespace {

struct Read {
  bool fresh_model;
  bool drop_bits;
  int raw_bits;
  std::uint32_t count;
  bool plain() const { return !fresh_model && !drop_bits && raw_bits == 0; }
};

// Most bytes one read may ask for: 8 reads of 65535, merged.
constexpr std::size_t MAX_READ = 8 * 65535;

// Where a reader's reads decode to: one buffer kept for the whole run, as
// large as the largest read, with every byte behind the `count` asked
// poisoned for AddressSanitizer, so that a write past them is caught as in a
// buffer of exactly `count` bytes, without an allocation per read. (The
// buffer's end is 8-aligned, so the poisoning is exact.)
struct ReadBuffer {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(MAX_READ);

  std::uint8_t* exactly(std::uint32_t count) {
    ASAN_UNPOISON_MEMORY_REGION(bytes.data(), bytes.size());
    ASAN_POISON_MEMORY_REGION(bytes.data() + count, bytes.size() - count);
    return bytes.data();
  }
};
static_assert(MAX_READ % 8 == 0);

// A BitStream over its own FILE* of the data (none for empty data).
//
// The tree set (about a megabyte) is kept from one run to the next, as the
// converter keeps it from one preparation to the next: every preparation
// empties all its trees, and before the first one no decoder is installed,
// so nothing of a previous run can be read.
struct Reader {
  BitStream stream;
  std::FILE* file = nullptr;
  bool prepared = false;
  std::unique_ptr<HuffmanTreeSet>& spare_set;
  ReadBuffer& out;
  bool plain;  // reads through fill_symbol_bytes instead of read_symbols

  Reader(const std::uint8_t* data, std::size_t size, std::uint32_t buffer_size,
         std::unique_ptr<HuffmanTreeSet>& spare, ReadBuffer& buffer, bool plain_decoder = false)
      : spare_set(spare), out(buffer), plain(plain_decoder) {
    require(bit_stream_init(stream, buffer_size) == 0, "bit_stream_init failed");
    stream.tree_set = std::move(spare_set);
    if (size > 0) {
      file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
      require(file != nullptr, "fmemopen failed");
    }
    bit_stream_attach(stream, file);
  }
  ~Reader() {
    if (file != nullptr) std::fclose(file);
    spare_set = std::move(stream.tree_set);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The actions a read takes before its symbols.
  void begin(const Read& read) {
    if (read.fresh_model) {
      require(reset_symbol_model(stream) == 0, "reset_symbol_model failed");
      prepared = true;
    }
    if (read.drop_bits) reset_bits(stream);
    if (read.raw_bits > 0) {
      const std::uint32_t value = get_bits(stream, read.raw_bits);
      require(value >> read.raw_bits == 0, "get_bits gave more bits than asked");
    }
  }

  // The bytes decoded, valid until the reader's next read.
  std::span<const std::uint8_t> symbols(std::uint32_t count) {
    std::uint8_t* to = out.exactly(count);
    const std::uint32_t got =
        !plain ? read_symbols(stream, to, count)
               : stream.symbol_decoder != nullptr ? fill_symbol_bytes(stream, to, count) : 0;
    require(got <= count, "read_symbols reported more bytes than asked");
    require(prepared || got == 0, "read_symbols decoded without a prepared model");
    check_register();
    return {to, got};
  }

  void check_register() const {
    require(stream.bits_left >= 0 && stream.bits_left <= 32, "bits_left out of 0..32");
    require(stream.bytes_left % 4 == 0, "bytes_left not a multiple of 4");
    if (stream.bits_left > 0 && stream.bits_left < 32) {
      require((stream.word & ((1u << (32 - stream.bits_left)) - 1)) == 0,
              "consumed register bits not zero");
    }
  }

  void check_trees() const {
    if (!stream.tree_set) return;
    for (const HuffmanTree& tree : stream.tree_set->trees) {
      const char* broken = tree_violation(tree, &tree == &stream.tree_set->trees[LENGTH_TREE]);
      require(broken == nullptr, broken);
    }
  }

  // Where the next word comes from in the buffer; -1 before the first load.
  std::ptrdiff_t position() const {
    return stream.cursor == nullptr ? -1 : stream.cursor - stream.buffer.data();
  }

  std::ptrdiff_t context() const {
    if (!stream.tree_set || stream.current_tree == nullptr) return -1;
    return stream.current_tree - stream.tree_set->trees.data();
  }
};

// `what` names the two readers in the message of a failed check.
void require_same_state(const Reader& a, const Reader& b, const char* what) {
  const auto check = [what](bool ok, const char* part) {
    if (ok) return;
    std::fprintf(stderr, "%s: ", what);
    require(false, part);
  };
  check(a.stream.bits_left == b.stream.bits_left && a.stream.word == b.stream.word &&
            a.stream.bytes_left == b.stream.bytes_left,
        "different registers");
  check(a.stream.zero_run_left == b.stream.zero_run_left, "different owed zeros");
  check(a.context() == b.context(), "different contexts");
}

void require_same_trees(const Reader& a, const Reader& b) {
  if (!a.stream.tree_set || !b.stream.tree_set) {
    require(!a.stream.tree_set && !b.stream.tree_set, "one reader has no tree set");
    return;
  }
  // Slot for slot from next_free up: the slots below it are never read.
  for (std::size_t t = 0; t < a.stream.tree_set->trees.size(); ++t) {
    const HuffmanTree& x = a.stream.tree_set->trees[t];
    const HuffmanTree& y = b.stream.tree_set->trees[t];
    require(x.escape_slot == y.escape_slot && x.next_free == y.next_free &&
                x.next_free >= 0 && x.next_free <= ROOT_SLOT &&
                std::memcmp(x.nodes.data() + x.next_free, y.nodes.data() + y.next_free,
                            sizeof x.nodes[0] * (ROOT_SLOT + 1 - x.next_free)) == 0,
            "the fast and the plain decoder leave different trees");
  }
}

}  // namespace
}  // namespace tamrak::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamrak;
  using namespace tamrak::fuzz;
  FuzzInput input{data, size};
  const std::uint8_t buffer_byte = input.byte();
  const std::uint32_t buffer_size = (buffer_byte & 0x80) != 0 ? 32768 : 4 * (1 + (buffer_byte & 0x0F));
  std::vector<Read> reads(1 + (input.byte() & 7));
  for (Read& read : reads) {
    const std::uint8_t flags = input.byte();
    read = {(flags & 1) != 0, (flags & 2) != 0, flags >> 3, input.u16()};
  }
  const std::uint8_t* bits = data + input.at;
  const std::size_t bit_bytes = input.remaining();

  static std::unique_ptr<HuffmanTreeSet> spare_sets[3];
  static ReadBuffer buffers[3];
  Reader split(bits, bit_bytes, buffer_size, spare_sets[0], buffers[0]);
  Reader merged(bits, bit_bytes, buffer_size, spare_sets[1], buffers[1]);
  Reader plain(bits, bit_bytes, buffer_size, spare_sets[2], buffers[2], true);
  bool comparable = true;  // false once the two may rightly part (see below)
  for (std::size_t first = 0; first < reads.size();) {
    // A segment: one read with its actions, then the plain reads after it.
    std::size_t end = first + 1;
    while (end < reads.size() && reads[end].plain()) ++end;

    // Kept from run to run (cleared), as the read buffers are.
    static std::vector<std::uint8_t> split_bytes;
    split_bytes.clear();
    bool split_stopped = false;  // a read gave fewer bytes than asked
    std::uint64_t total = 0;
    std::vector<std::uint64_t> call_ends;  // split_bytes.size() after each read
    for (std::size_t i = first; i < end; ++i) {
      split.begin(reads[i]);
      const std::span<const std::uint8_t> got = split.symbols(reads[i].count);
      plain.begin(reads[i]);
      require(std::ranges::equal(plain.symbols(reads[i].count), got),
              "the fast and the plain decoder give other bytes");
      require(plain.position() == split.position(),
              "the fast and the plain decoder stop at other places");
      require_same_state(split, plain, "the fast and the plain decoder");
      if (!split_stopped) split_bytes.insert(split_bytes.end(), got.begin(), got.end());
      if (got.size() < reads[i].count) split_stopped = true;
      total += reads[i].count;
      call_ends.push_back(split_bytes.size());
    }
    if (comparable) {
      merged.begin(reads[first]);
      // At most 8 reads of 65535 bytes: the total fits the count.
      const std::span<const std::uint8_t> whole = merged.symbols(static_cast<std::uint32_t>(total));
      if (!std::ranges::equal(whole, split_bytes)) {
        // A length code that wraps to the end marker ends a read where it
        // stands, data left or not. When it follows the last byte of a split
        // read, that read is complete and the next one goes on behind the
        // code, while the merged read stops there.
        const bool stopped_at_a_call_end =
            whole.size() < split_bytes.size() &&
            std::equal(whole.begin(), whole.end(), split_bytes.begin()) &&
            std::find(call_ends.begin(), call_ends.end(), whole.size()) != call_ends.end();
        require(stopped_at_a_call_end, "split reads decode other bytes than one merged read");
      }
      if (whole.size() < total) {
        // The merged read stopped. At the end of the data every later read
        // gives nothing, but after a wrapping length code a later split read
        // goes on where the merged read has ended: from here on the two may
        // rightly part.
        comparable = false;
      } else {
        require(!split_stopped, "a split read stopped where the merged read did not");
        require_same_state(split, merged, "split and merged reads");
      }
    }
    first = end;
  }
  split.check_trees();
  require_same_trees(split, plain);
  if (comparable) merged.check_trees();
  return 0;
}
