#pragma once
// Decoding a public stream, packet after packet, on this thread (serial) or
// taken from the worker threads (ahead), and stopping: the stream's states
// and their transitions are in stream_state.h.

#include <cstdint>

#include "api/stream_state.h"

namespace tamrak {

// What a packet is decoded into.
enum class Output { S16, F32, NONE };

// The information block was refused or set-up ran out of memory.
bool set_up_failed(const TamrakStream& s);

// Reads the cursor's two headers (TAMRAK_OK or TAMRAK_READ_FAILED).
int read_cursor(TamrakStream& s);

// Decoding cannot go on from the cursor: the stream becomes STOPPED with
// `result`, which it gives.
int stop_at_cursor(TamrakStream& s, int result, std::int32_t event, std::uint64_t event_value);

// The model a new stream has, for decoding again from its first record.
int restart_model(TamrakStream& s);

// Decodes the packet at the cursor here (SERIAL) and moves the cursor past
// it. With Output::NONE only the entropy stage runs.
int decode_at_cursor(TamrakStream& s, Output output);

// The next packet from the worker threads, started from the cursor (SERIAL
// becomes AHEAD) when they are not running.
int take_ahead(TamrakStream& s, Output output);

// The next packet, decoded here or taken from the worker threads.
int advance(TamrakStream& s, Output output);

// The current packet's samples as `kind`.
int make_current_as(TamrakStream& s, SampleKind kind);

// Samples equal to -32768 or 32767 among `values` int16 samples.
std::uint64_t clipped_in(const TamrakStream& s, const std::int16_t* samples, std::uint64_t values);

// The position in frames.
std::uint64_t position(const TamrakStream& s);

// Up to `frames` frames into `samples` (int16 or float); `got` tells how many.
template <class Sample>
int read_frames(TamrakStream& s, Sample* samples, std::uint64_t frames, std::uint64_t& got);
extern template int read_frames(TamrakStream&, std::int16_t*, std::uint64_t, std::uint64_t&);
extern template int read_frames(TamrakStream&, float*, std::uint64_t, std::uint64_t&);

}  // namespace tamrak
