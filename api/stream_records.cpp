// The records of a public stream: the two headers of one record, read by
// position, the converter's record cursor, and the walk of the record
// headers with the sparse seek index it leaves.

#include "api/stream_records.h"

#include <algorithm>
#include <cstring>

namespace tamrak {

// The record at `offset` when its two headers lie wholly within the input.
int read_record(TamrakStream& s, std::uint64_t offset, TamrakRecord& record) {
  // Cleared first, so a failure leaves no values of an earlier record.
  record = TamrakRecord{};
  // The first test keeps the subtraction from wrapping, and subtracting rather than adding to
  // `offset` keeps a huge offset from wrapping round to a small one.
  if (offset > s.input.size || s.input.size - offset < HEADERS_SIZE) return TAMRAK_END_OF_STREAM;
  std::uint8_t bytes[HEADERS_SIZE];
  // The range was just found to lie within the input, so a short read here is a failure, not the
  // end.
  if (input_read_at(s.input, offset, bytes, HEADERS_SIZE) != static_cast<std::int64_t>(HEADERS_SIZE)) {
    return TAMRAK_READ_FAILED;
  }
  RecordHeader header;
  PacketHeader packet;
  std::copy_n(bytes, RECORD_HEADER_SIZE, header.bytes.begin());
  std::copy_n(bytes + RECORD_HEADER_SIZE, PACKET_HEADER_SIZE, packet.bytes.begin());
  record.offset = offset;
  record.payload_offset = offset + RECORD_HEADER_SIZE;
  record.payload_length = record_payload_length(header);
  // The payload length counts from the packet header. `next_offset` is not compared with the
  // input's size: for a payload cut short it lies past the end, and the next `read_record` gives
  // TAMRAK_END_OF_STREAM.
  record.next_offset = record.payload_offset + record.payload_length;
  record.frames = packet_sample_count(packet);
  record.fresh_model = packet_fresh_model(packet) ? 1 : 0;
  return TAMRAK_OK;
}

// The same sums as in `read_record`, from headers already held, so nothing is read and nothing can
// fail.
TamrakRecord cursor_record(const RecordCursor& c) {
  TamrakRecord r{};
  r.offset = c.offset;
  r.payload_offset = c.offset + RECORD_HEADER_SIZE;
  r.payload_length = record_payload_length(c.record);
  r.next_offset = r.payload_offset + r.payload_length;
  r.frames = packet_sample_count(c.packet);
  r.fresh_model = packet_fresh_model(c.packet) ? 1 : 0;
  return r;
}

int read_cursor_headers(Input& input, RecordCursor& c) {
  // Set before the reads so that both early returns leave it true.
  c.read_failed = true;
  std::uint8_t bytes[RECORD_HEADER_SIZE];
  std::int64_t got = input_read_at(input, c.offset, bytes, RECORD_HEADER_SIZE);
  if (got < 0) return TAMRAK_READ_FAILED;
  std::memcpy(c.record.bytes.data(), bytes, static_cast<std::size_t>(got));
  // Counts the bytes got, not the header's size, so after a short read the packet header is looked
  // for where that read ended.
  c.payload_start = c.offset + static_cast<std::uint64_t>(got);
  got = input_read_at(input, c.payload_start, bytes, PACKET_HEADER_SIZE);
  if (got < 0) return TAMRAK_READ_FAILED;
  std::memcpy(c.packet.bytes.data(), bytes, static_cast<std::size_t>(got));
  c.bits_start = c.payload_start + static_cast<std::uint64_t>(got);
  c.read_failed = false;
  return TAMRAK_OK;
}

void advance_cursor(RecordCursor& c) {
  // Needs `payload_start` and both headers from `read_cursor_headers` at this offset; the offset
  // moves without a check against the input's size.
  c.offset = c.payload_start + record_payload_length(c.record);
  c.index += 1;
  c.frame += packet_sample_count(c.packet);
}

namespace {

void keep_entry(SeekIndex& index, const SeekEntry& entry) {
  if (entry.index % index.stride != 0) return;
  // With stride 1, records 0 to 4095 fill the index. Record 4096 drops the odd ones, leaving 2048
  // entries, and is then kept itself at stride 2.
  if (index.entries.size() >= MAX_SEEK_ENTRIES) {
    // Every other entry goes: those left are one record in twice the stride.
    const std::uint64_t stride = 2 * index.stride;
    std::erase_if(index.entries, [stride](const SeekEntry& e) { return e.index % stride != 0; });
    index.stride = stride;
    if (entry.index % index.stride != 0) return;
  }
  index.entries.push_back(entry);
}

}  // namespace

int walk_to(TamrakStream& s, std::uint64_t frame) {
  SeekIndex& index = s.index;
  // Room for the largest index is taken once, so `keep_entry` never makes the vector grow.
  if (index.entries.capacity() == 0) index.entries.reserve(MAX_SEEK_ENTRIES);
  // The frontier persists between calls, so a frame already passed costs no reads. With records
  // starting at frames 0, 100 and 200, asking for 150 walks the first two and leaves the frontier
  // at 200.
  while (!index.done && index.frontier.frame <= frame) {
    SeekEntry& f = index.frontier;
    TamrakRecord record;
    const int read = read_record(s, f.offset, record);
    if (read == TAMRAK_END_OF_STREAM) {
      index.done = true;
      break;
    }
    if (read != TAMRAK_OK) return read;
    index.last_offset = f.offset;
    index.last_next = record.next_offset;
    // Noted before `keep_entry`, so a fresh record's entry names itself; the frontier then carries
    // it on to the entries that follow.
    if (record.fresh_model != 0) {
      ++index.fresh_records;
      f.has_fresh = true;
      f.fresh_offset = f.offset;
      f.fresh_index = f.index;
      f.fresh_frame = f.frame;
    }
    keep_entry(index, f);
    f.offset = record.next_offset;
    f.index += 1;
    f.frame += record.frames;
  }
  return TAMRAK_OK;
}

int fresh_record_for(TamrakStream& s, std::uint64_t frame, SeekEntry& found) {
  if (const int walked = walk_to(s, frame); walked != TAMRAK_OK) return walked;
  const std::vector<SeekEntry>& entries = s.index.entries;
  // Entries are in walk order, so their frames never decrease: the one before the first that
  // starts past `frame` is the nearest kept.
  const auto after = std::upper_bound(entries.begin(), entries.end(), frame,
                                      [](std::uint64_t f, const SeekEntry& e) { return f < e.frame; });
  SeekEntry at{FIRST_RECORD_OFFSET, 0, 0, false, 0, 0, 0};
  if (after != entries.begin()) at = *(after - 1);
  found = at;
  // The records between the entry and `frame` that the index skipped.
  bool first = true;
  // Starts with the entry's own record. At stride 4, a frame in record 6 starts from entry 4 and
  // reads records 4, 5 and 6; a fresh one among them replaces what the entry carried.
  for (;;) {
    TamrakRecord record;
    const int read = read_record(s, at.offset, record);
    if (read == TAMRAK_END_OF_STREAM) break;
    if (read != TAMRAK_OK) return read;
    if (!first && at.frame > frame) break;
    if (record.fresh_model != 0) {
      found.has_fresh = true;
      found.fresh_offset = at.offset;
      found.fresh_index = at.index;
      found.fresh_frame = at.frame;
    }
    first = false;
    // This record reaches past `frame`, so the next would start after it.
    if (at.frame + record.frames > frame) break;
    at.offset = record.next_offset;
    at.index += 1;
    at.frame += record.frames;
  }
  return TAMRAK_OK;
}

}  // namespace tamrak
