// The public C interface on arbitrary input files: a stream opened from
// memory (borrowed or copied), a FILE*, a path, or callbacks (with or
// without a size callback, giving short reads, failing from a byte offset
// on), on one to
// three decoding threads (a shared pool's or the stream's own) and either
// kernel level, driven by a sequence of
// frame reads of any count as int16 and float, seeks, packet decodes and
// queries. Everything is judged against a straight decode of the same bytes
// on a stream of its own (memory, one thread, read to its end):
//  - the straight decode read again from its start as float gives, through
//    the PCM rule (x 32768, half away from zero, clamped; not-a-number the
//    lowest value), exactly its int16 samples, ends at the same frame with
//    the same result, a walk of
//    tamrak_decode_packet gives the same samples, and so does every record's
//    payload decoded at the packet level where it decodes (refusing a buffer
//    one value short first) (on the inputs with option bit 7; the others
//    judge float frames by the PCM rule alone);
//  - on the driven stream, wherever its position is known (from the start,
//    after reads, after a seek to a frame before the straight decode's end,
//    or to or past the end of a stream that ends without damage), every read gives exactly the straight decode's frames there,
//    the result it must (TAMRAK_OK for all frames asked, otherwise the
//    straight decode's end result), tamrak_tell the position, and a packet
//    decode the frames that follow; a seek past the end of a stream that
//    ends without damage gives TAMRAK_END_OF_STREAM at the end;
//  - anywhere: no read reports more frames than asked, a TAMRAK_OK read all
//    of them, no result is one the interface does not give (each is
//    named by tamrak_strerror), and every packet decode's clipped count
//    (tamrak_clipped_samples) is that of the samples it gave.
// Where the callbacks fail, TAMRAK_READ_FAILED is also accepted, with the
// frames before it still exact; the position is then no longer known.
// Past a damaged packet a seek may find frames that a straight decode never
// reaches, so there the position is not known either until a seek back.
//
// Input: [n] [n control bytes] [the file]. Controls: [options] [parameter]
// then one byte per step (with its operands); see Options and the steps
// below. Inputs whose packets claim more than a fuzz run decodes (claims.h)
// are declined.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/block_cache.h"
#include "fuzz/claims.h"
#include "fuzz/fuzz_support.h"
#include "tamrak/tamrak.h"

namespace tamrak::fuzz {
namespace {

// Coefficients one packet, and all packets of an input together, may claim:
// the interface's paths (reads across packets, seeks, restarts of the model)
// take several packets, not large ones, and every input is decoded several
// times over (straight, as float, packet by packet, driven), so that each
// decode (and a seek through a stream whose model never restarts) stays short.
constexpr std::uint64_t MAX_PACKET_CLAIM = MAX_FUZZ_COEFFICIENTS / 4;
constexpr std::uint64_t MAX_TOTAL_COEFFICIENTS = MAX_FUZZ_COEFFICIENTS / 2;
constexpr std::size_t MAX_STEPS = 32;
constexpr std::uint64_t STRAIGHT_CHUNK = 4096;

struct Options {
  // 0 memory, 1 memory copied, 2 callbacks, 3 callbacks without size; with
  // option bit 2, 0 is a FILE* and 1 a path instead.
  int source;
  bool short_reads;    // callbacks give at most `chunk` bytes a call
  bool fail;           // callbacks fail at and after byte `fail_at`
  bool plain_kernels;
  std::uint32_t threads;
  // With 2 or 3 threads: those of a pool that lives across the inputs (as
  // a program opening many streams has), or the stream's own.
  bool pooled;
  // The straight decode is also read as float and walked packet by packet;
  // without it, float frames are judged by the PCM rule against the int16
  // ones (each straight decode opens a stream: an entropy model of a
  // megabyte to clear).
  bool full_reference;
  std::size_t chunk;
  std::uint64_t fail_at;
};

struct Source {
  const std::uint8_t* data;
  std::size_t size;
  std::int64_t at = 0;
  const Options* options;
};

std::int64_t source_read(void* user, void* buffer, std::size_t count) {
  Source& s = *static_cast<Source*>(user);
  if (s.at < 0 || static_cast<std::uint64_t>(s.at) >= s.size) return 0;
  std::size_t n = std::min<std::size_t>(count, s.size - static_cast<std::size_t>(s.at));
  if (s.options->short_reads) n = std::min(n, s.options->chunk);
  if (s.options->fail && static_cast<std::uint64_t>(s.at) + n > s.options->fail_at) return -1;
  std::memcpy(buffer, s.data + s.at, n);
  s.at += static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

int source_seek(void* user, std::int64_t offset, int whence) {
  Source& s = *static_cast<Source*>(user);
  const std::int64_t base = whence == TAMRAK_SEEK_SET   ? 0
                            : whence == TAMRAK_SEEK_CUR ? s.at
                                                        : static_cast<std::int64_t>(s.size);
  if (offset > INT64_MAX - base || base + offset < 0) return -1;
  s.at = base + offset;
  return 0;
}

std::int64_t source_tell(void* user) { return static_cast<Source*>(user)->at; }

std::int64_t source_size(void* user) {
  return static_cast<std::int64_t>(static_cast<Source*>(user)->size);
}

bool is_result(int r) {
  const char* name = tamrak_strerror(r);
  return r >= TAMRAK_REFUSED_NEMESIS && r <= TAMRAK_READ_FAILED && name != nullptr && name[0] != 0;
}

// The PCM rule on a float sample.
std::int16_t pcm_of(float unit) {
  const double v = static_cast<double>(unit) * 32768.0;
  if (std::isnan(v)) return -32768;
  const double r = v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
  return static_cast<std::int16_t>(r < -32768.0 ? -32768.0 : (r > 32767.0 ? 32767.0 : r));
}

bool same_float(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

// A whole decode in chunks: the samples, the frames and the result that
// ended it.
template <class Sample>
struct Straight {
  std::vector<Sample> samples;
  std::uint64_t frames = 0;
  int end = TAMRAK_OK;
};

template <class Sample, class Read>
Straight<Sample> read_all(TamrakStream* s, std::uint32_t channels, Read read) {
  Straight<Sample> out;
  for (;;) {
    out.samples.resize((out.frames + STRAIGHT_CHUNK) * channels);
    std::uint64_t got = 0;
    const int r = read(s, out.samples.data() + out.frames * channels, STRAIGHT_CHUNK, &got);
    require(got <= STRAIGHT_CHUNK && (r != TAMRAK_OK || got == STRAIGHT_CHUNK),
            "straight decode: a read gave another count than asked without a result");
    out.frames += got;
    if (r != TAMRAK_OK) {
      out.end = r;
      break;
    }
  }
  out.samples.resize(out.frames * channels);
  return out;
}

TamrakStream* open_memory(const std::uint8_t* data, std::size_t size) {
  TamrakStream* s = nullptr;
  require(tamrak_open_memory(&s, data, size) == TAMRAK_OK && s != nullptr,
          "cannot open a stream from memory");
  return s;
}

// The driven stream and what is known of it.
struct Driven {
  TamrakStream* stream;
  std::uint32_t channels;
  const Straight<std::int16_t>& s16;
  const Straight<float>& f32;
  const Options& options;
  bool known = true;  // the position is `position`, on the straight decode's path
  std::uint64_t position = 0;

  std::uint64_t frames() const { return s16.frames; }

  // A result where the callbacks' failure may have come in instead.
  bool failed(int r) const { return options.fail && r == TAMRAK_READ_FAILED; }

  void require_frames(const std::int16_t* got, std::uint64_t from, std::uint64_t count) const {
    require(std::equal(got, got + count * channels, s16.samples.begin() + from * channels),
            "int16 frames differ from the straight decode");
  }
  void require_frames(const float* got, std::uint64_t from, std::uint64_t count) const {
    for (std::uint64_t i = 0; i < count * channels; ++i) {
      if (options.full_reference) {
        require(same_float(got[i], f32.samples[from * channels + i]),
                "float frames differ from the straight decode");
      } else {
        require(pcm_of(got[i]) == s16.samples[from * channels + i],
                "float frames do not give the straight decode's int16 frames");
      }
    }
  }

  template <class Sample, class Read>
  void read(std::uint64_t count, Read read_frames) {
    // Exactly the room asked for (an overflow meets the red zone), not
    // cleared: only the frames a read reports are looked at.
    const auto buffer = std::make_unique_for_overwrite<Sample[]>(count * channels);
    std::uint64_t got = ~std::uint64_t{0};
    const int r = read_frames(stream, buffer.get(), count, &got);
    require(is_result(r), "a read gave no result of the interface");
    require(got <= count, "a read reported more frames than asked");
    require(r != TAMRAK_OK || got == count, "a read gave TAMRAK_OK for fewer frames");
    if (!known) return;
    const std::uint64_t available = frames() - position;
    require(got <= available, "a read went past the straight decode's end");
    require_frames(buffer.get(), position, got);
    position += got;
    if (failed(r)) {
      known = false;
      return;
    }
    if (count <= available) {
      require(r == TAMRAK_OK, "a read within the stream did not give TAMRAK_OK");
    } else {
      require(got == available, "a read past the end gave fewer frames than the stream has");
      require(r == s16.end, "a read past the end gave another result than the straight decode");
    }
  }

  void seek(std::uint64_t frame) {
    const int r = tamrak_seek(stream, frame);
    require(is_result(r), "a seek gave no result of the interface");
    if (failed(r)) {
      known = false;
      return;
    }
    if (frame < frames() || (frame == frames() && s16.end == TAMRAK_END_OF_STREAM)) {
      require(r == TAMRAK_OK, "a seek to a frame the stream gives did not give TAMRAK_OK");
      known = true;
      position = frame;
    } else if (s16.end == TAMRAK_END_OF_STREAM) {
      require(r == TAMRAK_END_OF_STREAM, "a seek past the end did not give TAMRAK_END_OF_STREAM");
      known = true;
      position = frames();
    } else {
      // At or past the damage that ends the straight decode, the seek may
      // start from a fresh-model packet behind it (also one that begins at
      // the damaged packet's own frame): frames a straight decode never
      // reaches.
      known = false;
    }
  }

  void decode_packet() {
    TamrakPacket packet;
    const int r = tamrak_decode_packet(stream, &packet);
    require(is_result(r), "a packet decode gave no result of the interface");
    require(r == TAMRAK_OK || packet.frames == 0, "a failed packet decode gave frames");
    require((packet.samples == nullptr) == (packet.frames == 0),
            "a packet's samples and frames disagree");
    // The library's clipped count is that of the samples just given,
    // whatever the position and the threads.
    std::uint64_t clipped = ~std::uint64_t{0};
    require(tamrak_clipped_samples(stream, &clipped) == TAMRAK_OK,
            "tamrak_clipped_samples failed on an open stream");
    std::uint64_t counted = 0;
    for (std::uint64_t i = 0; i < packet.frames * channels; ++i) {
      counted += packet.samples[i] == -32768 || packet.samples[i] == 32767;
    }
    require(clipped == counted, "the clipped count is not that of the packet's samples");
    if (!known) return;
    if (failed(r)) {
      known = false;
      return;
    }
    if (r != TAMRAK_OK) {
      require(position == frames() && r == s16.end,
              "a packet decode failed where the straight decode goes on");
      return;
    }
    require(packet.frames <= frames() - position, "a packet decode went past the end");
    require_frames(packet.samples, position, packet.frames);
    position += packet.frames;
  }

  void check_position() const {
    if (known) require(tamrak_tell(stream) == position, "tamrak_tell is not the position");
  }
};

// What the interface does with what it must refuse: null pointers, unknown
// settings, settings after decoding began; every result has a name.
void check_refusals(TamrakStream* began, const Options& options) {
  for (int r = TAMRAK_REFUSED_NEMESIS - 1; r <= TAMRAK_READ_FAILED + 1; ++r) {
    const char* name = tamrak_strerror(r);
    require(name != nullptr && name[0] != 0, "tamrak_strerror gave no text");
  }
  TamrakStream* s = began;
  require(tamrak_open_memory(&s, nullptr, 5) == TAMRAK_INVALID_ARGUMENT && s == nullptr &&
              tamrak_open_memory_copy(&s, nullptr, 5) == TAMRAK_INVALID_ARGUMENT && s == nullptr &&
              tamrak_open_path(&s, nullptr) == TAMRAK_INVALID_ARGUMENT && s == nullptr &&
              tamrak_open_file(&s, nullptr) == TAMRAK_INVALID_ARGUMENT && s == nullptr &&
              tamrak_open_callbacks(&s, nullptr, nullptr) == TAMRAK_INVALID_ARGUMENT && s == nullptr,
          "an open with a null pointer was not refused");
  const TamrakCallbacks no_read{sizeof(TamrakCallbacks), nullptr, source_seek, source_tell, nullptr};
  require(tamrak_open_callbacks(&s, &no_read, nullptr) == TAMRAK_INVALID_ARGUMENT && s == nullptr,
          "callbacks without read were not refused");
  require(tamrak_set_kernels(began, 7) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_set_threads(began, 257) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_set_threads(began, options.threads) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_set_thread_pool(began, nullptr) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_set_kernels(began, TAMRAK_KERNELS_PLAIN) == TAMRAK_INVALID_ARGUMENT,
          "a setting after decoding began, or an unknown one, was not refused");
  TamrakInfo info;
  TamrakEnd end;
  TamrakRecord record;
  TamrakPacket packet;
  std::uint64_t frames = 0;
  require(tamrak_info(nullptr, &info) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_info(began, nullptr) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_end(began, nullptr) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_end(nullptr, &end) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_record_at(began, tamrak_first_record(began), nullptr) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_record_at(nullptr, 188, &record) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_decode_packet(nullptr, &packet) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_decode_packet(began, nullptr) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_frames_claimed(began, nullptr) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_frames_claimed(nullptr, &frames) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_seek(nullptr, 0) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_read_s16(nullptr, nullptr, 0, &frames) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_read_f32(nullptr, nullptr, 0, &frames) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_set_threads(nullptr, 1) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_set_thread_pool(nullptr, nullptr) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_set_kernels(nullptr, 0) == TAMRAK_INVALID_ARGUMENT && tamrak_tell(nullptr) == 0,
          "a call with a null pointer was not refused");
  TamrakPacketContext* context = nullptr;
  require(tamrak_packet_context_create(&context, nullptr) != TAMRAK_OK && context == nullptr &&
              tamrak_packet_sample_values(nullptr, nullptr, 0, &frames) == TAMRAK_INVALID_ARGUMENT,
          "a packet context call with a null pointer was not refused");
  TamrakThreadPool* pool = nullptr;
  require(tamrak_thread_pool_create(nullptr, 1) == TAMRAK_INVALID_ARGUMENT &&
              tamrak_thread_pool_create(&pool, 257) == TAMRAK_INVALID_ARGUMENT && pool == nullptr,
          "a thread pool call with a null pointer or too many threads was not refused");
  tamrak_thread_pool_free(nullptr);
  tamrak_packet_context_free(nullptr);
  tamrak_close(nullptr);
}

// Every record's payload through a packet context, in stream order, from
// the walk of the record headers: where a packet decodes, its samples are the
// straight decode's at its frames.
void check_packet_level(TamrakStream* walk, const TamrakInfo& info, const std::uint8_t* file,
                        std::size_t size, const Straight<std::int16_t>& s16) {
  TamrakPacketContext* context = nullptr;
  const int created = tamrak_packet_context_create(&context, &info);
  require(created == TAMRAK_OK || created == TAMRAK_NOT_LAPPED_STREAM,
          "tamrak_packet_context_create failed");
  if (created != TAMRAK_OK) {
    require(context == nullptr && info.decodable != TAMRAK_OK,
            "no packet context for a stream that decodes");
    return;
  }
  const std::uint32_t channels = info.channel_count;
  std::uint64_t frame = 0;
  TamrakRecord record;
  std::vector<std::int16_t> samples;
  for (std::uint64_t at = tamrak_first_record(walk);
       frame < s16.frames && tamrak_record_at(walk, at, &record) == TAMRAK_OK;
       at = record.next_offset) {
    // The stream reads a packet's bits on past its payload where they run
    // over (a payload length shorter than the packet is no damage of its
    // own), so the packet level gets the rest of the input.
    const std::uint8_t* payload = file + record.payload_offset;
    const std::size_t payload_size = size - static_cast<std::size_t>(record.payload_offset);
    std::uint64_t values = 0;
    require(tamrak_packet_sample_values(context, payload, payload_size, &values) == TAMRAK_OK,
            "tamrak_packet_sample_values failed on a whole packet header");
    require(values == std::uint64_t{record.frames} * channels, "sample values other than claimed");
    if (values > 2 * MAX_FUZZ_COEFFICIENTS) break;
    samples.assign(values, 0);
    std::size_t written = 0;
    int result;
    if (values > 0) {
      result = tamrak_packet_decode(context, payload, payload_size, samples.data(), values - 1,
                                    &written, nullptr);
      require(result == TAMRAK_BUFFER_TOO_SMALL || result < 0,
              "a buffer one value short was not refused");
    }
    std::int32_t event = -1;
    result = tamrak_packet_decode(context, payload, payload_size, samples.data(), samples.size(),
                                  &written, &event);
    require(is_result(result) && event >= 0, "tamrak_packet_decode gave no result or event");
    if (result != TAMRAK_OK) break;
    require(written == values && frame + record.frames <= s16.frames &&
                std::equal(samples.begin(), samples.end(), s16.samples.begin() + frame * channels),
            "a packet decoded at the packet level gives other samples");
    frame += record.frames;
  }
  tamrak_packet_context_free(context);
}

}  // namespace
}  // namespace tamrak::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamrak::fuzz;
  next_input();
  FuzzInput head{data, size};
  const std::uint8_t control_byte = head.byte();
  const std::size_t control_size = std::min<std::size_t>(control_byte, head.remaining());
  FuzzInput controls{data + head.at, control_size};
  const std::uint8_t* file = data + head.at + control_size;
  const std::size_t file_size = size - head.at - control_size;
  const Claims claims = claims_of(file, file_size);
  if (claims.largest > MAX_PACKET_CLAIM || claims.total > MAX_TOTAL_COEFFICIENTS) return -1;

  const std::uint8_t o = controls.byte();
  const std::uint8_t parameter = controls.byte();
  Options options;
  options.source = o & 3;
  options.short_reads = (o & 4) != 0 && options.source >= 2;
  options.fail = (o & 0x40) != 0 && options.source >= 2;
  options.plain_kernels = (o & 8) != 0;
  options.threads = std::max(1, (o >> 4) & 3);
  options.full_reference = (o & 0x80) != 0;
  options.pooled = (parameter & 0x80) == 0;
  options.chunk = 1 + parameter % 61;
  options.fail_at = file_size * parameter / 256;

  // The straight decode, on a stream of its own.
  TamrakStream* reference = open_memory(file, file_size);
  TamrakInfo info;
  require(tamrak_info(reference, &info) == TAMRAK_OK, "tamrak_info failed");
  require(info.input_size == file_size, "tamrak_info gives another input size");
  const bool decodable = info.decodable == TAMRAK_OK;
  require(!decodable || info.channel_count == 1 || info.channel_count == 2,
          "a decodable stream of another channel count than 1 or 2");
  // The buffers of a stream that gives no frames need no room for its claim.
  const std::uint32_t channels = decodable ? info.channel_count : 1;
  const auto s16 = read_all<std::int16_t>(reference, channels, tamrak_read_s16);
  require(decodable || s16.frames == 0, "a stream that does not decode gave frames");
  require(s16.end != TAMRAK_OK && s16.end != TAMRAK_READ_FAILED && s16.end != TAMRAK_OUT_OF_MEMORY,
          "the straight decode ended without a reason, or on a failure of its own");
  // The same stream read again from its start (a seek to frame 0, exact where
  // the stream gives frames: each model it makes is one megabyte to clear);
  // a stream that gives none is opened again, as a seek may pass a damaged
  // packet at frame 0.
  const auto from_start = [&reference, &s16, file, file_size] {
    if (s16.frames > 0) {
      require(tamrak_seek(reference, 0) == TAMRAK_OK, "a seek to frame 0 failed");
    } else {
      tamrak_close(reference);
      reference = open_memory(file, file_size);
    }
  };
  Straight<float> f32;
  if (options.full_reference) {
    from_start();
    f32 = read_all<float>(reference, channels, tamrak_read_f32);
    require(f32.frames == s16.frames && f32.end == s16.end,
            "float and int16 decodes end at other frames or with other results");
    for (std::size_t i = 0; i < s16.samples.size(); ++i) {
      require(pcm_of(f32.samples[i]) == s16.samples[i],
              "a float sample does not give the int16 sample through the PCM rule");
    }
  }
  if (options.full_reference) {
    from_start();
    std::uint64_t walked = 0;
    for (;;) {
      TamrakPacket packet;
      const int r = tamrak_decode_packet(reference, &packet);
      if (r != TAMRAK_OK) {
        require(r == s16.end && walked == s16.frames, "the packet walk ends elsewhere");
        break;
      }
      require(walked + packet.frames <= s16.frames &&
                  std::equal(packet.samples, packet.samples + packet.frames * channels,
                             s16.samples.begin() + walked * channels),
              "the packet walk gives other samples");
      walked += packet.frames;
    }
    std::uint64_t claimed = 0;
    require(tamrak_frames_claimed(reference, &claimed) == TAMRAK_OK && claimed >= s16.frames,
            "the records claim fewer frames than decode");
    check_packet_level(reference, info, file, file_size, s16);
    check_refusals(reference, options);
    const char* version = tamrak_version_string();
    require(version != nullptr && std::strcmp(version, TAMRAK_VERSION_STRING) == 0,
            "tamrak_version_string is not the header's version");
  }
  tamrak_close(reference);

  // The driven stream.
  Source source{file, file_size, 0, &options};
  std::vector<std::uint8_t> copy(file, file + file_size);
  TamrakStream* stream = nullptr;
  int opened;
  std::FILE* file_source = nullptr;
  const bool from_file = (o & 4) != 0 && options.source < 2;
  if (from_file && options.source == 0) {
    file_source = file_size > 0 ? fmemopen(const_cast<std::uint8_t*>(file), file_size, "rb")
                                : std::tmpfile();
    require(file_source != nullptr, "cannot open the input as a FILE*");
    opened = tamrak_open_file(&stream, file_source);
  } else if (from_file) {
    // A path: the bytes in a file of their own, named through /proc.
    const int descriptor = memfd_create("fuzz_api", 0);
    require(descriptor >= 0 && (file_size == 0 || write(descriptor, file, file_size) ==
                                                      static_cast<ssize_t>(file_size)),
            "cannot write the input file");
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    opened = tamrak_open_path(&stream, path);
    close(descriptor);
  } else if (options.source == 0) {
    opened = tamrak_open_memory(&stream, file, file_size);
  } else if (options.source == 1) {
    opened = tamrak_open_memory_copy(&stream, copy.data(), copy.size());
    // The stream owns its copy: the caller's bytes may change and go.
    std::fill(copy.begin(), copy.end(), std::uint8_t{0x5A});
    std::vector<std::uint8_t>().swap(copy);
  } else {
    const TamrakCallbacks callbacks{sizeof(TamrakCallbacks), source_read, source_seek, source_tell,
                                    options.source == 2 ? source_size : nullptr};
    opened = tamrak_open_callbacks(&stream, &callbacks, &source);
  }
  if (options.fail && opened == TAMRAK_READ_FAILED) {
    require(stream == nullptr, "a failed open gave a stream");
    return 0;
  }
  require(opened == TAMRAK_OK && stream != nullptr, "cannot open the driven stream");
  require(tamrak_set_threads(stream, options.threads) == TAMRAK_OK, "tamrak_set_threads failed");
  if (options.threads > 1 && options.pooled) {
    // Starting and ending threads for every input would take much of the
    // run's time (under AddressSanitizer more than its decoding).
    static TamrakThreadPool* const pools[2] = {make_pool(2), make_pool(3)};
    require(tamrak_set_thread_pool(stream, pools[options.threads - 2]) == TAMRAK_OK,
            "tamrak_set_thread_pool failed");
  }
  require(tamrak_set_kernels(stream, options.plain_kernels ? TAMRAK_KERNELS_PLAIN
                                                           : TAMRAK_KERNELS_BEST) == TAMRAK_OK,
          "tamrak_set_kernels failed");

  Driven driven{stream, channels, s16, f32, options};
  for (std::size_t step = 0; step < MAX_STEPS && !controls.empty(); ++step) {
    const std::uint8_t op = controls.byte();
    // Counts of up to 255 frames, or up to 65535 with bit 7.
    const auto count = [&controls, op]() -> std::uint64_t {
      return (op & 0x80) != 0 ? controls.u16() : controls.byte();
    };
    switch (op % 6) {
      case 0:
        driven.read<std::int16_t>(count(), tamrak_read_s16);
        break;
      case 1:
        driven.read<float>(count(), tamrak_read_f32);
        break;
      case 2: {
        // A fraction of the stream, a few frames either side of it.
        const std::uint64_t at = s16.frames * controls.byte() / 255;
        const std::int64_t nudge = static_cast<std::int64_t>((op >> 3) & 7) - 4;
        driven.seek(nudge < 0 && at < static_cast<std::uint64_t>(-nudge) ? 0 : at + nudge);
        break;
      }
      case 3:
        driven.seek(controls.u32());
        break;
      case 4:
        driven.decode_packet();
        break;
      case 5: {
        std::uint64_t claimed = 0;
        const int r = tamrak_frames_claimed(stream, &claimed);
        require(r == TAMRAK_OK || driven.failed(r), "tamrak_frames_claimed failed");
        require(r != TAMRAK_OK || claimed >= s16.frames, "the records claim fewer frames than decode");
        TamrakEnd end;
        require(tamrak_end(stream, &end) == TAMRAK_OK && (end.known == 0 || end.known == 1),
                "tamrak_end failed");
        break;
      }
    }
    driven.check_position();
  }
  tamrak_close(stream);
  if (file_source != nullptr) std::fclose(file_source);
  return 0;
}
