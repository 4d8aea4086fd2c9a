#include "api/input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tamrak {
namespace {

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
    if (n < 0 || static_cast<std::uint64_t>(n) > count - got) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

// Reads of at most this many bytes (headers, a packet's first bits) go
// through the window.
constexpr std::size_t SMALL_READ = 4096;

std::int64_t read_source(Input& input, std::uint64_t position, std::uint8_t* destination,
                         std::size_t count) {
  switch (input.kind) {
    case InputKind::DESCRIPTOR: return read_descriptor(input.descriptor, position, destination, count);
    case InputKind::FILE: return read_file(input.file, position, destination, count);
    default: return read_callbacks(input, position, destination, count);
  }
}

// A small read from the window, refilled at `position` when it does not
// hold the bytes. The caller holds the mutex; count is within the input.
std::int64_t read_through_window(Input& input, std::uint64_t position, std::uint8_t* destination,
                                 std::size_t count) {
  const std::uint64_t end = input.window_start + input.window_size;
  if (position < input.window_start || position + count > end) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(input.window.size(), input.size - position));
    input.window_size = 0;
    const std::int64_t got = read_source(input, position, input.window.data(), want);
    // A read error past the bytes asked for is not theirs: they are read
    // alone, and fail only if they themselves cannot be read.
    if (got < 0) return read_source(input, position, destination, count);
    input.window_size = static_cast<std::size_t>(got);
    input.window_start = position;
    count = std::min(count, input.window_size);
  }
  std::memcpy(destination, input.window.data() + (position - input.window_start), count);
  return static_cast<std::int64_t>(count);
}

std::int64_t bit_reader(void* context, std::uint64_t position, std::uint8_t* destination,
                        std::uint32_t count) {
  return input_read_at(*static_cast<Input*>(context), position, destination, count);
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
  if (input.failed.load()) return -1;
  if (count <= SMALL_READ && input.kind != InputKind::CALLBACKS) {
    std::lock_guard lock(input.mutex);
    if (input.failed.load()) return -1;
    const std::int64_t got = read_through_window(input, position, destination, count);
    if (got < 0) input.failed.store(true);
    return got;
  }
  if (input.kind == InputKind::DESCRIPTOR) {
    const std::int64_t got = read_descriptor(input.descriptor, position, destination, count);
    if (got < 0) input.failed.store(true);
    return got;
  }
  // The failure is recorded before the lock is let go: a reader waiting
  // for it must find the input failed, not ask it again.
  std::lock_guard lock(input.mutex);
  if (input.failed.load()) return -1;
  const std::int64_t got = input.kind == InputKind::FILE
                               ? read_file(input.file, position, destination, count)
                               : read_callbacks(input, position, destination, count);
  if (got < 0) input.failed.store(true);
  return got;
}

void attach_input(BitStream& bits, Input& input, std::uint64_t position) {
  if (input.kind == InputKind::MEMORY) {
    bit_stream_attach_memory(bits, input.memory, position);
  } else {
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
