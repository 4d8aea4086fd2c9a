/**
 * @file tamrak/tamrak.h
 * @brief Tamrak: decodes MIO audio coded with the lossy lapped-transform method into
 * 16-bit PCM (or 32-bit float), sample for sample as the format defines it.
 *
 * A C interface (C99 and C++): opaque handles created and freed by the
 * library, fixed-width integers, and every call's outcome as an int result
 * (TAMRAK_OK = 0; above 0 a failure; below 0 a refused kind of stream) that
 * tamrak_strerror() names. The library prints nothing, throws nothing and
 * keeps no global mutable state: one TamrakStream (or TamrakPacketContext) is
 * used by one thread at a time, and different ones may be used on different
 * threads at once. A stream asked for several decoding threads
 * (tamrak_set_threads) runs them itself and still gives the same samples;
 * streams may also share the threads of a TamrakThreadPool.
 *
 * Two levels:
 *  - A TamrakStream is a whole MIO input, opened from a path, bytes in
 *    memory, a FILE* or read/seek/tell callbacks. It reads frames (any
 *    count, int16 or float), seeks to any frame exactly, walks the records
 *    without decoding, and decodes packet after packet with what the
 *    decoder had to say about each (for converters that report per record).
 *  - A TamrakPacketContext decodes one record's payload given as bytes: no
 *    input or output of its own.
 *
 * Samples are interleaved (channel 0, channel 1, ...) in host byte order. A
 * frame is one sample of every channel.
 */
#ifndef TAMRAK_TAMRAK_H
#define TAMRAK_TAMRAK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "tamrak/version.h"

#if defined(_WIN32)
#define TAMRAK_API
#elif defined(__GNUC__)
#define TAMRAK_API __attribute__((visibility("default")))
#else
#define TAMRAK_API
#endif

#ifdef __cplusplus
#define TAMRAK_NOEXCEPT noexcept
extern "C" {
#else
#define TAMRAK_NOEXCEPT
#endif

/* ---- Results -------------------------------------------------------------- */

/** The results of every call: 0 success, above 0 a failure, below 0 a
 * refused kind of stream. */
enum {
  /** Success. */
  TAMRAK_OK = 0,
  /** The packet could not be decoded: damaged bits, a marker bit set, or a
   * payload cut short by the end of the input. */
  TAMRAK_PACKET_FAILED = 1,
  /** No further record: the next one starts at or after the end of the input,
   * or the input ends within its record header or packet header. */
  TAMRAK_END_OF_STREAM = 2,
  /** The packet claims more than 2^23 sample values (rounded up to whole
   * blocks); nothing is decoded from it. */
  TAMRAK_PACKET_TOO_LARGE = 3,
  /** An allocation failed. */
  TAMRAK_OUT_OF_MEMORY = 4,
  /** The caller's buffer holds fewer values than the packet makes (packet
   * level); nothing was consumed. */
  TAMRAK_BUFFER_TOO_SMALL = 5,
  /** The information block is not that of a stream this library decodes
   * (unknown transform or coder, channel count other than 1 or 2, sample
   * width, block degree outside 8..12, lap factor other than 1), or the input
   * is too short to hold one. */
  TAMRAK_NOT_LAPPED_STREAM = 6,
  /** The path could not be opened (errno tells why; EISDIR for a folder). */
  TAMRAK_OPEN_FAILED = 7,
  /** The input (a pipe, a terminal, callbacks whose seek fails) cannot be
   * positioned, so its records cannot be addressed. */
  TAMRAK_NOT_SEEKABLE = 8,
  /** An argument out of its range, a null pointer, or a setting after
   * decoding began. */
  TAMRAK_INVALID_ARGUMENT = 9,
  /** Reading the input failed: a read error of the file, or a read, seek or
   * tell callback that reported failure. Never taken for the end of input.
   * Only what needs the bytes from the first failing byte on gives it:
   * everything before that decodes, and the input is not asked again for
   * bytes at or after it. The frames, the record and the result are the
   * same at every thread count and on a pool. */
  TAMRAK_READ_FAILED = 10,
  /** Recognised and refused: a lossless stream; its packets give no samples. */
  TAMRAK_REFUSED_LOSSLESS = -1,
  /** Recognised and refused: a stereo stream with transform code 0x105. */
  TAMRAK_REFUSED_STEREO_0X105 = -2,
  /** Recognised and refused: a packet of the NEMESIS coder. */
  TAMRAK_REFUSED_NEMESIS = -3
};

/** A short English description of `result` ("the packet could not be
 * decoded", ...); never null, also for values that are no result. */
TAMRAK_API const char* tamrak_strerror(int result) TAMRAK_NOEXCEPT;

/** The library's version as "MAJOR.MINOR.PATCH" (TAMRAK_VERSION_STRING of the
 * library actually loaded, which may be newer than the header's). */
TAMRAK_API const char* tamrak_version_string(void) TAMRAK_NOEXCEPT;

/* ---- Events ---------------------------------------------------------------- */

/** What the decoder had to say beyond a result: the condition behind a
 * failure or refusal, for messages of the caller's own. */
enum {
  /** Nothing to say. */
  TAMRAK_EVENT_NONE = 0,
  /** A packet of the NEMESIS coder (result TAMRAK_REFUSED_NEMESIS). */
  TAMRAK_EVENT_REFUSED_NEMESIS = 1,
  /** A packet of more than 2^23 coefficients; value: its samples per channel. */
  TAMRAK_EVENT_PACKET_TOO_LARGE = 2,
  /** An allocation that failed (result TAMRAK_OUT_OF_MEMORY): the decoder's
   * buffers. */
  TAMRAK_EVENT_OUT_OF_MEMORY_DECODER_BUFFERS = 3,
  /** An allocation that failed: the rotation table. */
  TAMRAK_EVENT_OUT_OF_MEMORY_ROTATION_TABLE = 4,
  /** An allocation that failed: the packet's buffers; value: samples per
   * channel of the packet's buffers. */
  TAMRAK_EVENT_OUT_OF_MEMORY_PACKET_BUFFERS = 5,
  /** An allocation that failed: the entropy model. */
  TAMRAK_EVENT_OUT_OF_MEMORY_ENTROPY_MODEL = 6,
  /** An allocation that failed: the output samples of a packet; value: its
   * sample values (all channels). */
  TAMRAK_EVENT_OUT_OF_MEMORY_SAMPLES = 7,
  /** An allocation that failed: the input's read buffer. */
  TAMRAK_EVENT_OUT_OF_MEMORY_READ_BUFFER = 8
};

/* ---- Stream information ------------------------------------------------------ */

/** Kinds of stream, as the library sees the information block
 * (TamrakInfo.kind, TamrakStatus.kind; tamrak_kind_name names them). */
enum {
  /** Not a MIO stream this library knows: an unknown transform code, or an
   * input too short to hold the information block that the block's bytes
   * present do not make one this library takes. */
  TAMRAK_KIND_NOT_MIO = 0,
  /** The lapped transform (code 5, or 0x105 with one channel): decoded when
   * the rest of the block is of the format's (`decodable` TAMRAK_OK), else
   * refused with TAMRAK_NOT_LAPPED_STREAM. */
  TAMRAK_KIND_LAPPED = 1,
  /** A lossless stream (transform code 0x03020000): refused. */
  TAMRAK_KIND_LOSSLESS = 2,
  /** A stereo stream with transform code 0x105: refused. */
  TAMRAK_KIND_STEREO_0X105 = 3,
  /** A lapped-transform stream of the NEMESIS coder (-16): refused. */
  TAMRAK_KIND_NEMESIS = 4
};

/** The stable name of a TAMRAK_KIND_*: "not_mio", "lapped", "lossless",
 * "stereo_0x105", "nemesis"; "unknown" for any other value. Never null. */
TAMRAK_API const char* tamrak_kind_name(int kind) TAMRAK_NOEXCEPT;

/** The sound information block (40 bytes at offset 132 of the input; bytes
 * beyond the input's end read as 0). */
typedef struct TamrakInfo {
  uint32_t sample_rate;     /**< samples per second of each channel */
  uint32_t channel_count;   /**< channels; a frame holds one sample of each */
  uint32_t transform_code;  /**< 5 and 0x105 lapped transform, 0x03020000 lossless */
  int32_t coder_code;       /**< -1, -4 Huffman; -16 NEMESIS */
  uint32_t position_degree; /**< blocks of 2^position_degree samples */
  uint32_t lap_factor;      /**< the lap factor the block gives */
  uint32_t bits_per_sample; /**< the sample width the block gives */
  /** TAMRAK_OK when the stream's packets decode. Otherwise what decoding
   * gives: TAMRAK_NOT_LAPPED_STREAM, TAMRAK_REFUSED_LOSSLESS,
   * TAMRAK_REFUSED_STEREO_0X105, TAMRAK_OUT_OF_MEMORY (with `event`), or
   * TAMRAK_REFUSED_NEMESIS (given by each packet whose parameter section is
   * intact; a damaged one gives TAMRAK_PACKET_FAILED first). */
  int32_t decodable;
  /** The TAMRAK_EVENT_* behind a `decodable` of TAMRAK_OUT_OF_MEMORY. */
  int32_t event;
  int32_t kind;         /**< TAMRAK_KIND_* */
  uint64_t input_size;  /**< bytes of the whole input (0 at the packet level) */
  uint64_t reserved[4]; /**< 0; room to grow */
} TamrakInfo;

/** The information block of `size` bytes at `block` (the 40 bytes found at
 * offset 132 of a MIO input; fewer are read as if the missing ones were 0)
 * into `*info`, judged by exactly the rules tamrak_open_* applies: `kind`
 * and `decodable` as a stream opened on those bytes would have them (never
 * TAMRAK_OUT_OF_MEMORY; nothing is allocated), `input_size` 0. For a type
 * finder: a `kind` other than TAMRAK_KIND_NOT_MIO is a MIO stream, and
 * `decodable` tells whether its packets decode.
 * TAMRAK_OK; TAMRAK_INVALID_ARGUMENT for a null `info`, or a null `block`
 * with a `size` other than 0. */
TAMRAK_API int tamrak_info_from_bytes(TamrakInfo* info, const void* block,
                                      size_t size) TAMRAK_NOEXCEPT;

/** One record of the input: a 16-byte record header, then the payload, which
 * starts with the 8-byte packet header. */
typedef struct TamrakRecord {
  uint64_t offset;         /**< of the record header; the first is at 188 */
  uint64_t payload_offset; /**< offset + 16 */
  uint64_t next_offset;    /**< payload_offset + payload_length */
  uint32_t payload_length; /**< as the record header says; may pass the input's end */
  uint32_t frames;         /**< samples per channel the packet claims */
  int32_t fresh_model;     /**< nonzero: the packet starts a new entropy model */
  uint32_t reserved0;      /**< 0; room to grow */
  uint64_t reserved[2];    /**< 0; room to grow */
} TamrakRecord;

/* ---- Opening a stream ---------------------------------------------------------- */

/** A whole MIO input being decoded (opaque): opened by one of the
 * tamrak_open_* functions, freed by tamrak_close. */
typedef struct TamrakStream TamrakStream;

/** Positions for the seek callback, as stdio's. */
enum {
  TAMRAK_SEEK_SET = 0, /**< from the start, as SEEK_SET */
  TAMRAK_SEEK_CUR = 1, /**< from the position, as SEEK_CUR */
  TAMRAK_SEEK_END = 2  /**< from the end, as SEEK_END */
};

/** An input of the caller's. Every callback gets `user` as given to
 * tamrak_open_callbacks. The library moves the position freely; it calls the
 * callbacks of one stream from one thread at a time (also with several
 * decoding threads), never after tamrak_close. */
typedef struct TamrakCallbacks {
  /** sizeof(TamrakCallbacks) as the caller was built with: set it first, so
   * that callbacks added in later versions can be told from the ones a
   * caller built before them sets. At least TAMRAK_CALLBACKS_SIZE_1;
   * callbacks past the ones this library knows are not used. */
  size_t struct_size;
  /** Up to `count` bytes into `buffer`: the number read (fewer only at the
   * end of the input, 0 at it), or -1 on failure. Required. */
  int64_t (*read)(void* user, void* buffer, size_t count);
  /** Moves the position: 0, or -1 on failure (an input that cannot seek).
   * Required. */
  int (*seek)(void* user, int64_t offset, int whence);
  /** The position: bytes from the start, or -1 on failure. Called only to
   * find the input's size, after a seek to its end, when `size` is null or
   * gives -1; it may be null when `size` is set. */
  int64_t (*tell)(void* user);
  /** The input's size in bytes, or -1 when unknown; may be null. Without it
   * the size is found by seeking to the end and asking `tell`. */
  int64_t (*size)(void* user);
} TamrakCallbacks;

/** The struct_size of the first TamrakCallbacks (version 1.0): its four
 * callbacks. */
#define TAMRAK_CALLBACKS_SIZE_1 (sizeof(size_t) + 4 * sizeof(void (*)(void)))

/** Opens the file at `path` and reads its information block. TAMRAK_OK
 * means `*stream` is set (whether its packets decode is tamrak_info's
 * `decodable`); otherwise `*stream` is null. Results common to every
 * tamrak_open_*: TAMRAK_INVALID_ARGUMENT (a null pointer),
 * TAMRAK_OUT_OF_MEMORY, TAMRAK_READ_FAILED; from a path also
 * TAMRAK_OPEN_FAILED (errno set) and TAMRAK_NOT_SEEKABLE (a FIFO, socket or
 * character device: never waited on, also when a FIFO has no writer). */
TAMRAK_API int tamrak_open_path(TamrakStream** stream, const char* path) TAMRAK_NOEXCEPT;
/** As tamrak_open_path, from `size` bytes in memory, not copied: they must
 * outlive the stream. */
TAMRAK_API int tamrak_open_memory(TamrakStream** stream, const void* data,
                                  size_t size) TAMRAK_NOEXCEPT;
/** As tamrak_open_path, from a copy of `size` bytes in memory, which the
 * stream owns. */
TAMRAK_API int tamrak_open_memory_copy(TamrakStream** stream, const void* data,
                                       size_t size) TAMRAK_NOEXCEPT;
/** As tamrak_open_path, from a FILE* open for reading: not owned, it must
 * stay open while the stream is used, and the stream moves its position.
 * TAMRAK_NOT_SEEKABLE. */
TAMRAK_API int tamrak_open_file(TamrakStream** stream, FILE* file) TAMRAK_NOEXCEPT;
/** As tamrak_open_path, from callbacks (copied) that get `user`:
 * TAMRAK_INVALID_ARGUMENT for a struct_size below TAMRAK_CALLBACKS_SIZE_1, a
 * null read or seek, or neither tell nor size; TAMRAK_NOT_SEEKABLE when
 * seeking fails while the stream is opened. */
TAMRAK_API int tamrak_open_callbacks(TamrakStream** stream, const TamrakCallbacks* callbacks,
                                     void* user) TAMRAK_NOEXCEPT;

/** Ends the stream's decoding threads and frees it; null is allowed. */
TAMRAK_API void tamrak_close(TamrakStream* stream) TAMRAK_NOEXCEPT;

/** The information block as read when the stream was opened, into `*info`:
 * TAMRAK_OK, or TAMRAK_INVALID_ARGUMENT for a null pointer. */
TAMRAK_API int tamrak_info(const TamrakStream* stream, TamrakInfo* info) TAMRAK_NOEXCEPT;

/* ---- Settings (before the first read, seek or packet decode) ------------------- */

/** Decoding threads: 1 (the default) decodes on the calling thread and
 * starts none; 0 one per core the process may run on, less one where there
 * are 3 or more (the calling thread decodes too); at most 256. More than one
 * decode packets ahead of the reader, within a window of packets and memory
 * bounded by the thread count; the samples, results, events, status and
 * where decoding ends are those of one thread. The threads read a
 * FILE* or callbacks input one at a time. Where the system starts no thread
 * the stream decodes on the calling thread. The threads are started on the
 * first decode that needs them and kept until tamrak_close (seeks start
 * none). Not used while the stream has a thread pool.
 * TAMRAK_INVALID_ARGUMENT for a count above 256 or after decoding began. */
TAMRAK_API int tamrak_set_threads(TamrakStream* stream, uint32_t threads) TAMRAK_NOEXCEPT;

/** Decoding threads started once and shared by any number of streams (for
 * programs that open many streams, one after another or at once): a stream
 * given a pool (tamrak_set_thread_pool) decodes ahead on its threads, so
 * opening, seeking and closing it starts and ends no thread. The streams of
 * one pool may be read on different threads at once and never wait for each
 * other: a stream whose turn on the pool's threads has not come decodes on
 * its calling thread meanwhile. Each still gives the samples of one thread. */
typedef struct TamrakThreadPool TamrakThreadPool;

/** Starts a pool of `threads` threads into `*pool` (0: one per core the
 * process may run on, less one where there are 3 or more; at most 256;
 * fewer where the system starts fewer, none in a build without threads,
 * where its streams decode on the calling thread). TAMRAK_INVALID_ARGUMENT
 * (a null pointer, a count above 256), TAMRAK_OUT_OF_MEMORY. */
TAMRAK_API int tamrak_thread_pool_create(TamrakThreadPool** pool, uint32_t threads) TAMRAK_NOEXCEPT;
/** Lets go of the pool: its threads end once no open stream has it (at once
 * when none has); the streams that have it go on decoding. Null is allowed. */
TAMRAK_API void tamrak_thread_pool_free(TamrakThreadPool* pool) TAMRAK_NOEXCEPT;
/** The stream decodes ahead on the pool's threads (all of them at most,
 * with a window as tamrak_set_threads's for that count), in place of
 * threads of its own; null: back to tamrak_set_threads's. The stream keeps
 * the pool until it is closed. TAMRAK_OK; TAMRAK_INVALID_ARGUMENT for a
 * null stream or after decoding began. */
TAMRAK_API int tamrak_set_thread_pool(TamrakStream* stream, TamrakThreadPool* pool) TAMRAK_NOEXCEPT;

/** Levels of the arithmetic kernels (tamrak_set_kernels). */
enum {
  TAMRAK_KERNELS_BEST = 0,  /**< the fastest the processor runs (the default) */
  TAMRAK_KERNELS_PLAIN = 1  /**< the portable reference kernels */
};
/** The arithmetic kernels; every level gives the same samples.
 * TAMRAK_INVALID_ARGUMENT for an unknown level or after decoding began. */
TAMRAK_API int tamrak_set_kernels(TamrakStream* stream, int level) TAMRAK_NOEXCEPT;

/* ---- Reading frames ------------------------------------------------------------- */

/** Read up to `frames` frames at the position into `samples` (room for
 * frames x channel_count values; null when that is none) and move the
 * position past them;
 * `*frames_read` tells how many (it may be null). TAMRAK_OK when all
 * `frames` were read. Fewer frames come only with a result that says why:
 * TAMRAK_END_OF_STREAM at the end of the stream; or what stopped decoding
 * (TAMRAK_PACKET_FAILED, TAMRAK_PACKET_TOO_LARGE, TAMRAK_OUT_OF_MEMORY,
 * TAMRAK_READ_FAILED, a refusal), after the frames decoded before that
 * point. A stream that stopped gives the same result, and no frames, on
 * every later read (until a seek before the stop). TAMRAK_INVALID_ARGUMENT
 * for a null stream, or null `samples` for frames that have values. */
TAMRAK_API int tamrak_read_s16(TamrakStream* stream, int16_t* samples, uint64_t frames,
                               uint64_t* frames_read) TAMRAK_NOEXCEPT;
/** As tamrak_read_s16, as float: the synthesis output divided by 32768,
 * unclamped and unrounded, so that the format's PCM rule (round half away
 * from zero, clamp to -32768..32767) applied to sample x 32768 gives exactly
 * tamrak_read_s16's sample. A damaged or hostile stream can give values far
 * outside -1..1 and not-a-number samples (the rule makes those -32768):
 * what goes to a sound device should come from tamrak_read_f32_clamped.
 * Reads of int16 and float may be mixed freely, also inside a packet. */
TAMRAK_API int tamrak_read_f32(TamrakStream* stream, float* samples, uint64_t frames,
                               uint64_t* frames_read) TAMRAK_NOEXCEPT;
/** As tamrak_read_f32, each sample clamped to -1..32767/32768 and a
 * not-a-number sample given as -1, the float form of the PCM rule's clamp
 * (no rounding): safe for a sound device whatever the stream holds. */
TAMRAK_API int tamrak_read_f32_clamped(TamrakStream* stream, float* samples, uint64_t frames,
                                       uint64_t* frames_read) TAMRAK_NOEXCEPT;

/** The position, in frames from the start (0 for a null stream). */
TAMRAK_API uint64_t tamrak_tell(const TamrakStream* stream) TAMRAK_NOEXCEPT;

/** Moves the position to `frame`, exactly: the frames read from there are
 * those a read from the start gives there. Decodes from the last packet at
 * or before `frame` that starts a fresh entropy model (a stream whose model
 * never restarts is decoded from its start, so a seek backwards in it costs
 * up to a decode of everything before `frame`). Results:
 *  - TAMRAK_OK: the position is `frame`. Also for `frame` equal to the
 *    number of frames the stream gives: the position is then its end, and
 *    the next read gives no frame and TAMRAK_END_OF_STREAM.
 *  - TAMRAK_END_OF_STREAM: `frame` lies beyond the last frame; the position
 *    is the end.
 *  - what stopped decoding before `frame` (as tamrak_read_s16); the
 *    position is where it stopped.
 * Frames are numbered by what the records claim. Only the packets a seek
 * decodes are checked: past a damaged packet that lies before the
 * fresh-model packet a seek starts from, it gives the frames after the
 * damage, which a read from the start never reaches. Once the end is known
 * (tamrak_end) a seek beyond it gives the end's result. */
TAMRAK_API int tamrak_seek(TamrakStream* stream, uint64_t frame) TAMRAK_NOEXCEPT;

/** Frames per channel the records claim (into `*frames`), summed over every
 * record whose two headers lie within the input: a walk of the record
 * headers (no decoding; once per stream). What decodes may be fewer (a
 * damaged or cut stream). TAMRAK_OK; TAMRAK_READ_FAILED when a record's
 * headers could not be read (`*frames` is then 0); TAMRAK_OUT_OF_MEMORY;
 * TAMRAK_INVALID_ARGUMENT for a null pointer. */
TAMRAK_API int tamrak_frames_claimed(TamrakStream* stream, uint64_t* frames) TAMRAK_NOEXCEPT;

/** Where decoding ends, once it is known: after reads, seeks or packet
 * decodes have decoded every packet from the first up to the end of the
 * stream or to the point where decoding stops. A known end never changes.
 * A seek to the end alone does not make it known where the seek skipped
 * packets (see tamrak_seek); tamrak_frames_claimed gives the length the
 * records claim without decoding. */
typedef struct TamrakEnd {
  int32_t known;  /**< 0 until then; the other fields are then 0 */
  /** TAMRAK_END_OF_STREAM: the stream decoded to its end. Otherwise why
   * decoding stopped early. */
  int32_t result;
  int32_t event;          /**< the TAMRAK_EVENT_* with that result */
  uint32_t reserved0;     /**< 0; room to grow */
  uint64_t event_value;   /**< the event's value, as the event says */
  uint64_t frames;        /**< frames the stream gives in all */
  uint64_t record_index;  /**< the record at which decoding ended, from 0 */
  uint64_t record_offset; /**< the byte offset of its record header */
  uint64_t reserved[2];   /**< 0; room to grow */
} TamrakEnd;
/** Where decoding ends, into `*end` (its `known` is 0 while that is not
 * known yet): TAMRAK_OK, or TAMRAK_INVALID_ARGUMENT for a null pointer. */
TAMRAK_API int tamrak_end(const TamrakStream* stream, TamrakEnd* end) TAMRAK_NOEXCEPT;

/* ---- Status: what the library finds a stream to be ------------------------------ */

/** A stream's status (TamrakStatus.status; tamrak_status_name names them). */
enum {
  /** Whole: a kind that decodes, every record within the input, and (once
   * decoded) decoded to its end. */
  TAMRAK_STATUS_OK = 0,
  /** A MIO stream that is cut, or whose decoding stopped before its end. */
  TAMRAK_STATUS_DAMAGED = 1,
  /** Nothing decodable: not a MIO stream, or a refused kind. */
  TAMRAK_STATUS_REFUSED = 2,
  /** Decoding stopped for want of memory: says nothing of the stream. */
  TAMRAK_STATUS_FAILED = 3
};

/** What is wrong (TamrakStatus.problem; tamrak_problem_name names them). */
enum {
  /** Nothing: the status is TAMRAK_STATUS_OK. */
  TAMRAK_PROBLEM_NONE = 0,
  /** Not a MIO stream (kind TAMRAK_KIND_NOT_MIO). */
  TAMRAK_PROBLEM_NOT_MIO = 1,
  /** A lapped-transform block that set-up refuses: a coder, channel count,
   * sample width, block degree or lap factor outside the format's. */
  TAMRAK_PROBLEM_REFUSED_BLOCK = 10,
  /** A refused kind (lossless, stereo 0x105, NEMESIS), whatever decoding
   * met: such a stream gives no samples. */
  TAMRAK_PROBLEM_REFUSED_KIND = 2,
  /** The input ends inside the information block (it is taken, its missing
   * bytes read as 0): byte_offset 132, record_index 0. */
  TAMRAK_PROBLEM_CUT_INFORMATION_BLOCK = 3,
  /** The input ends inside the record header or packet header of the
   * record at record_index / byte_offset: that record's sound is lost. */
  TAMRAK_PROBLEM_CUT_HEADERS = 4,
  /** The payload of the record at record_index / byte_offset runs past the
   * end of the input, though its packet decoded (a packet that fails is
   * TAMRAK_PROBLEM_PACKET_FAILED, whatever made it fail). */
  TAMRAK_PROBLEM_CUT_PAYLOAD = 5,
  /** The packet of that record failed (TAMRAK_PACKET_FAILED). */
  TAMRAK_PROBLEM_PACKET_FAILED = 6,
  /** The packet of that record is too large (TAMRAK_PACKET_TOO_LARGE;
   * event_value: the samples per channel it claims). */
  TAMRAK_PROBLEM_PACKET_TOO_LARGE = 7,
  /** Reading the input failed at that record (TAMRAK_READ_FAILED). */
  TAMRAK_PROBLEM_READ_FAILED = 8,
  /** Out of memory at that record (TAMRAK_OUT_OF_MEMORY, with `event`). */
  TAMRAK_PROBLEM_OUT_OF_MEMORY = 9
};

/** A stream's status, as every interface reports it (tamrak_status). */
typedef struct TamrakStatus {
  int32_t status;    /**< TAMRAK_STATUS_* */
  int32_t kind;      /**< TAMRAK_KIND_*, as TamrakInfo's */
  int32_t problem;   /**< TAMRAK_PROBLEM_*; NONE exactly when status is OK */
  int32_t decodable; /**< as TamrakInfo's: TAMRAK_OK when the packets decode */
  /** Nonzero once the end is known (tamrak_end): the stream was decoded
   * from its first packet to its end or to where decoding stops, and
   * `result`, `event`, `event_value` and `decoded_frames` tell it. 0: the
   * status is what the information block and the record headers alone say,
   * and those four are 0. */
  int32_t decoded;
  int32_t result;      /**< the result decoding ended with (TAMRAK_END_OF_STREAM: its end) */
  int32_t event;       /**< the TAMRAK_EVENT_* with it */
  /** Nonzero when the claim of every record is known: no record's headers
   * are cut. */
  int32_t claims_known;
  uint64_t event_value;    /**< the event's value */
  uint64_t decoded_frames; /**< frames decoding gave in all */
  uint64_t claimed_frames; /**< as tamrak_frames_claimed */
  uint64_t records;        /**< records whose two headers lie within the input */
  uint64_t fresh_model_records; /**< of those, the ones that start a fresh model */
  /** Where the problem is, for the cut, packet, read and memory problems
   * (0 otherwise): the record's index from 0 and the byte offset of its
   * record header (132, the information block's, for
   * TAMRAK_PROBLEM_CUT_INFORMATION_BLOCK). */
  uint64_t record_index;
  uint64_t byte_offset; /**< see record_index */
  uint64_t input_size;  /**< bytes of the whole input */
  uint64_t reserved[4]; /**< 0; room to grow */
  /** The problem in words, without a leading file name and without a final
   * newline ("lossless stream", "decoding stopped at record 1 (byte 4286)",
   * "not a MIO stream: 100 bytes, too short for the information block");
   * empty when status is OK. Always terminated. */
  char text[200];
} TamrakStatus;

/** The stream's status into `*status`: its kind, what its record headers
 * say (a walk of them, once per stream, no decoding) and,
 * once its end is known, how its decoding ended. It decodes nothing: a
 * caller that wants the status of the whole decoding reads, or decodes
 * packets, to the end first. A problem the walk finds (a cut) is given in
 * place of an ordinary end; a stopped decode in place of a cut found after
 * it. TAMRAK_OK; TAMRAK_INVALID_ARGUMENT for a null pointer;
 * TAMRAK_READ_FAILED when the record walk cannot read the input (the status
 * is then filled as far as it is known, with problem
 * TAMRAK_PROBLEM_READ_FAILED at the record whose headers could not be
 * read). */
TAMRAK_API int tamrak_status(TamrakStream* stream, TamrakStatus* status) TAMRAK_NOEXCEPT;

/** The stable name of a TAMRAK_STATUS_*: "ok", "damaged", "refused",
 * "error"; "unknown" for any other value. Never null. */
TAMRAK_API const char* tamrak_status_name(int status) TAMRAK_NOEXCEPT;

/** The stable name of a TAMRAK_PROBLEM_*: "none", "not_mio", "refused_block",
 * "refused_kind", "cut_information_block", "cut_headers", "cut_payload",
 * "packet_failed", "packet_too_large", "read_failed", "out_of_memory";
 * "unknown" for any other value. Never null. */
TAMRAK_API const char* tamrak_problem_name(int problem) TAMRAK_NOEXCEPT;

/* ---- Records and packets ---------------------------------------------------------- */

/** The offset of the first record (188). */
TAMRAK_API uint64_t tamrak_first_record(const TamrakStream* stream) TAMRAK_NOEXCEPT;

/** The record whose header starts at `offset`, read without decoding audio
 * and without moving the position: TAMRAK_OK, TAMRAK_END_OF_STREAM when its
 * two headers do not lie wholly within the input, TAMRAK_READ_FAILED,
 * TAMRAK_INVALID_ARGUMENT for a null pointer. Walk
 * them with
 *   for (uint64_t at = tamrak_first_record(s);
 *        tamrak_record_at(s, at, &r) == TAMRAK_OK; at = r.next_offset) ... */
TAMRAK_API int tamrak_record_at(TamrakStream* stream, uint64_t offset,
                                TamrakRecord* record) TAMRAK_NOEXCEPT;

/** One packet as tamrak_decode_packet gives it. */
typedef struct TamrakPacket {
  /** The samples (frames x channel_count values), owned by the stream and
   * valid until its next call; null when frames is 0. */
  const int16_t* samples;
  uint64_t frames;       /**< frames in `samples` */
  uint64_t record_index; /**< from 0 */
  /** The record decoded, or the one that failed. At TAMRAK_END_OF_STREAM only
   * `offset` is set: where a next record would start (record_index is its
   * index). */
  TamrakRecord record;
  int32_t event;         /**< TAMRAK_EVENT_* */
  uint32_t reserved0;    /**< 0; room to grow */
  uint64_t event_value;  /**< the event's value, as the event says */
  uint64_t reserved[2];  /**< 0; room to grow */
} TamrakPacket;

/** Decodes the packet at the position, or the rest of it when a frame read
 * stopped inside it, and moves the position past it. TAMRAK_OK;
 * TAMRAK_END_OF_STREAM; or what stopped decoding (as tamrak_read_s16), with
 * the record where it stopped and the decoder's event;
 * TAMRAK_INVALID_ARGUMENT for a null pointer. Threads decode ahead as for
 * frame reads; the samples are those the `tamrak` converter writes for the
 * record. */
TAMRAK_API int tamrak_decode_packet(TamrakStream* stream, TamrakPacket* packet) TAMRAK_NOEXCEPT;

/** The samples equal to -32768 or 32767 (those the PCM rule's clamp may have
 * made) among the ones the last tamrak_decode_packet gave, into `*clipped`:
 * 0 before the first and after one that gave no samples. Counted where the
 * samples are made, on the decoding threads when there are several, so that
 * a caller reporting clipping need not go over the samples again.
 * TAMRAK_INVALID_ARGUMENT for a null pointer (`*clipped` is then 0 where it
 * can be set). */
TAMRAK_API int tamrak_clipped_samples(const TamrakStream* stream,
                                      uint64_t* clipped) TAMRAK_NOEXCEPT;

/* ---- Packet level ------------------------------------------------------------------ */

/** A decoder of one stream's packets given as bytes (opaque): made by
 * tamrak_packet_context_create, freed by tamrak_packet_context_free. */
typedef struct TamrakPacketContext TamrakPacketContext;

/** A context for the packets of a stream with information `info` (only the
 * block fields are used). TAMRAK_OK with `*context` set (also for refused
 * kinds, whose packets then give the refusal); TAMRAK_NOT_LAPPED_STREAM or
 * TAMRAK_OUT_OF_MEMORY with `*context` null. */
TAMRAK_API int tamrak_packet_context_create(TamrakPacketContext** context,
                                            const TamrakInfo* info) TAMRAK_NOEXCEPT;
/** Frees a context made by tamrak_packet_context_create; null is allowed. */
TAMRAK_API void tamrak_packet_context_free(TamrakPacketContext* context) TAMRAK_NOEXCEPT;

/** Sample values (all channels) the packet of `payload` (a record's payload,
 * packet header first) makes: TAMRAK_OK, or TAMRAK_PACKET_FAILED when the
 * payload is shorter than its 8-byte packet header; TAMRAK_INVALID_ARGUMENT
 * for a null context, `sample_values` or `payload`. */
TAMRAK_API int tamrak_packet_sample_values(const TamrakPacketContext* context,
                                           const uint8_t* payload, size_t payload_size,
                                           uint64_t* sample_values) TAMRAK_NOEXCEPT;

/** Decodes one packet from `payload` into samples[0, sample values). The
 * packet's bits must lie within `payload`. A packet that starts a fresh
 * model decodes on any context; one that continues the model must follow,
 * on the same context, the packet before it in the stream. Results as
 * tamrak_decode_packet (TAMRAK_BUFFER_TOO_SMALL when `capacity` values are
 * too few), except TAMRAK_END_OF_STREAM; TAMRAK_INVALID_ARGUMENT for a null
 * context or `payload`, or null `samples` with a `capacity` other than 0.
 * `*values_written` and `*event` (either may be null) get the values written
 * and the decoder's event. */
TAMRAK_API int tamrak_packet_decode(TamrakPacketContext* context, const uint8_t* payload,
                                    size_t payload_size, int16_t* samples, size_t capacity,
                                    size_t* values_written, int32_t* event) TAMRAK_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
