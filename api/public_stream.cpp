// The public stream: opening the four kinds of input, frame reads, seeks,
// the record walk and packet after packet as the converter's loop meets them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "api/clipped_count.h"
#include "api/decode_ahead.h"
#include "api/public_common.h"
#include "api/stream_records.h"
#include "api/stream_state.h"
#include "decoder/block_schedule.h"
#include "decoder/packet.h"
#include "support/allocate.h"

using namespace tamrak;

namespace {

bool set_up_failed(const TamrakStream& s) {
  return s.info.decodable == TAMRAK_NOT_LAPPED_STREAM || s.info.decodable == TAMRAK_OUT_OF_MEMORY;
}

int read_cursor(TamrakStream& s) { return read_cursor_headers(s.input, s.cursor); }

// ---- Stopping ---------------------------------------------------------------

// Decoding cannot go on from the cursor. The end of the stream is the
// earliest stop met, certain once every record before it was decoded.
int stop_at_cursor(TamrakStream& s, int result, std::int32_t event, std::uint64_t event_value) {
  StopState& stop = s.stop;
  stop.stopped = true;
  stop.result = result;
  stop.event = event;
  stop.event_value = event_value;
  stop.cursor = s.cursor;
  s.ahead.reset();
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

// ---- Decoding ---------------------------------------------------------------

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

enum class Output { S16, F32, NONE };

std::uint64_t clipped_in(const TamrakStream& s, const std::int16_t* samples, std::uint64_t values) {
  return count_clipped(s.state.kernel_level, samples, static_cast<std::size_t>(values));
}

// The model a new stream has, for decoding again from its first record.
int restart_model(TamrakStream& s) {
  if (bit_stream_init(s.bits, READ_BUFFER_SIZE) != 0) return TAMRAK_OUT_OF_MEMORY;
  attach_input(s.bits, s.input, FIRST_RECORD_OFFSET);
  s.model_at_cursor = true;
  return TAMRAK_OK;
}

// Decodes the packet at the cursor and moves the cursor past it. With
// Output::NONE only the entropy stage runs (the packet's samples are not
// wanted; the synthesis stage carries nothing to the next packet).
int decode_at_cursor(TamrakStream& s, Output output) {
  if (s.stop.stopped) return s.stop.result;
  s.began = true;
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

bool decodes_ahead(const TamrakStream& s) {
  const SoundInfo& info = s.state.info;
  return (s.threads > 1 || s.pool) && !s.threads_unavailable && !set_up_failed(s) && lapped_kind(info) &&
         info.coder_code != CODER_NEMESIS;
}

// The next packet from the worker threads, started from the cursor when
// they are not running (the cursor is then where decoding may start).
int take_ahead(TamrakStream& s, Output output) {
  if (s.stop.stopped) return s.stop.result;
  s.began = true;
  if (!s.ahead) {
    if (!s.model_at_cursor) return stop_at_cursor(s, TAMRAK_OUT_OF_MEMORY, TAMRAK_EVENT_NONE, 0);
    s.ahead = start_decode_ahead(s, s.threads);
    if (!s.ahead) {
      // No thread could start: this thread decodes, from the same record.
      s.threads_unavailable = true;
      return decode_at_cursor(s, output);
    }
    s.model_at_cursor = false;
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
// from its packet record when they were made as the other kind.
int make_current_as(TamrakStream& s, SampleKind kind) {
  CurrentPacket& p = s.current;
  if (p.kind == kind) return TAMRAK_OK;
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
  p.kind = kind;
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

// Puts the cursor at a record from which decoding starts: one that starts a
// fresh model, or the first record with the model a new stream has.
int restart_at(TamrakStream& s, const SeekEntry& fresh) {
  s.ahead.reset();
  s.stop.stopped = false;
  s.current.valid = false;
  RecordCursor& c = s.cursor;
  if (fresh.has_fresh) {
    c.offset = fresh.fresh_offset;
    c.index = fresh.fresh_index;
    c.frame = fresh.fresh_frame;
    // The packet starts its own model; the reader only has to exist (the
    // threads may have taken it).
    if (s.bits.buffer.empty() && restart_model(s) != TAMRAK_OK) return TAMRAK_OUT_OF_MEMORY;
    s.model_at_cursor = true;
    return TAMRAK_OK;
  }
  c.offset = FIRST_RECORD_OFFSET;
  c.index = 0;
  c.frame = 0;
  return restart_model(s);
}

int seek_to(TamrakStream& s, std::uint64_t frame) {
  s.began = true;
  if (set_up_failed(s) && !s.end.known) (void)decode_at_cursor(s, Output::NONE);
  if (s.end.known && frame >= s.end.frames) {
    // The position is where decoding stops, as a read from there would find.
    s.ahead.reset();
    s.cursor = s.stop.cursor;
    if (s.stop.cursor.frame != s.end.frames || !s.stop.stopped) {
      s.cursor.offset = s.end.record_offset;
      s.cursor.index = s.end.record_index;
      s.cursor.frame = s.end.frames;
    }
    s.stop.stopped = true;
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
  // the cursor is at or after the fresh record and not past `frame`.
  // The model for the cursor is here or with the threads still running.
  const bool model_known = s.ahead != nullptr || s.model_at_cursor;
  const bool go_on = !s.stop.stopped && s.cursor.frame <= frame && model_known &&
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

// ---- Opening ----------------------------------------------------------------

int decodable_kind(const DecoderState& state, int setup) {
  if (setup != 0 && is_out_of_memory(state.event.kind)) return TAMRAK_OUT_OF_MEMORY;
  return info_decodable(state.info);
}

int finish_open(TamrakStream** out, std::unique_ptr<TamrakStream> s) {
  std::uint8_t info_bytes[SOUND_INFO_SIZE] = {};
  if (input_read_at(s->input, SOUND_INFO_OFFSET, info_bytes, SOUND_INFO_SIZE) < 0) {
    return TAMRAK_READ_FAILED;
  }
  const SoundInfo sound = sound_info_from_bytes(info_bytes);
  s->state.info = sound;
  fill_public_info(s->info, sound, s->input.size >= SOUND_INFO_OFFSET + SOUND_INFO_SIZE);
  s->info.input_size = s->input.size;
  if (bit_stream_init(s->bits, READ_BUFFER_SIZE) != 0) {
    s->info.decodable = TAMRAK_OUT_OF_MEMORY;
    s->info.event = TAMRAK_EVENT_OUT_OF_MEMORY_READ_BUFFER;
  } else {
    const int setup = decoder_setup(s->state);
    s->info.decodable = decodable_kind(s->state, setup);
    if (s->info.decodable == TAMRAK_OUT_OF_MEMORY) s->info.event = public_event(s->state.event.kind);
  }
  attach_input(s->bits, s->input, FIRST_RECORD_OFFSET);
  *out = s.release();
  return TAMRAK_OK;
}

template <class Open>
int open_with(TamrakStream** stream, Open open) noexcept {
  if (stream == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *stream = nullptr;
  try {
    auto s = std::make_unique<TamrakStream>();
    if (const int opened = open(*s); opened != TAMRAK_OK) return opened;
    return finish_open(stream, std::move(s));
  } catch (...) {
    return TAMRAK_OUT_OF_MEMORY;
  }
}

// The frame reads of either sample type: the argument check, and a failed
// allocation as a result.
template <class Sample>
int read_frames_checked(TamrakStream* stream, Sample* samples, std::uint64_t frames,
                        std::uint64_t* frames_read) noexcept {
  if (frames_read != nullptr) *frames_read = 0;
  // Room for no values (no frames, or a stream of no channels) may be null.
  if (stream == nullptr ||
      (samples == nullptr && frames != 0 && stream->state.info.channel_count != 0)) {
    return TAMRAK_INVALID_ARGUMENT;
  }
  std::uint64_t got = 0;
  int result = TAMRAK_OUT_OF_MEMORY;
  try {
    result = read_frames(*stream, samples, frames, got);
  } catch (...) {
  }
  if (frames_read != nullptr) *frames_read = got;
  return result;
}

}  // namespace

extern "C" {

int tamrak_open_path(TamrakStream** stream, const char* path) noexcept {
  if (path == nullptr) {
    if (stream != nullptr) *stream = nullptr;
    return TAMRAK_INVALID_ARGUMENT;
  }
  return open_with(stream, [path](TamrakStream& s) {
    // Opened without waiting: a FIFO with no writer would block the open.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return TAMRAK_OPEN_FAILED;
    s.input.kind = InputKind::DESCRIPTOR;
    s.input.descriptor = fd;  // closed with the input
    // A folder opens for reading but holds no bytes to read: it is a path
    // that cannot be opened as an input. Records are read by position,
    // which a pipe, a socket or a character device cannot give.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return TAMRAK_OPEN_FAILED;
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return TAMRAK_OPEN_FAILED;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)) return TAMRAK_NOT_SEEKABLE;
    if (::lseek(fd, 0, SEEK_CUR) < 0) return TAMRAK_NOT_SEEKABLE;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return TAMRAK_OPEN_FAILED;
    s.input.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return TAMRAK_OK;
  });
}

int tamrak_open_memory(TamrakStream** stream, const void* data, std::size_t size) noexcept {
  if (data == nullptr && size != 0) {
    if (stream != nullptr) *stream = nullptr;
    return TAMRAK_INVALID_ARGUMENT;
  }
  return open_with(stream, [data, size](TamrakStream& s) {
    s.input.kind = InputKind::MEMORY;
    s.input.memory = {static_cast<const std::uint8_t*>(data), size};
    s.input.size = size;
    return TAMRAK_OK;
  });
}

int tamrak_open_memory_copy(TamrakStream** stream, const void* data, std::size_t size) noexcept {
  if (data == nullptr && size != 0) {
    if (stream != nullptr) *stream = nullptr;
    return TAMRAK_INVALID_ARGUMENT;
  }
  return open_with(stream, [data, size](TamrakStream& s) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    s.input.copy.assign(bytes, bytes + size);
    s.input.kind = InputKind::MEMORY;
    s.input.memory = s.input.copy;
    s.input.size = size;
    return TAMRAK_OK;
  });
}

int tamrak_open_file(TamrakStream** stream, FILE* file) noexcept {
  if (file == nullptr) {
    if (stream != nullptr) *stream = nullptr;
    return TAMRAK_INVALID_ARGUMENT;
  }
  return open_with(stream, [file](TamrakStream& s) {
    s.input.kind = InputKind::FILE;
    s.input.file = file;
    return measure_input(s.input);
  });
}

int tamrak_open_callbacks(TamrakStream** stream, const TamrakCallbacks* callbacks,
                          void* user) noexcept {
  if (callbacks == nullptr || callbacks->struct_size < TAMRAK_CALLBACKS_SIZE_1 ||
      callbacks->read == nullptr || callbacks->seek == nullptr ||
      (callbacks->tell == nullptr && callbacks->size == nullptr)) {
    if (stream != nullptr) *stream = nullptr;
    return TAMRAK_INVALID_ARGUMENT;
  }
  return open_with(stream, [callbacks, user](TamrakStream& s) {
    s.input.kind = InputKind::CALLBACKS;
    s.input.callbacks = *callbacks;
    s.input.user = user;
    return measure_input(s.input);
  });
}

void tamrak_close(TamrakStream* stream) noexcept { delete stream; }

int tamrak_info(const TamrakStream* stream, TamrakInfo* info) noexcept {
  if (stream == nullptr || info == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *info = stream->info;
  return TAMRAK_OK;
}

int tamrak_set_threads(TamrakStream* stream, std::uint32_t threads) noexcept {
  if (stream == nullptr || threads > MAX_THREADS || stream->began) return TAMRAK_INVALID_ARGUMENT;
  stream->threads = thread_count(threads);
  return TAMRAK_OK;
}

int tamrak_set_thread_pool(TamrakStream* stream, TamrakThreadPool* pool) noexcept {
  if (stream == nullptr || stream->began) return TAMRAK_INVALID_ARGUMENT;
  stream->pool = pool != nullptr ? pool->pool : nullptr;
  return TAMRAK_OK;
}

int tamrak_thread_pool_create(TamrakThreadPool** pool, std::uint32_t threads) noexcept {
  if (pool == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *pool = nullptr;
  if (threads > MAX_THREADS) return TAMRAK_INVALID_ARGUMENT;
  try {
    auto made = std::make_unique<TamrakThreadPool>();
    made->pool = make_thread_pool(thread_count(threads));
    *pool = made.release();
    return TAMRAK_OK;
  } catch (const std::bad_alloc&) {
    return TAMRAK_OUT_OF_MEMORY;
  }
}

void tamrak_thread_pool_free(TamrakThreadPool* pool) noexcept { delete pool; }

int tamrak_set_kernels(TamrakStream* stream, int level) noexcept {
  if (stream == nullptr || stream->began) return TAMRAK_INVALID_ARGUMENT;
  switch (level) {
    case TAMRAK_KERNELS_BEST:
      stream->state.kernel_level = best_kernel_level();
      return TAMRAK_OK;
    case TAMRAK_KERNELS_PLAIN:
      stream->state.kernel_level = KernelLevel::PLAIN;
      return TAMRAK_OK;
    default:
      return TAMRAK_INVALID_ARGUMENT;
  }
}

int tamrak_read_s16(TamrakStream* stream, std::int16_t* samples, std::uint64_t frames,
                    std::uint64_t* frames_read) noexcept {
  return read_frames_checked(stream, samples, frames, frames_read);
}

int tamrak_read_f32(TamrakStream* stream, float* samples, std::uint64_t frames,
                    std::uint64_t* frames_read) noexcept {
  return read_frames_checked(stream, samples, frames, frames_read);
}

int tamrak_read_f32_clamped(TamrakStream* stream, float* samples, std::uint64_t frames,
                            std::uint64_t* frames_read) noexcept {
  std::uint64_t got = 0;
  const int result = read_frames_checked(stream, samples, frames, &got);
  if (frames_read != nullptr) *frames_read = got;
  if (got == 0) return result;
  constexpr float LOW = -1.0f;
  constexpr float HIGH = 32767.0f / 32768.0f;
  const std::uint64_t values = got * stream->state.info.channel_count;
  for (std::uint64_t i = 0; i < values; ++i) {
    const float v = samples[i];
    // A not-a-number sample fails both comparisons and becomes LOW, as the
    // PCM rule makes it -32768.
    samples[i] = v >= LOW ? (v <= HIGH ? v : HIGH) : LOW;
  }
  return result;
}

std::uint64_t tamrak_tell(const TamrakStream* stream) noexcept {
  return stream == nullptr ? 0 : position(*stream);
}

int tamrak_seek(TamrakStream* stream, std::uint64_t frame) noexcept {
  if (stream == nullptr) return TAMRAK_INVALID_ARGUMENT;
  try {
    return seek_to(*stream, frame);
  } catch (...) {
    return TAMRAK_OUT_OF_MEMORY;
  }
}

int tamrak_frames_claimed(TamrakStream* stream, std::uint64_t* frames) noexcept {
  if (frames != nullptr) *frames = 0;
  if (stream == nullptr || frames == nullptr) return TAMRAK_INVALID_ARGUMENT;
  try {
    if (const int walked = walk_to(*stream, UINT64_MAX); walked != TAMRAK_OK) return walked;
  } catch (...) {
    return TAMRAK_OUT_OF_MEMORY;
  }
  *frames = stream->index.frontier.frame;
  return TAMRAK_OK;
}

int tamrak_end(const TamrakStream* stream, TamrakEnd* end) noexcept {
  if (stream == nullptr || end == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *end = stream->end_certain ? stream->end : TamrakEnd{};
  return TAMRAK_OK;
}

std::uint64_t tamrak_first_record(const TamrakStream*) noexcept { return FIRST_RECORD_OFFSET; }

int tamrak_record_at(TamrakStream* stream, std::uint64_t offset, TamrakRecord* record) noexcept {
  if (stream == nullptr || record == nullptr) return TAMRAK_INVALID_ARGUMENT;
  return read_record(*stream, offset, *record);
}

int tamrak_decode_packet(TamrakStream* stream, TamrakPacket* packet) noexcept {
  if (stream == nullptr || packet == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *packet = TamrakPacket{};
  TamrakStream& s = *stream;
  s.packet_clipped = 0;
  try {
    CurrentPacket& p = s.current;
    if (!p.valid || p.consumed >= p.frames) {
      s.last_kind = SampleKind::S16;
      const int result = advance(s, Output::S16);
      if (result != TAMRAK_OK) {
        packet->record = s.stop.record;
        packet->record_index = s.stop.cursor.index;
        packet->event = s.stop.event;
        packet->event_value = s.stop.event_value;
        return result;
      }
    }
    // Threads may have made the packet as float for an earlier float read.
    if (const int made = make_current_as(s, SampleKind::S16); made != TAMRAK_OK) return made;
    const std::uint64_t frames = p.frames - p.consumed;
    const std::uint32_t channels = s.state.info.channel_count;
    packet->samples = frames == 0 ? nullptr : p.pcm + p.consumed * channels;
    packet->frames = frames;
    // The rest of a packet that frame reads began is counted here.
    s.packet_clipped =
        p.consumed == 0 ? p.clipped : clipped_in(s, packet->samples, frames * channels);
    packet->record_index = p.index;
    packet->record = p.record;
    p.consumed = p.frames;
    return TAMRAK_OK;
  } catch (...) {
    return TAMRAK_OUT_OF_MEMORY;
  }
}

int tamrak_clipped_samples(const TamrakStream* stream, std::uint64_t* clipped) noexcept {
  if (clipped != nullptr) *clipped = 0;
  if (stream == nullptr || clipped == nullptr) return TAMRAK_INVALID_ARGUMENT;
  *clipped = stream->packet_clipped;
  return TAMRAK_OK;
}

}  // extern "C"
