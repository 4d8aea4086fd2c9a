#pragma once
// The input of a public stream: a descriptor (opened from a path), bytes in
// memory (borrowed or owned), a FILE* or the caller's callbacks, all read by
// position. Reads of a FILE* or callbacks are serialised by the input's
// mutex, so several decoding threads may share one input.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <vector>

#include "bitstream/bit_stream.h"
#include "tamrak/tamrak.h"

namespace tamrak {

enum class InputKind { DESCRIPTOR, MEMORY, FILE, CALLBACKS };

struct Input {
  InputKind kind = InputKind::MEMORY;
  int descriptor = -1;  // owned
  std::span<const std::uint8_t> memory;
  std::vector<std::uint8_t> copy;  // the bytes of a copying memory source
  std::FILE* file = nullptr;       // not owned
  TamrakCallbacks callbacks{};
  void* user = nullptr;
  std::uint64_t size = 0;
  std::mutex mutex;
  // The first byte known not to read (UINT64_MAX while every read went
  // well): the input is never asked again for it or any byte after it.
  std::atomic<std::uint64_t> failed_at{UINT64_MAX};
  // Small reads (record and packet headers, a packet's first bits) of a file
  // or descriptor are served from this window of the input, filled by one
  // large read, so that walking many small records costs a read per window,
  // not per header. Guarded by `mutex`.
  std::array<std::uint8_t, 1 << 16> window;
  std::uint64_t window_start = 0;
  std::size_t window_size = 0;

  Input() = default;
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input();
};

// Up to `count` bytes at `position`: the number read (fewer only at the end
// of the input), or -1 when they reach a byte that does not read. A read
// that fails is narrowed down to its first failing byte, so that what a
// read gives depends only on where that byte is, never on which read met
// it first (the decoding threads read ahead of the packets they decode).
std::int64_t input_read_at(Input& input, std::uint64_t position, std::uint8_t* destination,
                           std::size_t count);

// As input_read_at, but where the bytes reach one that does not read, the
// ones before it in whole `unit`s (the bit reader's words): -1 only when
// not one unit reads.
std::int64_t input_read_prefix(Input& input, std::uint64_t position, std::uint8_t* destination,
                               std::size_t count, std::size_t unit);

// Points `bits` at the input from `position` on.
void attach_input(BitStream& bits, Input& input, std::uint64_t position);

// Sets input.size for a FILE* or callbacks source by seeking to the end
// (or asking the size callback): TAMRAK_OK, TAMRAK_NOT_SEEKABLE.
int measure_input(Input& input);

}  // namespace tamrak
