// Large blocks handed out again in the whole-stream fuzz targets.
//
// Every stream allocates its entropy model (a megabyte) and its packet
// buffers afresh. Under AddressSanitizer every block of 128 KiB or more is a
// fresh mmap, so a stream of one short packet costs about 360 page faults:
// nearly the whole time of a run. Here operator new hands such blocks out
// again, those of the sizes that keep coming back (made HOT_COUNT times or
// more: the entropy model, buffers of common packet sizes; others go back to
// malloc at once, which also keeps libFuzzer's count of allocations and
// frees per input, its sign of a leak, even). A freed block of a hot size
// waits, poisoned, in one queue of at most
// WAITING_BYTES (the oldest beyond it go back to malloc); a new block takes
// the oldest waiting one of exactly its size, though never one of the last
// QUARANTINE frees, so a use after free is still reported (as a use after
// poison) for as long as the block waits. Blocks come from malloc, so an
// overflow still meets AddressSanitizer's red zones, and a block still
// allocated at exit is still a leak. Smaller blocks go straight to malloc.

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include <sanitizer/asan_interface.h>

namespace {

constexpr std::size_t LARGE_BLOCK = std::size_t{128} << 10;
constexpr std::size_t WAITING_BYTES = std::size_t{96} << 20;
constexpr std::size_t QUARANTINE = 4;
constexpr unsigned HOT_COUNT = 3;

struct Waiting {
  std::mutex mutex;
  std::deque<std::pair<void*, std::size_t>> blocks;  // oldest first
  std::size_t bytes = 0;
  std::unordered_map<std::size_t, unsigned> made;  // large blocks made, by size
};

// Never destroyed: blocks are freed up to the process's end.
Waiting& waiting() {
  static Waiting* w = new Waiting;
  return *w;
}

void* allocate(std::size_t size) {
  if (size >= LARGE_BLOCK) {
    Waiting& w = waiting();
    std::lock_guard lock(w.mutex);
    try {
      ++w.made[size];
    } catch (...) {
    }
    const std::size_t eligible = w.blocks.size() > QUARANTINE ? w.blocks.size() - QUARANTINE : 0;
    for (std::size_t i = 0; i < eligible; ++i) {
      if (w.blocks[i].second != size) continue;
      void* block = w.blocks[i].first;
      w.blocks.erase(w.blocks.begin() + static_cast<std::ptrdiff_t>(i));
      w.bytes -= size;
      ASAN_UNPOISON_MEMORY_REGION(block, size);
      return block;
    }
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  // Under AddressSanitizer the size asked for when the block was made.
  const std::size_t size = malloc_usable_size(block);
  if (size >= LARGE_BLOCK) {
    Waiting& w = waiting();
    std::lock_guard lock(w.mutex);
    const auto hot = w.made.find(size);
    if (hot == w.made.end() || hot->second < HOT_COUNT) {
      std::free(block);
      return;
    }
    try {
      w.blocks.emplace_back(block, size);
    } catch (...) {
      std::free(block);
      return;
    }
    ASAN_POISON_MEMORY_REGION(block, size);
    w.bytes += size;
    while (w.bytes > WAITING_BYTES) {
      const auto [oldest, oldest_size] = w.blocks.front();
      w.blocks.pop_front();
      w.bytes -= oldest_size;
      ASAN_UNPOISON_MEMORY_REGION(oldest, oldest_size);
      std::free(oldest);
    }
    return;
  }
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
