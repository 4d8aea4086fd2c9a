#pragma once
// Tamrak: decodes MIO audio coded with the lossy lapped-transform method into
// interleaved 16-bit PCM, sample for sample as the format defines it.
//
// Two levels:
//  - A Stream is a whole MIO input opened from a path, a seekable FILE* or
//    bytes in memory. It gives the sound information, walks the records
//    without decoding audio, and decodes packet after packet, in record
//    order, into the caller's buffer.
//  - A PacketContext decodes the packets of one stream given as bytes: a
//    record's payload in, samples out, no input or output of its own.
//
// The library prints nothing and throws nothing: every condition, the
// format's refusals included, comes back as a Result. It keeps no global
// mutable state: one Stream or PacketContext is used by one thread at a
// time, and different ones may be used on different threads at once (also
// over the same memory or the same file, opened once per object).
//
// Samples are interleaved (channel 0, channel 1, ...) in host byte order.
// "Sample values" below counts all channels: a packet of n samples per
// channel writes n × channel_count values.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

namespace tamrak {

// 0 is success, above 0 a failure, below 0 a refused kind of stream.
enum class Result : int {
  OK = 0,
  // The packet could not be decoded: damaged bits, a marker bit set, or a
  // payload cut short by the end of the input.
  PACKET_FAILED = 1,
  // No further record: the next one starts at or after the end of the input,
  // or the input ends within its record header or packet header.
  END_OF_STREAM = 2,
  // The packet claims more than 2^23 sample values (rounded up to whole
  // blocks); nothing is decoded from it.
  PACKET_TOO_LARGE = 3,
  OUT_OF_MEMORY = 4,
  // The caller's buffer holds fewer values than the packet makes; nothing
  // was consumed, the same call with a large enough buffer decodes it.
  BUFFER_TOO_SMALL = 5,
  // The information block is not that of a stream this library decodes
  // (unknown transform or coder, channel count other than 1 or 2, sample
  // width, block degree outside 8..12, lap factor other than 1).
  NOT_LAPPED_STREAM = 6,
  // The path could not be opened (errno tells why).
  OPEN_FAILED = 7,
  // The input (a pipe, a terminal) cannot be positioned, so its records
  // cannot be addressed.
  NOT_SEEKABLE = 8,
  INVALID_ARGUMENT = 9,
  // Recognised and refused kinds of stream; their packets give no samples.
  REFUSED_LOSSLESS = -1,
  REFUSED_STEREO_0X105 = -2,
  REFUSED_NEMESIS = -3,
};

// A short English description of `result` ("the packet could not be
// decoded", ...); never null.
const char* result_text(Result result);

inline bool is_refusal(Result result) { return static_cast<int>(result) < 0; }

// The sound information block (40 bytes at offset 132 of the input; bytes
// beyond the input's end read as 0).
struct StreamInfo {
  std::uint32_t transform_code = 0;  // 5 and 0x105 lapped transform, 0x03020000 lossless
  std::int32_t coder_code = 0;       // -1, -4 Huffman; -16 NEMESIS
  std::uint32_t channel_count = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t position_degree = 0;  // blocks of 2^position_degree samples
  std::uint32_t lap_factor = 0;
  std::uint32_t bits_per_sample = 0;
  std::uint64_t input_size = 0;  // bytes of the whole input (0 at the packet level)
  // OK when the stream's packets decode. Otherwise what decoding gives:
  // NOT_LAPPED_STREAM, REFUSED_LOSSLESS, REFUSED_STEREO_0X105, OUT_OF_MEMORY,
  // or REFUSED_NEMESIS (given by each packet whose parameter section is
  // intact; a damaged one gives PACKET_FAILED first).
  Result decodable = Result::NOT_LAPPED_STREAM;
};

// One record of the input: a 16-byte record header, then the payload, which
// starts with the 8-byte packet header.
struct RecordEntry {
  std::uint64_t offset = 0;          // of the record header; the first is at 188
  std::uint64_t payload_offset = 0;  // offset + 16
  std::uint32_t payload_length = 0;  // as the record header says; may pass the input's end
  std::uint64_t next_offset = 0;     // payload_offset + payload_length
  std::uint32_t sample_count = 0;    // samples per channel the packet makes
  std::uint64_t sample_values = 0;   // sample_count × channel_count: the buffer it needs
  bool fresh_model = false;          // the packet starts a new entropy model
  std::int32_t coder_code = 0;       // the stream's coder, which codes every record
};

// ---- Stream level ---------------------------------------------------------

struct Stream;
struct StreamDeleter {
  void operator()(Stream* stream) const;
};
using StreamHandle = std::unique_ptr<Stream, StreamDeleter>;

// Open an input and read its information block. OK means `stream` is set
// and stream_info() is valid; whether its packets decode is
// stream_info().decodable. Otherwise `stream` is left empty.
//  - from a path: OPEN_FAILED (errno set; EISDIR for a folder),
//    NOT_SEEKABLE (a pipe, a terminal), OUT_OF_MEMORY;
Result open_stream_path(StreamHandle& stream, const char* path);
//  - from a FILE* open for reading (not owned, must stay open while the
//    stream is used, and is positioned by the stream's reads): NOT_SEEKABLE,
//    INVALID_ARGUMENT for a null file, OUT_OF_MEMORY;
Result open_stream_file(StreamHandle& stream, std::FILE* file);
//  - from bytes in memory (not copied; they must outlive the stream):
//    OUT_OF_MEMORY.
Result open_stream_memory(StreamHandle& stream, std::span<const std::uint8_t> bytes);

const StreamInfo& stream_info(const Stream& stream);

// Offset of the first record (188).
std::uint64_t stream_first_record(const Stream& stream);
// The record whose header starts at `offset`, read without decoding audio:
// OK, or END_OF_STREAM when its two headers do not lie wholly within the
// input. Walk them with
//   for (auto at = stream_first_record(s); stream_record_at(s, at, e) == Result::OK;
//        at = e.next_offset) ...
// The walk does not move the decoding position.
Result stream_record_at(Stream& stream, std::uint64_t offset, RecordEntry& entry);

// The decoding position: the offset of the record stream_decode_next decodes
// next (188 after opening; each decoded record moves it to its next_offset).
std::uint64_t stream_position(const Stream& stream);
// Moves the decoding position to a record's offset. The entropy model stays
// as the last decoded packet left it, so decoding resumes correctly at a
// record whose packet starts a fresh model.
void stream_seek(Stream& stream, std::uint64_t offset);
// The record at the decoding position (its sample_values is the buffer the
// next decode needs): as stream_record_at.
Result stream_peek(Stream& stream, RecordEntry& entry);

// Decodes the record at the decoding position into samples[0, sample_values)
// and moves on to the next record. `values_written` is the count written (0
// unless OK). OK; END_OF_STREAM; PACKET_FAILED, PACKET_TOO_LARGE and
// OUT_OF_MEMORY (the position stays at the failed record); BUFFER_TOO_SMALL
// (nothing consumed); the stream's refusal or NOT_LAPPED_STREAM. The samples
// are those the `tamrak` converter writes for the record.
Result stream_decode_next(Stream& stream, std::span<std::int16_t> samples,
                          std::size_t& values_written);

// ---- Packet level -----------------------------------------------------------

struct PacketContext;
struct PacketContextDeleter {
  void operator()(PacketContext* context) const;
};
using PacketContextHandle = std::unique_ptr<PacketContext, PacketContextDeleter>;

// A context for the packets of a stream with information `info` (only the
// block fields are used; decodable and input_size are ignored). OK, with
// `context` set (also for refused kinds, whose packets then give the
// refusal); NOT_LAPPED_STREAM or OUT_OF_MEMORY, with `context` empty.
Result packet_context_create(PacketContextHandle& context, const StreamInfo& info);

// Sample values the packet of `payload` (a record's payload, packet header
// first) makes: OK, or PACKET_FAILED when the payload is shorter than its
// 8-byte packet header.
Result packet_sample_values(const PacketContext& context, std::span<const std::uint8_t> payload,
                            std::uint64_t& sample_values);

// Decodes one packet from `payload` into samples[0, sample_values). The
// packet's bits must lie within `payload`. A packet that starts a fresh model
// decodes on any context; one that continues the model must follow, on the
// same context, the packet before it in the stream. Results as
// stream_decode_next, except END_OF_STREAM.
Result packet_decode(PacketContext& context, std::span<const std::uint8_t> payload,
                     std::span<std::int16_t> samples, std::size_t& values_written);

}  // namespace tamrak
