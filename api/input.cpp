#include "api/input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tamrak {
namespace {

// pread takes the position with each call and leaves the descriptor's own offset alone, so threads
// do not disturb one another. A short read is continued: with 60 of 100 bytes got, the next call
// asks for 40 at position + 60.
std::int64_t read_descriptor(int descriptor, std::uint64_t position, std::uint8_t* destination,
                             std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(descriptor, destination + got, count - got,
                              static_cast<off_t>(position + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

std::int64_t read_file(std::FILE* file, std::uint64_t position, std::uint8_t* destination,
                       std::size_t count) {
  if (fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) return -1;
  // An error flag left by earlier use of the FILE* would otherwise make a short read at the end
  // look like a failure below.
  std::clearerr(file);
  const std::size_t got = std::fread(destination, 1, count, file);
  if (got < count && std::ferror(file) != 0) return -1;
  return static_cast<std::int64_t>(got);
}

// Short reads are asked again until the callback gives 0 (the end).
std::int64_t read_callbacks(const Input& input, std::uint64_t position, std::uint8_t* destination,
                            std::size_t count) {
  const TamrakCallbacks& c = input.callbacks;
  if (c.seek(input.user, static_cast<std::int64_t>(position), TAMRAK_SEEK_SET) != 0) return -1;
  std::size_t got = 0;
  while (got < count) {
    const std::int64_t n = c.read(input.user, destination + got, count - got);
    // A count above what was asked is a failure too: accepted, it would carry got past count. With
    // 10 bytes left to read, an answer of 12 gives -1.
    if (n < 0 || static_cast<std::uint64_t>(n) > count - got) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

std::int64_t read_source(const Input& input, std::uint64_t position, std::uint8_t* destination,
                         std::size_t count) {
  switch (input.kind) {
    case InputKind::DESCRIPTOR: return read_descriptor(input.descriptor, position, destination, count);
    case InputKind::FILE: return read_file(input.file, position, destination, count);
    default: return read_callbacks(input, position, destination, count);
  }
}

// The first byte of [position, position + count), a range that failed to
// read, that does not read: the longest prefix that reads is found by
// halving (a few reads, once per failure), as a disk's bad sector fails
// every read that reaches it.
std::uint64_t first_failing_byte(const Input& input, std::uint64_t position, std::uint8_t* scratch,
                                 std::size_t count) {
  std::size_t good = 0;
  std::size_t bad = count;
  while (bad - good > 1) {
    const std::size_t middle = good + (bad - good) / 2;
    if (read_source(input, position, scratch, middle) == static_cast<std::int64_t>(middle)) {
      good = middle;
    } else {
      bad = middle;
    }
  }
  return position + good;
}

void lower_failed_at(Input& input, std::uint64_t at) {
  std::uint64_t now = input.failed_at.load();
  while (at < now && !input.failed_at.compare_exchange_weak(now, at)) {
  }
}

// The read of [position, position + count), within the input's size: the
// bytes, or -1 with failed_at lowered to the first one that does not read.
std::int64_t read_checked(Input& input, std::uint64_t position, std::uint8_t* destination,
                          std::size_t count) {
  if (position + count > input.failed_at.load()) return -1;
  const std::int64_t got = read_source(input, position, destination, count);
  if (got >= 0) return got;
  lower_failed_at(input, first_failing_byte(input, position, destination, count));
  return -1;
}

// Reads of a FILE* or callbacks source one at a time; a descriptor is read
// by position, by any thread. The failure is recorded before the lock is
// let go: a reader waiting for it must find it, not ask the input again.
std::int64_t read_serialised(Input& input, std::uint64_t position, std::uint8_t* destination,
                             std::size_t count) {
  if (input.kind == InputKind::DESCRIPTOR) return read_checked(input, position, destination, count);
  std::lock_guard lock(input.mutex);
  return read_checked(input, position, destination, count);
}

// Reads of at most this many bytes go through the window.
constexpr std::size_t SMALL_READ = 4096;

// A small read from the window, refilled from `position` when it does not
// hold the bytes. The window never reaches a byte known not to read; a
// refill that fails is not the small read's failure: its bytes are read
// alone. The caller holds the mutex; the bytes lie within the input.
std::int64_t read_through_window(Input& input, std::uint64_t position, std::uint8_t* destination,
                                 std::size_t count) {
  const std::uint64_t failed = input.failed_at.load();
  if (position + count > failed) return -1;
  if (position < input.window_start || position + count > input.window_start + input.window_size) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>({input.window.size(), input.size - position, failed - position}));
    input.window_size = 0;
    const std::int64_t got = read_source(input, position, input.window.data(), want);
    if (got < static_cast<std::int64_t>(count)) return read_checked(input, position, destination, count);
    input.window_size = static_cast<std::size_t>(got);
    input.window_start = position;
  }
  std::memcpy(destination, input.window.data() + (position - input.window_start), count);
  return static_cast<std::int64_t>(count);
}

std::int64_t bit_reader(void* context, std::uint64_t position, std::uint8_t* destination,
                        std::uint32_t count) {
  // Whole words before a byte that does not read, so that the reader's words
  // hold only bytes of the input; the next read then meets the failure.
  return input_read_prefix(*static_cast<Input*>(context), position, destination, count, 4);
}

}  // namespace

Input::~Input() {
  if (descriptor >= 0) ::close(descriptor);
}

std::int64_t input_read_at(Input& input, std::uint64_t position, std::uint8_t* destination,
                           std::size_t count) {
  // Nothing lies at or past the end; positions beyond INT64_MAX cannot be
  // reached by any source.
  if (position >= input.size || count == 0) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, input.size - position));
  if (input.kind == InputKind::MEMORY) {
    std::memcpy(destination, input.memory.data() + position, count);
    return static_cast<std::int64_t>(count);
  }
  if (count <= SMALL_READ && input.kind != InputKind::CALLBACKS) {
    std::lock_guard lock(input.mutex);
    return read_through_window(input, position, destination, count);
  }
  return read_serialised(input, position, destination, count);
}

std::int64_t input_read_prefix(Input& input, std::uint64_t position, std::uint8_t* destination,
                               std::size_t count, std::size_t unit) {
  // Each failure lowers failed_at, to the first failing byte at the latest.
  for (;;) {
    const std::int64_t got = input_read_at(input, position, destination, count);
    if (got >= 0) return got;
    const std::uint64_t failed = input.failed_at.load();
    if (failed <= position) return -1;
    const std::size_t whole = static_cast<std::size_t>(failed - position) / unit * unit;
    if (whole == 0 || whole >= count) return -1;
    count = whole;
  }
}

void attach_input(BitStream& bits, Input& input, std::uint64_t position) {
  if (input.kind == InputKind::MEMORY) {
    bit_stream_attach_memory(bits, input.memory, position);
  } else {
    // A file or descriptor is read a little at first (a run of empty records
    // then costs what its bytes cost); callbacks a buffer at a time.
    bits.first_refill = input.kind == InputKind::CALLBACKS ? UINT32_MAX : FIRST_REFILL_BYTES;
    bit_stream_attach_reader(bits, bit_reader, &input, position);
  }
}

int measure_input(Input& input) {
  if (input.kind == InputKind::FILE) {
    if (fseeko(input.file, 0, SEEK_END) != 0) return TAMRAK_NOT_SEEKABLE;
    const off_t end = ftello(input.file);
    if (end < 0) return TAMRAK_NOT_SEEKABLE;
    input.size = static_cast<std::uint64_t>(end);
    return TAMRAK_OK;
  }
  const TamrakCallbacks& c = input.callbacks;
  std::int64_t size = c.size != nullptr ? c.size(input.user) : -1;
  if (size < 0) {
    if (c.tell == nullptr || c.seek(input.user, 0, TAMRAK_SEEK_END) != 0) return TAMRAK_NOT_SEEKABLE;
    size = c.tell(input.user);
    if (size < 0) return TAMRAK_NOT_SEEKABLE;
  }
  // A source that cannot seek back to its start cannot be addressed either.
  if (c.seek(input.user, 0, TAMRAK_SEEK_SET) != 0) return TAMRAK_NOT_SEEKABLE;
  input.size = static_cast<std::uint64_t>(size);
  return TAMRAK_OK;
}

}  // namespace tamrak
