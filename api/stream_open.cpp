// Opening a public stream from the four kinds of input, its information
// block and set-up, closing it, and the settings allowed while it is OPENED.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "api/decode_ahead.h"
#include "api/public_common.h"
#include "api/stream_state.h"

using namespace tamrak;

namespace {

// A set-up that ran out of memory is reported ahead of the verdict on the information block, since
// `info_decodable` sees the block alone. A set-up that failed in another way falls through to that
// verdict.
int decodable_kind(const DecoderState& state, int setup) {
  if (setup != 0 && is_out_of_memory(state.event.kind)) return TAMRAK_OUT_OF_MEMORY;
  return info_decodable(state.info);
}

// The last step shared by the ways of opening. A negative read of the block refuses the open, but
// a refused block or a failed allocation reported by set-up does not: the stream is handed out
// with the reason in `info.decodable`, so the caller can still ask for its information.
int finish_open(TamrakStream** out, std::unique_ptr<TamrakStream> s) {
  // Zeroed because a short read is accepted: an input that ends inside the block is still parsed
  // from defined bytes, and the size test passed to `fill_public_info` tells that the block is not
  // whole.
  std::uint8_t info_bytes[SOUND_INFO_SIZE] = {};
  if (input_read_at(s->input, SOUND_INFO_OFFSET, info_bytes, SOUND_INFO_SIZE) < 0) {
    return TAMRAK_READ_FAILED;
  }
  const SoundInfo sound = sound_info_from_bytes(info_bytes);
  s->state.info = sound;
  fill_public_info(s->info, sound, s->input.size >= SOUND_INFO_OFFSET + SOUND_INFO_SIZE);
  s->info.input_size = s->input.size;
  // The read buffer comes first; without it `decoder_setup` is not run, and `decodable` and
  // `event` are set here.
  if (bit_stream_init(s->bits, READ_BUFFER_SIZE) != 0) {
    s->info.decodable = TAMRAK_OUT_OF_MEMORY;
    s->info.event = TAMRAK_EVENT_OUT_OF_MEMORY_READ_BUFFER;
  } else {
    const int setup = decoder_setup(s->state);
    s->info.decodable = decodable_kind(s->state, setup);
    if (s->info.decodable == TAMRAK_OUT_OF_MEMORY) s->info.event = public_event(s->state.event.kind);
  }
  // The same offset a new RecordCursor starts from, so reader and cursor agree.
  attach_input(s->bits, s->input, FIRST_RECORD_OFFSET);
  *out = s.release();
  return TAMRAK_OK;
}

// Runs `open` to fill the input of a new stream, then `finish_open`. `*stream` is null before
// anything can fail, so a failed open leaves null there. Exceptions must not leave a noexcept C
// function, so each is turned into TAMRAK_OUT_OF_MEMORY.
template <class Open>
int open_with(TamrakStream** stream, Open open) noexcept {
  if (stream == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *stream = nullptr;
  try {
    auto s = std::make_unique<TamrakStream>();
    if (const int opened = open(*s); opened != TAMRAK_OK) return opened;
    return finish_open(stream, std::move(s));
  } catch (...) {
    return TAMRAK_OUT_OF_MEMORY;
  }
}

}  // namespace

extern "C" {

int tamrak_open_path(TamrakStream** stream, const char* path) noexcept {
  // Tested before `open_with`, which knows nothing of the path, so the output is set to null here
  // too.
  if (path == nullptr) {
    if (stream != nullptr) *stream = nullptr;
    return TAMRAK_INVALID_ARGUMENT;
  }
  return open_with(stream, [path](TamrakStream& s) {
    // Opened without waiting: a FIFO with no writer would block the open.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return TAMRAK_OPEN_FAILED;
    // The input owns the descriptor before the checks below, so their early returns need no close
    // of their own: `open_with` destroys the stream.
    s.input.kind = InputKind::DESCRIPTOR;
    s.input.descriptor = fd;  // closed with the input
    // A folder opens for reading but holds no bytes to read: it is a path
    // that cannot be opened as an input. Records are read by position,
    // which a pipe, a socket or a character device cannot give.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return TAMRAK_OPEN_FAILED;
    if (S_ISDIR(st.st_mode)) {
      // The calls so far succeeded and left no reason in errno, so one is set for a caller who
      // looks there.
      errno = EISDIR;
      return TAMRAK_OPEN_FAILED;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)) return TAMRAK_NOT_SEEKABLE;
    // Moving by 0 from the current place changes nothing; it fails on a descriptor without a
    // position that the test above did not name.
    if (::lseek(fd, 0, SEEK_CUR) < 0) return TAMRAK_NOT_SEEKABLE;
    // O_NONBLOCK was wanted for the open alone. The flags are read first so that the others stay
    // as they are.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return TAMRAK_OPEN_FAILED;
    // A negative size cast to unsigned would become a huge one, hence the test.
    s.input.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return TAMRAK_OK;
  });
}

int tamrak_open_memory(TamrakStream** stream, const void* data, std::size_t size) noexcept {
  // Null with size 0 passes as an empty input.
  if (data == nullptr && size != 0) {
    if (stream != nullptr) *stream = nullptr;
    return TAMRAK_INVALID_ARGUMENT;
  }
  return open_with(stream, [data, size](TamrakStream& s) {
    s.input.kind = InputKind::MEMORY;
    // A view of the caller's bytes, not a copy: they must stay in place until the stream is
    // closed.
    s.input.memory = {static_cast<const std::uint8_t*>(data), size};
    s.input.size = size;
    return TAMRAK_OK;
  });
}

int tamrak_open_memory_copy(TamrakStream** stream, const void* data, std::size_t size) noexcept {
  if (data == nullptr && size != 0) {
    if (stream != nullptr) *stream = nullptr;
    return TAMRAK_INVALID_ARGUMENT;
  }
  return open_with(stream, [data, size](TamrakStream& s) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    s.input.copy.assign(bytes, bytes + size);
    s.input.kind = InputKind::MEMORY;
    // The view is taken after `assign`, which allocates the storage it points to; `copy` must not
    // be resized afterwards. If that allocation throws, `open_with` gives TAMRAK_OUT_OF_MEMORY.
    s.input.memory = s.input.copy;
    s.input.size = size;
    return TAMRAK_OK;
  });
}

int tamrak_open_file(TamrakStream** stream, FILE* file) noexcept {
  if (file == nullptr) {
    if (stream != nullptr) *stream = nullptr;
    return TAMRAK_INVALID_ARGUMENT;
  }
  return open_with(stream, [file](TamrakStream& s) {
    s.input.kind = InputKind::FILE;
    s.input.file = file;
    // No size is passed in, so the input is measured, and a failure to measure it is the result of
    // the open.
    return measure_input(s.input);
  });
}

int tamrak_open_callbacks(TamrakStream** stream, const TamrakCallbacks* callbacks,
                          void* user) noexcept {
  // `struct_size` is tested before the function pointers are looked at, so a struct too short to
  // hold them is refused first. One of `tell` and `size` is enough.
  if (callbacks == nullptr || callbacks->struct_size < TAMRAK_CALLBACKS_SIZE_1 ||
      callbacks->read == nullptr || callbacks->seek == nullptr ||
      (callbacks->tell == nullptr && callbacks->size == nullptr)) {
    if (stream != nullptr) *stream = nullptr;
    return TAMRAK_INVALID_ARGUMENT;
  }
  return open_with(stream, [callbacks, user](TamrakStream& s) {
    s.input.kind = InputKind::CALLBACKS;
    // The struct is copied and need not outlive this call; `user` is kept as the bare pointer.
    s.input.callbacks = *callbacks;
    s.input.user = user;
    return measure_input(s.input);
  });
}

// Null is allowed. Members are destroyed in reverse order, so `ahead` goes before the pool, input
// and buffers that its threads use.
void tamrak_close(TamrakStream* stream) noexcept { delete stream; }

int tamrak_info(const TamrakStream* stream, TamrakInfo* info) noexcept {
  if (stream == nullptr || info == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *info = stream->info;
  return TAMRAK_OK;
}

int tamrak_set_threads(TamrakStream* stream, std::uint32_t threads) noexcept {
  // MAX_THREADS itself is accepted, and so is 0, which `thread_count` resolves.
  if (stream == nullptr || threads > MAX_THREADS || stream->mode != StreamMode::OPENED) return TAMRAK_INVALID_ARGUMENT;
  stream->threads = thread_count(threads);
  return TAMRAK_OK;
}

int tamrak_set_thread_pool(TamrakStream* stream, TamrakThreadPool* pool) noexcept {
  if (stream == nullptr || stream->mode != StreamMode::OPENED) return TAMRAK_INVALID_ARGUMENT;
  // The stream shares ownership of the pool, so the handle may be freed while the stream still
  // uses it. Null drops a pool set earlier.
  stream->pool = pool != nullptr ? pool->pool : nullptr;
  return TAMRAK_OK;
}

int tamrak_thread_pool_create(TamrakThreadPool** pool, std::uint32_t threads) noexcept {
  if (pool == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *pool = nullptr;
  if (threads > MAX_THREADS) return TAMRAK_INVALID_ARGUMENT;
  try {
    auto made = std::make_unique<TamrakThreadPool>();
    // Held by `made` until complete, so the handle is freed if making the pool throws.
    made->pool = make_thread_pool(thread_count(threads));
    *pool = made.release();
    return TAMRAK_OK;
  } catch (const std::bad_alloc&) {
    return TAMRAK_OUT_OF_MEMORY;
  }
}

// Gives up the handle's share; streams given this pool keep it alive.
void tamrak_thread_pool_free(TamrakThreadPool* pool) noexcept { delete pool; }

int tamrak_set_kernels(TamrakStream* stream, int level) noexcept {
  if (stream == nullptr || stream->mode != StreamMode::OPENED) return TAMRAK_INVALID_ARGUMENT;
  switch (level) {
    case TAMRAK_KERNELS_BEST:
      // The stream keeps a pointer to the table, not a copy. An unknown level leaves the present
      // table in place.
      stream->state.kernels = &kernel_table(best_kernel_level());
      return TAMRAK_OK;
    case TAMRAK_KERNELS_PLAIN:
      stream->state.kernels = &kernel_table(KernelLevel::PLAIN);
      return TAMRAK_OK;
    default:
      return TAMRAK_INVALID_ARGUMENT;
  }
}

}  // extern "C"
