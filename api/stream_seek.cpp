// Seeking in a public stream: from the last fresh-model record at or
// before the frame (found through the seek index), or on from the cursor.

#include "api/stream_seek.h"

#include "api/decode_ahead.h"
#include "api/stream_decode.h"
#include "api/stream_records.h"

namespace tamrak {
namespace {

// Puts the cursor at a record from which decoding starts: one that starts a
// fresh model, or the first record with the model a new stream has.
int restart_at(TamrakStream& s, const SeekEntry& fresh) {
  s.ahead.reset();
  s.mode = StreamMode::SERIAL;
  s.current.valid = false;
  RecordCursor& c = s.cursor;
  if (fresh.has_fresh) {
    c.offset = fresh.fresh_offset;
    c.index = fresh.fresh_index;
    c.frame = fresh.fresh_frame;
    // The packet starts its own model; the reader only has to exist (the
    // threads may have taken it).
    if (s.bits.buffer.empty() && restart_model(s) != TAMRAK_OK) return TAMRAK_OUT_OF_MEMORY;
    return TAMRAK_OK;
  }
  c.offset = FIRST_RECORD_OFFSET;
  c.index = 0;
  c.frame = 0;
  return restart_model(s);
}

}  // namespace

int seek_to(TamrakStream& s, std::uint64_t frame) {
  if (s.mode == StreamMode::OPENED) s.mode = StreamMode::SERIAL;
  if (set_up_failed(s) && !s.end.known) (void)decode_at_cursor(s, Output::NONE);
  if (s.end.known && frame >= s.end.frames) {
    // The position is where decoding stops, as a read from there would find.
    const bool stopped_there = s.mode == StreamMode::STOPPED && s.stop.cursor.frame == s.end.frames;
    s.ahead.reset();
    s.cursor = s.stop.cursor;
    if (!stopped_there) {
      s.cursor.offset = s.end.record_offset;
      s.cursor.index = s.end.record_index;
      s.cursor.frame = s.end.frames;
    }
    s.mode = StreamMode::STOPPED;
    s.stop.result = s.end.result;
    s.stop.event = s.end.event;
    s.stop.event_value = s.end.event_value;
    s.current.valid = false;
    return frame == s.end.frames ? TAMRAK_OK : s.end.result;
  }
  CurrentPacket& p = s.current;
  if (p.valid && frame >= p.first_frame && frame < p.first_frame + p.frames) {
    p.consumed = frame - p.first_frame;
    return TAMRAK_OK;
  }
  SeekEntry fresh;
  if (const int found = fresh_record_for(s, frame, fresh); found != TAMRAK_OK) return found;
  // Decoding on from the cursor reaches `frame` with the right model when
  // the cursor is at or after the fresh record and not past `frame`: the
  // model for the cursor is here (serial) or with the threads (ahead).
  const bool go_on = s.mode != StreamMode::STOPPED && s.cursor.frame <= frame &&
                     (!fresh.has_fresh || fresh.fresh_index <= s.cursor.index);
  if (!go_on) {
    if (const int restarted = restart_at(s, fresh); restarted != TAMRAK_OK) return restarted;
  }
  s.current.valid = false;
  const Output output = s.last_kind == SampleKind::F32 ? Output::F32 : Output::S16;
  while (s.cursor.frame < frame) {
    if (read_cursor(s) != TAMRAK_OK) return stop_at_cursor(s, TAMRAK_READ_FAILED, TAMRAK_EVENT_NONE, 0);
    const std::uint64_t frames = packet_sample_count(s.cursor.packet);
    const bool wanted = s.cursor.frame + frames > frame;
    // Through the threads while they run; otherwise here, where the packets
    // before `frame` need their entropy stage only (the threads start from
    // the position at the next read).
    const Output step = wanted ? output : Output::NONE;
    const int decoded = s.ahead ? take_ahead(s, step) : decode_at_cursor(s, step);
    if (decoded != TAMRAK_OK) {
      return decoded;
    }
    if (wanted) s.current.consumed = frame - s.current.first_frame;
  }
  return TAMRAK_OK;
}

}  // namespace tamrak
