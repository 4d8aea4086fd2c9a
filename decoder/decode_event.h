#pragma once
// What the decoder has to say about a packet or a stream beyond its result
// code: the condition that made it fail or refuse. The decoder never prints;
// its callers turn these into messages.

#include <cstdint>

namespace tamrak {

enum class EventKind {
  NONE,
  // The information block is not one this decoder accepts (set-up refused).
  STREAM_REFUSED,
  // Refused kinds of packet (result -1).
  REFUSED_LOSSLESS,
  REFUSED_STEREO_0X105,
  REFUSED_NEMESIS,
  // A packet of more than MAX_PACKET_COEFFICIENTS; value: its sample count.
  PACKET_TOO_LARGE,
  // Allocations that failed; the packet (or set-up) gives 1.
  OUT_OF_MEMORY_DECODER_BUFFERS,
  OUT_OF_MEMORY_ROTATION_TABLE,
  OUT_OF_MEMORY_PACKET_BUFFERS,  // value: samples per channel of the packet's buffers
  OUT_OF_MEMORY_ENTROPY_MODEL,
};

struct DecodeEvent {
  EventKind kind = EventKind::NONE;
  std::uint64_t value = 0;
};

inline bool is_out_of_memory(EventKind kind) {
  return kind == EventKind::OUT_OF_MEMORY_DECODER_BUFFERS ||
         kind == EventKind::OUT_OF_MEMORY_ROTATION_TABLE ||
         kind == EventKind::OUT_OF_MEMORY_PACKET_BUFFERS ||
         kind == EventKind::OUT_OF_MEMORY_ENTROPY_MODEL;
}

}  // namespace tamrak
