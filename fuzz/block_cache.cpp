// Large blocks handed out again in the whole-stream fuzz targets.
//
// Every stream allocates its entropy model (a megabyte) and its packet
// buffers afresh. Under AddressSanitizer every block of 128 KiB or more is a
// fresh mmap, so a stream of one short packet costs about 360 page faults:
// nearly the whole time of a run. Here operator new hands such blocks out
// again, those of the sizes that keep coming back (made HOT_COUNT times or
// more: the entropy model, buffers of common packet sizes; others go back to
// malloc at once). A freed block of a hot size waits, poisoned, in one queue
// of at most WAITING_BYTES (the oldest beyond it go back to malloc); a new
// block takes the oldest waiting one of exactly its size, though never one of
// the last QUARANTINE frees of the same input (block_cache.h), so a use after
// free is still reported (as a use after poison) for as long as the block
// waits. Blocks come from malloc, so an overflow still meets
// AddressSanitizer's red zones, and a block still allocated at exit is still
// a leak. Smaller blocks go straight to malloc.
//
// libFuzzer runs an input again, and then looks for leaks (a scan of the
// whole heap), whenever the input made more mallocs than frees. So the
// queue's own records live in fixed arrays, never on the heap, and the blocks
// an input's first run made and freed serve its second run.

#include <malloc.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include <sanitizer/asan_interface.h>

#include "fuzz/block_cache.h"

namespace {

constexpr std::size_t LARGE_BLOCK = std::size_t{128} << 10;
constexpr std::size_t WAITING_BYTES = std::size_t{96} << 20;
constexpr std::size_t MAX_WAITING = WAITING_BYTES / LARGE_BLOCK;
constexpr std::size_t QUARANTINE = 4;
constexpr unsigned HOT_COUNT = 3;
// Distinct large sizes counted; sizes met once the table is full are never
// hot.
constexpr std::size_t SIZE_SLOTS = 4096;

struct Block {
  void* at;
  std::size_t size;
  std::uint64_t input;  // the input that freed it
};

struct Made {
  std::size_t size;  // 0: free slot
  unsigned count;
};

struct Waiting {
  std::mutex mutex;
  std::array<Block, MAX_WAITING> blocks;  // blocks[0, count), oldest first
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::array<Made, SIZE_SLOTS> made{};  // open addressing on the size
  std::uint64_t input = 0;              // inputs begun
};

// Made by malloc itself (below LARGE_BLOCK), never destroyed: blocks are
// freed up to the process's end.
static_assert(sizeof(Waiting) < LARGE_BLOCK);
Waiting& waiting() {
  static Waiting* w = new Waiting;
  return *w;
}

// The slot of `size` in the table of sizes made, or nullptr when the table is
// full without it.
Made* made_slot(Waiting& w, std::size_t size) {
  std::size_t i = (size / 16 * 0x9E3779B97F4A7C15ull) >> 52;  // 12 bits: SIZE_SLOTS
  for (std::size_t probes = 0; probes < SIZE_SLOTS; ++probes, i = (i + 1) % SIZE_SLOTS) {
    Made& m = w.made[i];
    if (m.size == size) return &m;
    if (m.size == 0) {
      m.size = size;
      return &m;
    }
  }
  return nullptr;
}

void drop_waiting(Waiting& w, std::size_t i) {
  w.bytes -= w.blocks[i].size;
  for (std::size_t j = i + 1; j < w.count; ++j) w.blocks[j - 1] = w.blocks[j];
  --w.count;
}

void* allocate(std::size_t size) {
  if (size >= LARGE_BLOCK) {
    Waiting& w = waiting();
    std::lock_guard lock(w.mutex);
    if (Made* m = made_slot(w, size)) ++m->count;
    for (std::size_t i = 0; i < w.count; ++i) {
      if (w.blocks[i].size != size) continue;
      if (w.blocks[i].input == w.input && i + QUARANTINE >= w.count) continue;
      void* block = w.blocks[i].at;
      drop_waiting(w, i);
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
    const Made* m = made_slot(w, size);
    if (m == nullptr || m->count < HOT_COUNT || size > WAITING_BYTES) {
      std::free(block);
      return;
    }
    while (w.count == MAX_WAITING || w.bytes + size > WAITING_BYTES) {
      void* oldest = w.blocks[0].at;
      const std::size_t oldest_size = w.blocks[0].size;
      drop_waiting(w, 0);
      ASAN_UNPOISON_MEMORY_REGION(oldest, oldest_size);
      std::free(oldest);
    }
    ASAN_POISON_MEMORY_REGION(block, size);
    w.blocks[w.count++] = {block, size, w.input};
    w.bytes += size;
    return;
  }
  std::free(block);
}

}  // namespace

extern "C" void tamrak_fuzz_next_input() noexcept {
  Waiting& w = waiting();
  std::lock_guard lock(w.mutex);
  ++w.input;
}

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
