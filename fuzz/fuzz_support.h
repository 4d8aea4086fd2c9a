#pragma once
// Helpers shared by the fuzz targets: a reader that takes control values from
// the front of a fuzz input, and the check that turns a broken property into
// a crash that libFuzzer (or the replay main) reports.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tamrak/tamrak.h"

namespace tamrak::fuzz {

// Stops the run with `what` on standard error when `ok` is false. abort()
// is what libFuzzer records as a crash, with the input kept.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Consumes an input from the front. Past the end every value reads as 0, so
// any input, however short, is a valid sequence of controls.
struct FuzzInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool empty() const { return at >= size; }
  std::size_t remaining() const { return at < size ? size - at : 0; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t low = u16();
    return low | (std::uint32_t{u16()} << 16);
  }
};

// A thread pool for the whole fuzzing process (never freed: the targets
// keep theirs in statics).
inline TamrakThreadPool* make_pool(std::uint32_t threads) {
  TamrakThreadPool* pool = nullptr;
  require(tamrak_thread_pool_create(&pool, threads) == TAMRAK_OK && pool != nullptr,
          "cannot make a thread pool");
  return pool;
}

}  // namespace tamrak::fuzz
