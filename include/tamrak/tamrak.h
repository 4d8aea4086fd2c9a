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
   * The input is not read again after a failure: every later read, seek or
   * packet decode that needs its bytes gives this result. (With several
   * decoding threads the packets read ahead may meet the failure first, so
   * fewer frames may come before it than with one.) */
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
  uint32_t reserved0;   /**< 0; room to grow */
  uint64_t input_size;  /**< bytes of the whole input (0 at the packet level) */
  uint64_t reserved[4]; /**< 0; room to grow */
} TamrakInfo;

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
  /** Up to `count` bytes into `buffer`: the number read (fewer only at the
   * end of the input, 0 at it), or -1 on failure. */
  int64_t (*read)(void* user, void* buffer, size_t count);
  /** Moves the position: 0, or -1 on failure (an input that cannot seek). */
  int (*seek)(void* user, int64_t offset, int whence);
  /** The position: bytes from the start, or -1 on failure. */
  int64_t (*tell)(void* user);
  /** Optional (may be null): the input's size in bytes, or -1 when unknown.
   * Without it the size is found by seeking to the end. */
  int64_t (*size)(void* user);
} TamrakCallbacks;

/** Opens the file at `path` and reads its information block. TAMRAK_OK
 * means `*stream` is set (whether its packets decode is tamrak_info's
 * `decodable`); otherwise `*stream` is null. Results common to every
 * tamrak_open_*: TAMRAK_INVALID_ARGUMENT (a null pointer),
 * TAMRAK_OUT_OF_MEMORY, TAMRAK_READ_FAILED; from a path also
 * TAMRAK_OPEN_FAILED (errno set) and TAMRAK_NOT_SEEKABLE. */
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
/** As tamrak_open_path, from callbacks (copied; read, seek and tell must be
 * set) that get `user`: TAMRAK_NOT_SEEKABLE when seeking fails while the
 * stream is opened. */
TAMRAK_API int tamrak_open_callbacks(TamrakStream** stream, const TamrakCallbacks* callbacks,
                                     void* user) TAMRAK_NOEXCEPT;

/** Ends the stream's decoding threads and frees it; null is allowed. */
TAMRAK_API void tamrak_close(TamrakStream* stream) TAMRAK_NOEXCEPT;

/** The information block as read when the stream was opened, into `*info`. */
TAMRAK_API int tamrak_info(const TamrakStream* stream, TamrakInfo* info) TAMRAK_NOEXCEPT;

/* ---- Settings (before the first read, seek or packet decode) ------------------- */

/** Decoding threads: 1 (the default) decodes on the calling thread and
 * starts none; 0 one per core the process may run on, less one where there
 * are 3 or more (the calling thread decodes too); at most 256. More than one
 * decode packets ahead of the reader, within a bounded window (at most 6 x
 * threads + 6 packets and 48 MiB of packet data in flight); the
 * samples, results and events are those of one thread. The threads read a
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
 * the pool until it is closed. TAMRAK_INVALID_ARGUMENT after decoding
 * began. */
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
 * every later read. */
TAMRAK_API int tamrak_read_s16(TamrakStream* stream, int16_t* samples, uint64_t frames,
                               uint64_t* frames_read) TAMRAK_NOEXCEPT;
/** As tamrak_read_s16, as float: the synthesis output divided by 32768,
 * unclamped and unrounded, so that the format's PCM rule (round half away
 * from zero, clamp to -32768..32767) applied to sample x 32768 gives exactly
 * tamrak_read_s16's sample. A not-a-number sample stays one (the rule makes
 * it -32768). Changing between int16 and float reads inside a packet
 * synthesizes that packet again, from its entropy decoding where that was
 * kept; a packet that starts a fresh model and was decoded ahead on a
 * decoding thread has its bits read again (so a read failure of the input
 * met meanwhile stops the read there). */
TAMRAK_API int tamrak_read_f32(TamrakStream* stream, float* samples, uint64_t frames,
                               uint64_t* frames_read) TAMRAK_NOEXCEPT;

/** The position, in frames from the start. */
TAMRAK_API uint64_t tamrak_tell(const TamrakStream* stream) TAMRAK_NOEXCEPT;

/** Moves the position to `frame`, exactly: the frames read from there are
 * those a read from the start gives there. Decodes from the last packet at
 * or before `frame` that starts a fresh entropy model (encoders start one
 * every packet by default, so a seek decodes at most about one packet; a
 * stream whose model never restarts is decoded from its start, and a seek
 * backwards in it costs up to a decode of everything before `frame`).
 * TAMRAK_OK; TAMRAK_END_OF_STREAM when `frame` lies beyond the last frame
 * the stream gives (the position is then its end); or what stopped decoding
 * before `frame` (the position is then where it stopped). Frames are
 * numbered by what the records claim. Only the packets a seek decodes are
 * checked: past a damaged packet that lies before the fresh-model packet a
 * seek starts from, it gives the frames after the damage, which a read from
 * the start never reaches; once the end is known (tamrak_end) a seek beyond
 * it gives the end's result. */
TAMRAK_API int tamrak_seek(TamrakStream* stream, uint64_t frame) TAMRAK_NOEXCEPT;

/** Frames per channel the records claim (into `*frames`), summed over every record whose two
 * headers lie within the input: a walk of the record headers (24 bytes read
 * per record, once per stream), no decoding. What decodes may be fewer (a
 * damaged or cut stream). */
TAMRAK_API int tamrak_frames_claimed(TamrakStream* stream, uint64_t* frames) TAMRAK_NOEXCEPT;

/** Where decoding ends, once it is known: after a read, seek or packet decode
 * reached the end of the stream or the point where it stops. */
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
 * known yet). */
TAMRAK_API int tamrak_end(const TamrakStream* stream, TamrakEnd* end) TAMRAK_NOEXCEPT;

/* ---- Records and packets ---------------------------------------------------------- */

/** The offset of the first record (188). */
TAMRAK_API uint64_t tamrak_first_record(const TamrakStream* stream) TAMRAK_NOEXCEPT;

/** The record whose header starts at `offset`, read without decoding audio
 * and without moving the position: TAMRAK_OK, TAMRAK_END_OF_STREAM when its
 * two headers do not lie wholly within the input, TAMRAK_READ_FAILED. Walk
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
 * the record where it stopped and the decoder's event. Threads decode ahead
 * as for frame reads; the samples are those the `tamrak` converter writes
 * for the record. */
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
 * payload is shorter than its 8-byte packet header. */
TAMRAK_API int tamrak_packet_sample_values(const TamrakPacketContext* context,
                                           const uint8_t* payload, size_t payload_size,
                                           uint64_t* sample_values) TAMRAK_NOEXCEPT;

/** Decodes one packet from `payload` into samples[0, sample values). The
 * packet's bits must lie within `payload`. A packet that starts a fresh
 * model decodes on any context; one that continues the model must follow,
 * on the same context, the packet before it in the stream. Results as
 * tamrak_decode_packet (TAMRAK_BUFFER_TOO_SMALL when `capacity` values are
 * too few), except TAMRAK_END_OF_STREAM; `*event` (may be null) gets the
 * decoder's event. */
TAMRAK_API int tamrak_packet_decode(TamrakPacketContext* context, const uint8_t* payload,
                                    size_t payload_size, int16_t* samples, size_t capacity,
                                    size_t* values_written, int32_t* event) TAMRAK_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
