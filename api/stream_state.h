#pragma once
// The state behind a public TamrakStream: its input, one decoding context,
// the record cursor the converter's loop would have, the packet whose frames
// are being read, where decoding stopped, and the sparse seek index.

#include <cstdint>
#include <memory>
#include <vector>

#include "api/input.h"
#include "api/thread_pool.h"
#include "bitstream/bit_stream.h"
#include "decoder/decoder_state.h"
#include "decoder/packet_record.h"
#include "format/file_records.h"
#include "tamrak/tamrak.h"

namespace tamrak {

enum class SampleKind { S16, F32 };

// The converter's record reader: the two headers of the record at `offset`
// as read there. A short read at the end of the input leaves the bytes it
// did not reach as the previous record had them, as the converter does.
struct RecordCursor {
  RecordHeader record;
  PacketHeader packet;
  std::uint64_t offset = FIRST_RECORD_OFFSET;
  std::uint64_t payload_start = 0;  // where the packet header was read from
  std::uint64_t bits_start = 0;     // where the packet's bits are read from
  std::uint64_t index = 0;          // records before it
  std::uint64_t frame = 0;          // frames the records before it claim
  bool read_failed = false;         // the headers could not be read
};

// Reads the cursor's two headers the way the converter's loop does:
// TAMRAK_OK, or TAMRAK_READ_FAILED (also kept in cursor.read_failed).
int read_cursor_headers(Input& input, RecordCursor& cursor);
// Moves the cursor past its record.
void advance_cursor(RecordCursor& cursor);

// The decoded packet whose frames the reads give: its samples of `kind`,
// and the packet record they were synthesized from (null for a packet made
// on the threads from a fresh model, whose record stayed with its worker:
// it is read again from `bits_start` when needed).
struct CurrentPacket {
  bool valid = false;
  SampleKind kind = SampleKind::S16;  // the kind it was made as first
  // The kinds its samples are held as: once made as the other kind too, a
  // packet keeps both, so that reads alternating between them cost nothing.
  bool has_s16 = false;
  bool has_f32 = false;
  const std::int16_t* pcm = nullptr;
  const float* unit = nullptr;
  PacketRecord* packet = nullptr;  // its coefficients assembled by the first synthesis
  std::uint64_t first_frame = 0;
  std::uint64_t frames = 0;
  std::uint64_t consumed = 0;
  std::uint64_t clipped = 0;  // of all its samples as int16, while `kind` is S16
  std::uint64_t index = 0;
  TamrakRecord record{};
  std::uint64_t bits_start = 0;
  PacketHeader header;
};

// Why decoding cannot go on from the cursor (while STOPPED).
struct StopState {
  int result = TAMRAK_OK;
  std::int32_t event = TAMRAK_EVENT_NONE;
  std::uint64_t event_value = 0;
  TamrakRecord record{};
  RecordCursor cursor;  // the cursor at the stop
};

// One record of the walk, with the last record at or before it that starts
// a fresh model.
struct SeekEntry {
  std::uint64_t offset = 0;
  std::uint64_t index = 0;
  std::uint64_t frame = 0;
  bool has_fresh = false;
  std::uint64_t fresh_offset = 0;
  std::uint64_t fresh_index = 0;
  std::uint64_t fresh_frame = 0;
};

// The record walk (headers only) and the entries kept from it: one record in
// `stride`, the stride doubling whenever MAX_SEEK_ENTRIES are held, so the
// index stays small however many records a stream has.
constexpr std::size_t MAX_SEEK_ENTRIES = 4096;
struct SeekIndex {
  std::vector<SeekEntry> entries;
  std::uint64_t stride = 1;
  SeekEntry frontier{FIRST_RECORD_OFFSET, 0, 0, false, 0, 0, 0};  // the next record to walk
  bool done = false;
  std::uint64_t fresh_records = 0;  // walked records that start a fresh model
  // The last record walked: its offset and where the next would start.
  std::uint64_t last_offset = 0;
  std::uint64_t last_next = 0;
};

// What a stream is doing. One state, whose transitions are these (a read,
// seek or packet decode is "a decode"):
//
//   OPENED ──first decode──> SERIAL ──a decode with threads to decode on──> AHEAD
//                              ^   ^                                           │
//                              │   └──a seek that restarts (threads ended)─────┤
//                              │                                               │
//   STOPPED <──a packet fails, the end is met, a seek reaches the known end────┘
//      │                       (from SERIAL or AHEAD; the threads end)
//      └──a seek before where decoding stopped──> SERIAL
//
//  - OPENED: nothing decoded yet; the settings (threads, pool, kernels) may
//    change. Every other state refuses them.
//  - SERIAL: packets decode on the calling thread; the entropy model for the
//    cursor is the stream's own (`bits`). A stream whose threads could not
//    start (`threads_unavailable`) stays here.
//  - AHEAD: worker threads decode from the cursor on (`ahead`, which exists
//    exactly in this state); they hold the model, so the stream goes back to
//    SERIAL only by restarting at a fresh-model record or the first.
//  - STOPPED: decoding cannot go on from the cursor; `stop` says why, and
//    every decode gives that result until a seek restarts.
// Orthogonal to the state: `current`, the packet whose frames are being
// read, and `end`, the earliest stop met (the end once it is certain).
enum class StreamMode { OPENED, SERIAL, AHEAD, STOPPED };

}  // namespace tamrak

namespace tamrak {
struct DecodeAhead;
struct DecodeAheadDeleter {
  void operator()(DecodeAhead* ahead) const;
};
}  // namespace tamrak

struct TamrakThreadPool {
  std::shared_ptr<tamrak::ThreadPool> pool;
};

struct TamrakStream {
  tamrak::Input input;
  tamrak::DecoderState state;
  tamrak::PacketRecord record;
  tamrak::BitStream bits;
  TamrakInfo info{};
  tamrak::StreamMode mode = tamrak::StreamMode::OPENED;
  std::uint32_t threads = 1;
  tamrak::SampleKind last_kind = tamrak::SampleKind::S16;
  std::uint64_t packet_clipped = 0;  // of the samples the last tamrak_decode_packet gave

  tamrak::RecordCursor cursor;
  tamrak::CurrentPacket current;
  tamrak::StopState stop;
  // The earliest stop met. It is the stream's known end (tamrak_end) once
  // `end_certain`: every record before the stop was decoded, so no earlier
  // stop can be met, and the end is not changed again.
  TamrakEnd end{};
  bool end_certain = false;
  // Records from the first decoded one after another without a stop: a
  // stop at or before this index is certain. Of those, the offset of the
  // last, and how many start a fresh model.
  std::uint64_t decoded_through = 0;
  std::uint64_t decoded_last_offset = 0;
  std::uint64_t decoded_fresh = 0;
  tamrak::SeekIndex index;

  std::vector<std::int16_t> pcm;  // the current packet's samples when decoded here
  std::vector<float> unit;

  // The threads that decode ahead: the pool given by tamrak_set_thread_pool,
  // or one of the stream's own, started on the first decode ahead and kept
  // until the stream is closed (a seek starts no thread).
  std::shared_ptr<tamrak::ThreadPool> pool;
  // Decoding on worker threads: set exactly while the mode is AHEAD.
  // Destroyed first: its threads read the members above.
  std::unique_ptr<tamrak::DecodeAhead, tamrak::DecodeAheadDeleter> ahead;
  bool threads_unavailable = false;  // no thread could start: decode here
  // Reads a fresh-model packet made on the threads again, when its samples
  // are wanted as the other kind; set up on first use.
  tamrak::BitStream reread_bits;
};
