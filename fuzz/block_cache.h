#pragma once
// The whole-stream targets' queue of large blocks (block_cache.cpp) keeps
// the blocks an input freed last from that input itself, not from the next
// (a second run of the same input finds the blocks of its first). Those
// targets call next_input() first thing; where the queue is not linked in
// (the replay builds of the test suite) the call does nothing.

extern "C" [[gnu::weak]] void tamrak_fuzz_next_input() noexcept;

namespace tamrak::fuzz {

inline void next_input() {
  if (tamrak_fuzz_next_input != nullptr) tamrak_fuzz_next_input();
}

}  // namespace tamrak::fuzz
