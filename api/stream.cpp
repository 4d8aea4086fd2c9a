// The stream level: an input addressed by position (descriptor, FILE* or
// memory), its records read in place, packets decoded through one
// DecodingContext in record order.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "api/decoding.h"
#include "api/stream_api.h"

namespace tamrak {

// One input and its decoding state. An opener sets one source: read_at tries the descriptor first,
// then the FILE, and otherwise reads memory.
struct Stream {
  int descriptor = -1;  // owned when opened from a path
  // Borrowed: the destructor closes only the descriptor, so the caller closes the FILE, and not
  // before the stream is done with it.
  std::FILE* file = nullptr;
  // A view, not a copy; the bytes must outlive the stream.
  std::span<const std::uint8_t> memory;
  std::uint64_t size = 0;
  std::uint64_t position = FIRST_RECORD_OFFSET;
  DecodingContext decoding;

  ~Stream() {
    if (descriptor >= 0) ::close(descriptor);
  }
};

// Defined here because deleting a Stream needs the complete type.
void StreamDeleter::operator()(Stream* stream) const { std::default_delete<Stream>()(stream); }

namespace {

// Up to `count` bytes at `offset`; fewer at the end of the input (or on a
// read error, which reads as the end).
std::size_t read_at(Stream& s, std::uint64_t offset, std::uint8_t* destination, std::size_t count) {
  // Also keeps the subtraction below from wrapping. With size 100, offset 90 and count 16, the
  // count is cut to 10.
  if (offset >= s.size) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, s.size - offset));
  if (s.descriptor >= 0) {
    std::size_t got = 0;
    // pread may return fewer bytes than asked, so it is repeated until the count is met, the input
    // ends or an error other than EINTR occurs.
    while (got < count) {
      const ssize_t n = ::pread(s.descriptor, destination + got, count - got,
                                static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }
  if (s.file != nullptr) {
    // This moves the position of the FILE that the bit reader is also attached to, so
    // stream_decode_next seeks the bit reader after its header reads.
    if (fseeko(s.file, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
    return std::fread(destination, 1, count, s.file);
  }
  std::memcpy(destination, s.memory.data() + offset, count);
  return count;
}

Result finish_open(StreamHandle& out, std::unique_ptr<Stream> s) {
  // Zeroed because a short input fills only part of it. Opening still succeeds then;
  // stream_decode_next checks info.decodable later.
  std::uint8_t info_bytes[SOUND_INFO_SIZE] = {};
  (void)read_at(*s, SOUND_INFO_OFFSET, info_bytes, SOUND_INFO_SIZE);
  DecodingContext& d = s->decoding;
  setup_decoding(d, sound_info_from_bytes(info_bytes));
  d.info.input_size = s->size;
  if (s->descriptor >= 0) {
    bit_stream_attach_descriptor(d.bits, s->descriptor, 0);
  } else if (s->file != nullptr) {
    bit_stream_attach(d.bits, s->file);
  } else {
    bit_stream_attach_memory(d.bits, s->memory, 0);
  }
  out.reset(s.release());
  return Result::OK;
}

// Turns a failed allocation into null, which the openers report as OUT_OF_MEMORY.
std::unique_ptr<Stream> new_stream() {
  try {
    return std::make_unique<Stream>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

Result open_stream_path(StreamHandle& stream, const char* path) {
  stream.reset();
  if (path == nullptr) return Result::INVALID_ARGUMENT;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Result::OPEN_FAILED;
  // A folder opens for reading but holds no bytes to read: it is a path
  // that cannot be opened as an input. Records are read by position, which
  // a pipe cannot give.
  struct stat st {};
  Result refused = Result::OK;
  int error = 0;
  // errno is saved at once, because the close below may overwrite it before the caller looks.
  if (::fstat(fd, &st) != 0) {
    refused = Result::OPEN_FAILED;
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    refused = Result::OPEN_FAILED;
    // No call has failed here, so the error code is supplied by hand.
    error = EISDIR;
  } else if (::lseek(fd, 0, SEEK_CUR) < 0) {
    refused = Result::NOT_SEEKABLE;
    error = errno;
  }
  if (refused != Result::OK) {
    ::close(fd);
    errno = error;
    return refused;
  }
  std::unique_ptr<Stream> s = new_stream();
  if (!s) {
    ::close(fd);
    return Result::OUT_OF_MEMORY;
  }
  // From here the Stream's destructor closes the descriptor; the earlier failure paths had to do
  // it themselves.
  s->descriptor = fd;
  // Taken once, so bytes appended to the file later are not seen.
  s->size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return finish_open(stream, std::move(s));
}

Result open_stream_file(StreamHandle& stream, std::FILE* file) {
  stream.reset();
  if (file == nullptr) return Result::INVALID_ARGUMENT;
  // Measures the length by moving to the end. The caller's position is not restored, and offsets
  // count from the start of the FILE.
  if (fseeko(file, 0, SEEK_END) != 0) return Result::NOT_SEEKABLE;
  const off_t end = ftello(file);
  if (end < 0) return Result::NOT_SEEKABLE;
  std::unique_ptr<Stream> s = new_stream();
  if (!s) return Result::OUT_OF_MEMORY;
  s->file = file;
  s->size = static_cast<std::uint64_t>(end);
  return finish_open(stream, std::move(s));
}

Result open_stream_memory(StreamHandle& stream, std::span<const std::uint8_t> bytes) {
  stream.reset();
  std::unique_ptr<Stream> s = new_stream();
  if (!s) return Result::OUT_OF_MEMORY;
  s->memory = bytes;
  s->size = bytes.size();
  return finish_open(stream, std::move(s));
}

const StreamInfo& stream_info(const Stream& stream) { return stream.decoding.info; }

std::uint64_t stream_first_record(const Stream&) { return FIRST_RECORD_OFFSET; }

// Reads only the two headers. The payload is not checked against the input size, so next_offset
// may lie past the end, where the next call gives END_OF_STREAM. On failure the entry is left in
// its default state.
Result stream_record_at(Stream& stream, std::uint64_t offset, RecordEntry& entry) {
  entry = RecordEntry{};
  constexpr std::size_t HEADERS = RECORD_HEADER_SIZE + PACKET_HEADER_SIZE;
  // The first test must come first: with size 100 and offset 120 the unsigned difference would
  // wrap to a huge number and pass.
  if (offset > stream.size || stream.size - offset < HEADERS) return Result::END_OF_STREAM;
  std::uint8_t bytes[HEADERS];
  if (read_at(stream, offset, bytes, HEADERS) != HEADERS) return Result::END_OF_STREAM;
  RecordHeader record;
  PacketHeader packet;
  std::copy_n(bytes, RECORD_HEADER_SIZE, record.bytes.begin());
  std::copy_n(bytes + RECORD_HEADER_SIZE, PACKET_HEADER_SIZE, packet.bytes.begin());
  entry.offset = offset;
  entry.payload_offset = offset + RECORD_HEADER_SIZE;
  entry.payload_length = record_payload_length(record);
  entry.next_offset = entry.payload_offset + entry.payload_length;
  entry.sample_count = packet_sample_count(packet);
  // Widened before multiplying so the product is formed in 64 bits. It counts values over all
  // channels: 1024 samples in 2 channels give 2048.
  entry.sample_values = std::uint64_t{entry.sample_count} * stream.decoding.info.channel_count;
  entry.fresh_model = packet_fresh_model(packet);
  entry.coder_code = stream.decoding.info.coder_code;
  return Result::OK;
}

std::uint64_t stream_position(const Stream& stream) { return stream.position; }

// The offset is not checked and should be a record start, such as stream_first_record or an
// entry's next_offset. The decoding context is left as it is.
void stream_seek(Stream& stream, std::uint64_t offset) { stream.position = offset; }

Result stream_peek(Stream& stream, RecordEntry& entry) {
  return stream_record_at(stream, stream.position, entry);
}

// Finds the record at the current position, points the bit reader just after its packet header and
// hands both to decode_with.
Result stream_decode_next(Stream& stream, std::span<std::int16_t> samples,
                          std::size_t& values_written) {
  values_written = 0;
  DecodingContext& d = stream.decoding;
  // Kinds not listed below, REFUSED_NEMESIS among them, go on to the record read, so with no
  // record left they give END_OF_STREAM.
  const Result kind = d.info.decodable;
  // These refuse before any record is read, as the converter does.
  if (kind == Result::NOT_LAPPED_STREAM || kind == Result::OUT_OF_MEMORY ||
      kind == Result::REFUSED_LOSSLESS || kind == Result::REFUSED_STEREO_0X105) {
    return kind;
  }
  RecordEntry entry;
  if (stream_record_at(stream, stream.position, entry) != Result::OK) return Result::END_OF_STREAM;
  // RecordEntry carries only values derived from the packet header, while decode_with needs its
  // raw bytes, so they are read again.
  std::uint8_t header_bytes[PACKET_HEADER_SIZE];
  (void)read_at(stream, entry.payload_offset, header_bytes, PACKET_HEADER_SIZE);
  PacketHeader header;
  std::copy_n(header_bytes, PACKET_HEADER_SIZE, header.bytes.begin());
  // The packet's bits follow its header and may run on past its record, as
  // they do for the converter, which reads the input onward.
  bit_stream_seek(d.bits, entry.payload_offset + PACKET_HEADER_SIZE);
  const Result result = decode_with(d, header, samples, values_written);
  // After a failure the position stays on the same record; to skip it, the caller peeks and seeks
  // to next_offset.
  if (result == Result::OK) stream.position = entry.next_offset;
  return result;
}

}  // namespace tamrak
