/*
 * Turns bytes from a file, memory span, descriptor or reader callback into bits, highest bit
 * first. A request for bits empties a 32-bit register, which is reloaded from a buffer, which
 * read_source in turn refills from the attached source. bit_stream_init has to come first, then
 * one of the attach functions; seeking or attaching again drops what is buffered, so the next bit
 * comes from the new place.
 */
#include "bitstream/bit_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/allocate.h"

namespace tamrak {

int bit_stream_init(BitStream& stream, std::uint32_t size) {
  stream.bits_left = 0;
  stream.word = 0;
  stream.bytes_left = 0;
  stream.cursor = nullptr;
  stream.source = ByteSource{};
  stream.symbol_decoder = nullptr;
  stream.zero_run_left = 0;
  stream.current_tree = nullptr;
  stream.tree_set.reset();

  // A size within 3 of 2^32 cannot be rounded up to a 32-bit multiple of 4.
  const std::uint64_t rounded = (static_cast<std::uint64_t>(size) + 3) & ~std::uint64_t{3};
  // A size of 5 becomes 8, while 2^32 - 3 would become 2^32 and is refused here before anything is
  // allocated.
  if (rounded > UINT32_MAX || !allocate_zeroed(stream.buffer, static_cast<std::size_t>(rounded))) {
    // An empty buffer makes every refill report no data.
    stream.buffer.clear();
    stream.buffer_size = 0;
    return 1;
  }
  stream.buffer_size = static_cast<std::uint32_t>(rounded);
  return 0;
}

// Replacing the whole ByteSource leaves one kind of source set and clears read_failed. The file is
// not moved: reading goes on from its current position.
void bit_stream_attach(BitStream& stream, std::FILE* file) {
  stream.source = ByteSource{};
  stream.source.file = file;
  reset_bits(stream);
}

void bit_stream_attach_memory(BitStream& stream, std::span<const std::uint8_t> memory,
                              std::uint64_t position) {
  stream.source = ByteSource{};
  stream.source.memory = memory;
  stream.source.position = position;
  reset_bits(stream);
}

void bit_stream_attach_descriptor(BitStream& stream, int descriptor, std::uint64_t position) {
  stream.source = ByteSource{};
  stream.source.descriptor = descriptor;
  stream.source.position = position;
  reset_bits(stream);
}

void bit_stream_attach_reader(BitStream& stream, PositionedRead reader, void* context,
                              std::uint64_t position) {
  stream.source = ByteSource{};
  stream.source.reader = reader;
  stream.source.reader_context = context;
  stream.source.position = position;
  reset_bits(stream);
}

namespace {

std::uint32_t read_memory(ByteSource& source, std::uint8_t* destination, std::uint32_t count) {
  const std::uint64_t size = source.memory.size();
  // Checked first so that the subtraction below cannot wrap. With 10 bytes, position 8 and count
  // 4, the read gives 2 bytes, and the next gives 0.
  if (source.position >= size) return 0;
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size - source.position));
  std::memcpy(destination, source.memory.data() + source.position, n);
  source.position += n;
  return n;
}

// Loops because pread may return less than asked before the end. An interrupted call is retried;
// another error sets read_failed but keeps the bytes already read.
std::uint32_t read_descriptor(ByteSource& source, std::uint8_t* destination, std::uint32_t count) {
  std::uint32_t got = 0;
  while (got < count) {
    if (source.position > static_cast<std::uint64_t>(INT64_MAX)) break;
    const ssize_t n = ::pread(source.descriptor, destination + got, count - got,
                              static_cast<off_t>(source.position));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) source.read_failed = true;
    if (n <= 0) break;
    got += static_cast<std::uint32_t>(n);
    source.position += static_cast<std::uint64_t>(n);
  }
  return got;
}

// Calls the reader once, so a short count is taken as the end of the input. A negative or too
// large count is a failure and leaves the position unmoved.
std::uint32_t read_reader(ByteSource& source, std::uint8_t* destination, std::uint32_t count) {
  const std::int64_t n = source.reader(source.reader_context, source.position, destination, count);
  if (n < 0 || n > count) {
    source.read_failed = true;
    return 0;
  }
  source.position += static_cast<std::uint64_t>(n);
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::uint32_t read_source(BitStream& stream, std::uint8_t* destination, std::uint32_t count) {
  ByteSource& source = stream.source;
  if (count == 0) return 0;
  if (source.file != nullptr) {
    const std::size_t got = std::fread(destination, 1, count, source.file);
    if (got < count && std::ferror(source.file) != 0) source.read_failed = true;
    return static_cast<std::uint32_t>(got);
  }
  if (source.reader != nullptr) return read_reader(source, destination, count);
  if (source.descriptor >= 0) return read_descriptor(source, destination, count);
  if (source.memory.data() != nullptr) return read_memory(source, destination, count);
  return 0;
}

// `word` can keep its old bits: with bits_left at 0 the next load overwrites it.
void reset_bits(BitStream& stream) {
  stream.bits_left = 0;
  stream.bytes_left = 0;
  stream.refill_size = stream.first_refill;
}

void bit_stream_seek(BitStream& stream, std::uint64_t position) {
  reset_bits(stream);
  if (stream.source.file != nullptr) {
    if (position <= static_cast<std::uint64_t>(INT64_MAX)) {
      fseeko(stream.source.file, static_cast<off_t>(position), SEEK_SET);
    }
    return;
  }
  stream.source.position = position;
}

int load_word_refill(BitStream& stream) {
  if (stream.bits_left != 0) return 0;
  if (stream.bytes_left == 0) {
    if (stream.buffer.empty()) return 1;
    stream.cursor = stream.buffer.data();
    const std::uint32_t want = std::min(stream.refill_size, stream.buffer_size);
    // Doubles in 64 bits, since the default of UINT32_MAX would wrap. Starting at 256, the refills
    // ask for 256, 512, 1024 and so on up to buffer_size.
    stream.refill_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(stream.buffer_size, std::uint64_t{stream.refill_size} * 2));
    const std::uint32_t got = read_source(stream, stream.buffer.data(), want);
    if (got == 0) return 1;
    // Only the file's end gives a short block: complete its last word with
    // zero bytes. buffer_size is a multiple of 4, so the padded count fits.
    const std::uint32_t padded = (got + 3) & ~std::uint32_t{3};
    // With 5 bytes read, three zeros make up 8. The padding is then delivered as ordinary 0 bits.
    std::memset(stream.buffer.data() + got, 0, padded - got);
    stream.bytes_left = padded;
  }
  const std::uint8_t* c = stream.cursor;
  // Assembled byte by byte, so the host's byte order does not matter: 12 34 56 78 in hex gives
  // 0x12345678.
  stream.word = (std::uint32_t{c[0]} << 24) | (std::uint32_t{c[1]} << 16) |
                (std::uint32_t{c[2]} << 8) | std::uint32_t{c[3]};
  stream.cursor = c + 4;
  stream.bytes_left -= 4;
  stream.bits_left = 32;
  return 0;
}

int get_bit(BitStream& stream) {
  if (load_word(stream) != 0) return 1;
  const int bit = (stream.word & 0x80000000u) != 0 ? -1 : 0;
  stream.word <<= 1;
  --stream.bits_left;
  return bit;
}

std::uint32_t get_bits(BitStream& stream, int n) {
  std::uint32_t result = 0;
  while (n > 0) {
    if (load_word(stream) != 0) return result;
    const int k = n < stream.bits_left ? n : stream.bits_left;
    // Here n was 32 and nothing has been taken yet, so overwriting `result` loses no bits.
    if (k == 32) {
      // Only possible for a whole fresh word; a 32-bit shift would be undefined.
      result = stream.word;
      stream.word = 0;
      stream.bits_left = 0;
      return result;
    }
    // k is 1 to 31 here, which keeps both shifts defined. For n = 12 with 4 bits left, the first
    // pass takes those 4 and the second takes 8 from the next word and appends them below.
    result = (result << k) | (stream.word >> (32 - k));
    stream.word <<= k;
    stream.bits_left -= k;
    n -= k;
  }
  return result;
}

}  // namespace tamrak
