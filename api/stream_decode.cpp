// Decoding a public stream: packet after packet on this thread or from the
// worker threads, the current packet's samples of either kind, frame reads,
// and stopping where decoding cannot go on.

#include "api/stream_decode.h"

#include <algorithm>
#include <type_traits>

#include "api/decode_ahead.h"
#include "api/public_common.h"
#include "api/stream_records.h"
#include "decoder/block_schedule.h"
#include "decoder/packet.h"
#include "support/allocate.h"

namespace tamrak {

bool set_up_failed(const TamrakStream& s) {
  return s.info.decodable == TAMRAK_NOT_LAPPED_STREAM || s.info.decodable == TAMRAK_OUT_OF_MEMORY;
}

int read_cursor(TamrakStream& s) { return read_cursor_headers(s.input, s.cursor); }

// ---- Stopping ---------------------------------------------------------------

// Decoding cannot go on from the cursor. The end of the stream is the
// earliest stop met, certain once every record before it was decoded.
int stop_at_cursor(TamrakStream& s, int result, std::int32_t event, std::uint64_t event_value) {
  StopState& stop = s.stop;
  stop.result = result;
  stop.event = event;
  stop.event_value = event_value;
  stop.cursor = s.cursor;
  s.ahead.reset();
  s.mode = StreamMode::STOPPED;
  stop.record = TamrakRecord{};
  stop.record.offset = s.cursor.offset;
  if (result != TAMRAK_END_OF_STREAM) stop.record = cursor_record(s.cursor);
  s.current.valid = false;
  if (!s.end_certain && (!s.end.known || s.cursor.frame < s.end.frames)) {
    s.end = TamrakEnd{};
    s.end.known = 1;
    s.end.result = result;
    s.end.event = event;
    s.end.event_value = event_value;
    s.end.frames = s.cursor.frame;
    s.end.record_index = s.cursor.index;
    s.end.record_offset = s.cursor.offset;
  }
  if (s.cursor.index <= s.decoded_through && s.end.record_index == s.cursor.index) {
    s.end_certain = true;
  }
  return result;
}

namespace {

// Why the packet at the cursor failed, from the decoder's result and event
// and where the record lies: a record whose headers pass the end of the
// input is the end of the stream.
int failed_packet(TamrakStream& s, int result, const DecodeEvent& event, bool read_failed) {
  const std::int32_t code = public_event(event.kind);
  if (read_failed) return stop_at_cursor(s, TAMRAK_READ_FAILED, TAMRAK_EVENT_NONE, 0);
  if (result < 0) return stop_at_cursor(s, public_refusal(event.kind), code, event.value);
  if (is_out_of_memory(event.kind)) return stop_at_cursor(s, TAMRAK_OUT_OF_MEMORY, code, event.value);
  if (event.kind == EventKind::PACKET_TOO_LARGE) {
    return stop_at_cursor(s, TAMRAK_PACKET_TOO_LARGE, code, event.value);
  }
  const bool beyond = s.cursor.offset + HEADERS_SIZE > s.input.size;
  return stop_at_cursor(s, beyond ? TAMRAK_END_OF_STREAM : TAMRAK_PACKET_FAILED, TAMRAK_EVENT_NONE, 0);
}

// The packet at the cursor decoded: one more record of the run from the
// first, when the run reached it.
void count_decoded(TamrakStream& s) {
  if (s.cursor.index != s.decoded_through) return;
  ++s.decoded_through;
  s.decoded_last_offset = s.cursor.offset;
  if (packet_fresh_model(s.cursor.packet)) ++s.decoded_fresh;
}

template <class Sample>
bool grow(std::vector<Sample>& buffer, std::uint64_t values) {
  // The decoder refuses any packet beyond MAX_PACKET_COEFFICIENTS before
  // writing a sample, so the buffer only has to grow for packets within it.
  if (values <= buffer.size() || values > MAX_PACKET_COEFFICIENTS) return true;
  return allocate_zeroed(buffer, static_cast<std::size_t>(values));
}

bool lapped_kind(const SoundInfo& info) {
  return info.transform_code == TRANSFORM_LAPPED ||
         (info.transform_code == TRANSFORM_LAPPED_0X105 && info.channel_count == 1);
}

}  // namespace

std::uint64_t clipped_in(const TamrakStream& s, const std::int16_t* samples, std::uint64_t values) {
  return s.state.kernels->count_clipped(samples, static_cast<std::size_t>(values));
}

// The model a new stream has, for decoding again from its first record.
int restart_model(TamrakStream& s) {
  if (bit_stream_init(s.bits, READ_BUFFER_SIZE) != 0) return TAMRAK_OUT_OF_MEMORY;
  attach_input(s.bits, s.input, FIRST_RECORD_OFFSET);
  return TAMRAK_OK;
}

// Decodes the packet at the cursor and moves the cursor past it. With
// Output::NONE only the entropy stage runs (the packet's samples are not
// wanted; the synthesis stage carries nothing to the next packet).
int decode_at_cursor(TamrakStream& s, Output output) {
  if (s.mode == StreamMode::STOPPED) return s.stop.result;
  if (s.mode == StreamMode::OPENED) s.mode = StreamMode::SERIAL;
  if (set_up_failed(s)) return stop_at_cursor(s, s.info.decodable, s.info.event, 0);
  if (read_cursor(s) != TAMRAK_OK) return stop_at_cursor(s, TAMRAK_READ_FAILED, TAMRAK_EVENT_NONE, 0);
  RecordCursor& c = s.cursor;
  const std::uint32_t frames = packet_sample_count(c.packet);
  const std::uint64_t values = std::uint64_t{frames} * s.state.info.channel_count;
  const bool grown = output == Output::S16   ? grow(s.pcm, values)
                     : output == Output::F32 ? grow(s.unit, values)
                                             : true;
  if (!grown) return stop_at_cursor(s, TAMRAK_OUT_OF_MEMORY, TAMRAK_EVENT_OUT_OF_MEMORY_SAMPLES, values);
  bit_stream_seek(s.bits, c.bits_start);
  s.bits.source.read_failed = false;
  int result = 0;
  if (output == Output::NONE && lapped_kind(s.state.info)) {
    s.state.event = {};
    reset_bits(s.bits);
    result = read_packet_record(s.record, s.state.info, s.bits, c.packet, s.state.event);
  } else if (output == Output::F32) {
    result = decode_packet_float(s.state, s.record, s.bits, c.packet, s.unit.data());
  } else {
    result = decode_packet(s.state, s.record, s.bits, c.packet,
                           output == Output::S16 ? s.pcm.data() : nullptr);
  }
  if (result != 0) return failed_packet(s, result, s.state.event, s.bits.source.read_failed);
  CurrentPacket& p = s.current;
  p.valid = output != Output::NONE;
  p.kind = output == Output::F32 ? SampleKind::F32 : SampleKind::S16;
  p.has_s16 = p.kind == SampleKind::S16;
  p.has_f32 = p.kind == SampleKind::F32;
  p.clipped = output == Output::S16 ? clipped_in(s, s.pcm.data(), values) : 0;
  p.pcm = s.pcm.data();
  p.unit = s.unit.data();
  p.packet = &s.record;
  p.first_frame = c.frame;
  p.frames = frames;
  p.consumed = 0;
  p.index = c.index;
  p.record = cursor_record(c);
  count_decoded(s);
  advance_cursor(c);
  return TAMRAK_OK;
}

namespace {

bool decodes_ahead(const TamrakStream& s) {
  const SoundInfo& info = s.state.info;
  return (s.threads > 1 || s.pool) && !s.threads_unavailable && !set_up_failed(s) && lapped_kind(info) &&
         info.coder_code != CODER_NEMESIS;
}

}  // namespace

// The next packet from the worker threads, started from the cursor when
// they are not running (the cursor is then where decoding may start).
int take_ahead(TamrakStream& s, Output output) {
  if (s.mode == StreamMode::STOPPED) return s.stop.result;
  if (s.mode != StreamMode::AHEAD) {
    // Serial up to here: the model for the cursor is this thread's, and the
    // threads take it.
    s.ahead = start_decode_ahead(s, s.threads);
    if (!s.ahead) {
      // No thread could start: this thread decodes, from the same record.
      s.threads_unavailable = true;
      return decode_at_cursor(s, output);
    }
    s.mode = StreamMode::AHEAD;
  }
  if (output != Output::NONE) {
    set_ahead_kind(*s.ahead, output == Output::F32 ? SampleKind::F32 : SampleKind::S16);
  }
  AheadJob* job = nullptr;
  const PipelineStep step = next_ahead(*s.ahead, job);
  if (step == PipelineStep::OUT_OF_MEMORY) {
    return stop_at_cursor(s, TAMRAK_OUT_OF_MEMORY, TAMRAK_EVENT_NONE, 0);
  }
  if (step == PipelineStep::END) return stop_at_cursor(s, TAMRAK_END_OF_STREAM, TAMRAK_EVENT_NONE, 0);
  s.cursor = job->record;
  if (job->samples_out_of_memory) {
    const std::uint64_t values =
        std::uint64_t{packet_sample_count(job->record.packet)} * s.state.info.channel_count;
    return stop_at_cursor(s, TAMRAK_OUT_OF_MEMORY, TAMRAK_EVENT_OUT_OF_MEMORY_SAMPLES, values);
  }
  if (job->result != 0 || job->read_failed) {
    return failed_packet(s, job->result == 0 ? 1 : job->result, job->event, job->read_failed);
  }
  CurrentPacket& p = s.current;
  p.valid = output != Output::NONE;
  p.kind = job->kind;
  p.has_s16 = p.kind == SampleKind::S16;
  p.has_f32 = p.kind == SampleKind::F32;
  p.clipped = job->clipped;
  p.pcm = job->pcm.data();
  p.unit = job->unit.data();
  p.packet = job->packet_kept ? &job->packet : nullptr;
  p.bits_start = s.cursor.bits_start;
  p.header = s.cursor.packet;
  p.first_frame = s.cursor.frame;
  p.frames = packet_sample_count(s.cursor.packet);
  p.consumed = 0;
  p.index = s.cursor.index;
  p.record = cursor_record(s.cursor);
  count_decoded(s);
  advance_cursor(s.cursor);
  return TAMRAK_OK;
}

// The next packet, decoded here or taken from the worker threads.
int advance(TamrakStream& s, Output output) {
  return decodes_ahead(s) ? take_ahead(s, output) : decode_at_cursor(s, output);
}

// The current packet's samples as `kind`: synthesized again, on this thread,
// from its packet record when they were made as the other kind only; the
// packet then holds both.
int make_current_as(TamrakStream& s, SampleKind kind) {
  CurrentPacket& p = s.current;
  if (kind == SampleKind::S16 ? p.has_s16 : p.has_f32) return TAMRAK_OK;
  const std::uint64_t values = p.frames * s.state.info.channel_count;
  s.state.event = {};
  if (p.packet == nullptr) {
    // Its model is fresh: the same bits read again give the same record.
    if (s.reread_bits.buffer.empty() && bit_stream_init(s.reread_bits, READ_BUFFER_SIZE) != 0) {
      return TAMRAK_OUT_OF_MEMORY;
    }
    attach_input(s.reread_bits, s.input, p.bits_start);
    s.reread_bits.source.read_failed = false;
    DecodeEvent event;
    if (read_packet_record(s.record, s.state.info, s.reread_bits, p.header, event) != 0) {
      return s.reread_bits.source.read_failed ? TAMRAK_READ_FAILED : TAMRAK_OUT_OF_MEMORY;
    }
    p.packet = &s.record;
  }
  int result = 0;
  if (kind == SampleKind::S16) {
    if (!grow(s.pcm, values)) return TAMRAK_OUT_OF_MEMORY;
    result = synthesize_packet(s.state, *p.packet, s.pcm.data());
    p.pcm = s.pcm.data();
    p.clipped = result == 0 ? clipped_in(s, s.pcm.data(), values) : 0;
  } else {
    if (!grow(s.unit, values)) return TAMRAK_OUT_OF_MEMORY;
    result = synthesize_packet_float(s.state, *p.packet, s.unit.data());
    p.unit = s.unit.data();
  }
  if (result != 0) return TAMRAK_OUT_OF_MEMORY;
  (kind == SampleKind::S16 ? p.has_s16 : p.has_f32) = true;
  return TAMRAK_OK;
}

std::uint64_t position(const TamrakStream& s) {
  return s.current.valid ? s.current.first_frame + s.current.consumed : s.cursor.frame;
}

template <class Sample>
int read_frames(TamrakStream& s, Sample* samples, std::uint64_t frames, std::uint64_t& got) {
  constexpr SampleKind KIND = std::is_same_v<Sample, float> ? SampleKind::F32 : SampleKind::S16;
  s.last_kind = KIND;
  const std::uint32_t channels = s.state.info.channel_count;
  got = 0;
  while (got < frames) {
    CurrentPacket& p = s.current;
    if (p.valid && p.consumed < p.frames) {
      if (const int made = make_current_as(s, KIND); made != TAMRAK_OK) return made;
      const std::uint64_t n = std::min(p.frames - p.consumed, frames - got);
      const Sample* source;
      if constexpr (KIND == SampleKind::F32) {
        source = p.unit;
      } else {
        source = p.pcm;
      }
      std::copy_n(source + p.consumed * channels, n * channels, samples + got * channels);
      p.consumed += n;
      got += n;
      continue;
    }
    const int result = advance(s, KIND == SampleKind::F32 ? Output::F32 : Output::S16);
    if (result != TAMRAK_OK) return result;
  }
  return TAMRAK_OK;
}

template int read_frames(TamrakStream&, std::int16_t*, std::uint64_t, std::uint64_t&);
template int read_frames(TamrakStream&, float*, std::uint64_t, std::uint64_t&);

}  // namespace tamrak
