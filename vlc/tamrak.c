/* The VLC demux module `tamrak`: MIO audio read through VLC's stream into the
 * library's callbacks, sent on as 16-bit PCM blocks with their timestamps.
 * All decoding is the library's, through its public header; this module maps
 * VLC's stream onto the library's input, VLC's time and position controls
 * onto exact frame seeks, and the library's results onto blocks, messages and
 * the end of the stream. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vlc_common.h>
#include <vlc_demux.h>
#include <vlc_plugin.h>

#include "tamrak/tamrak.h"

/* Frames per block: about 46 ms at 44.1 kHz. */
#define BLOCK_FRAMES 2048
/* The information block: its offset and length. */
#define INFORMATION_AT 132
#define INFORMATION_SIZE 40

struct demux_sys_t {
  TamrakStream* stream;
  TamrakInfo info;
  uint64_t claimed;  /* frames the records claim: the length */
  uint64_t position; /* the frame the next block starts at */
  es_out_id_t* es;
  bool ended; /* the stream ended or stopped: nothing more to send */
};

/* ---- VLC's stream as the library's input ------------------------------------ */

static int64_t input_read(void* user, void* buffer, size_t count) {
  stream_t* s = user;
  size_t done = 0;
  while (done < count) {
    const ssize_t got = vlc_stream_Read(s, (uint8_t*)buffer + done, count - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += (size_t)got;
  }
  return (int64_t)done;
}

static int64_t input_size(void* user) {
  uint64_t size;
  if (vlc_stream_GetSize(user, &size) != VLC_SUCCESS || size > INT64_MAX) return -1;
  return (int64_t)size;
}

static int input_seek(void* user, int64_t offset, int whence) {
  stream_t* s = user;
  int64_t base = 0;
  if (whence == TAMRAK_SEEK_CUR) {
    base = (int64_t)vlc_stream_Tell(s);
  } else if (whence == TAMRAK_SEEK_END) {
    base = input_size(user);
    if (base < 0) return -1;
  }
  if (base + offset < 0) return -1;
  return vlc_stream_Seek(s, (uint64_t)(base + offset)) == VLC_SUCCESS ? 0 : -1;
}

static int64_t input_tell(void* user) { return (int64_t)vlc_stream_Tell(user); }

static const TamrakCallbacks input_callbacks = {sizeof(TamrakCallbacks), input_read, input_seek,
                                                input_tell, input_size};

/* ---- Times and frames ----------------------------------------------------------- */

static mtime_t frame_to_time(uint64_t frame, uint32_t rate) {
  return (mtime_t)(frame / rate * CLOCK_FREQ + frame % rate * CLOCK_FREQ / rate);
}

/* The first frame whose time is at or after `time`. */
static uint64_t time_to_frame(mtime_t time, uint32_t rate) {
  if (time <= 0) return 0;
  const uint64_t t = (uint64_t)time;
  return t / CLOCK_FREQ * rate + (t % CLOCK_FREQ * rate + CLOCK_FREQ - 1) / CLOCK_FREQ;
}

/* ---- Messages --------------------------------------------------------------------- */

/* The stream's status in words ("decoding stopped at record 1 (byte 1459)"). */
static int32_t status_text(demux_sys_t* sys, char* text, size_t size) {
  TamrakStatus status;
  memset(&status, 0, sizeof status);
  tamrak_status(sys->stream, &status);
  snprintf(text, size, "%s", status.text);
  return status.status;
}

/* ---- Demuxing ---------------------------------------------------------------------- */

static int Demux(demux_t* demux) {
  demux_sys_t* sys = demux->p_sys;
  if (sys->ended) return VLC_DEMUXER_EOF;
  const uint32_t channels = sys->info.channel_count;
  block_t* block = block_Alloc(BLOCK_FRAMES * channels * sizeof(int16_t));
  if (block == NULL) return VLC_DEMUXER_EGENERIC;
  uint64_t got = 0;
  const int result = tamrak_read_s16(sys->stream, (int16_t*)block->p_buffer, BLOCK_FRAMES, &got);
  if (got > 0) {
    const uint32_t rate = sys->info.sample_rate;
    block->i_buffer = got * channels * sizeof(int16_t);
    block->i_pts = block->i_dts = VLC_TS_0 + frame_to_time(sys->position, rate);
    block->i_length = frame_to_time(sys->position + got, rate) - frame_to_time(sys->position, rate);
    block->i_nb_samples = (unsigned)got;
    sys->position += got;
    es_out_SetPCR(demux->out, block->i_pts);
    es_out_Send(demux->out, sys->es, block);
  } else {
    block_Release(block);
  }
  if (result == TAMRAK_OK) return VLC_DEMUXER_SUCCESS;
  sys->ended = true;
  char text[200];
  const int32_t status = status_text(sys, text, sizeof text);
  if (result == TAMRAK_END_OF_STREAM) {
    if (status == TAMRAK_STATUS_DAMAGED) msg_Warn(demux, "the MIO stream is damaged: %s", text);
    return VLC_DEMUXER_EOF;
  }
  if (result == TAMRAK_PACKET_FAILED || result == TAMRAK_PACKET_TOO_LARGE) {
    /* The sound before the damage has been sent. */
    msg_Warn(demux, "the MIO stream is damaged: %s", text);
    return VLC_DEMUXER_EOF;
  }
  msg_Err(demux, "decoding the MIO stream stopped: %s", text[0] ? text : tamrak_strerror(result));
  return VLC_DEMUXER_EGENERIC;
}

static int Seek(demux_t* demux, uint64_t frame) {
  demux_sys_t* sys = demux->p_sys;
  const int result = tamrak_seek(sys->stream, frame);
  sys->position = tamrak_tell(sys->stream);
  sys->ended = false;
  msg_Dbg(demux, "seek to frame %" PRIu64 ": %s, at %" PRIu64, frame, tamrak_strerror(result),
          sys->position);
  /* A seek past the end leaves the position there (the next read ends the
   * stream); one that met damage, where it stopped (the read reports it). */
  return VLC_SUCCESS;
}

static int Control(demux_t* demux, int query, va_list args) {
  demux_sys_t* sys = demux->p_sys;
  const uint32_t rate = sys->info.sample_rate;
  switch (query) {
    case DEMUX_CAN_SEEK:
    case DEMUX_CAN_PAUSE:
    case DEMUX_CAN_CONTROL_PACE:
      *va_arg(args, bool*) = true;
      return VLC_SUCCESS;
    case DEMUX_SET_PAUSE_STATE:
      return VLC_SUCCESS;
    case DEMUX_GET_PTS_DELAY:
      *va_arg(args, int64_t*) = INT64_C(1000) * var_InheritInteger(demux, "file-caching");
      return VLC_SUCCESS;
    case DEMUX_GET_LENGTH:
      *va_arg(args, int64_t*) = frame_to_time(sys->claimed, rate);
      return VLC_SUCCESS;
    case DEMUX_GET_TIME:
      *va_arg(args, int64_t*) = frame_to_time(sys->position, rate);
      return VLC_SUCCESS;
    case DEMUX_GET_POSITION:
      *va_arg(args, double*) =
          sys->claimed ? (double)sys->position / (double)sys->claimed : 0.0;
      return VLC_SUCCESS;
    case DEMUX_SET_TIME:
      return Seek(demux, time_to_frame(va_arg(args, int64_t), rate));
    case DEMUX_SET_POSITION: {
      const double position = va_arg(args, double);
      const double frame = position * (double)sys->claimed;
      return Seek(demux, frame <= 0.0 ? 0 : (uint64_t)(frame + 0.5));
    }
    default:
      return VLC_EGENERIC;
  }
}

/* ---- Opening -------------------------------------------------------------------------- */

/* An input named .mio (or this module asked for) whose information block is
 * one the library opens: the format has no magic number. */
static bool probe(demux_t* demux) {
  if (!demux_IsPathExtension(demux, ".mio") && !demux_IsForced(demux, "tamrak")) return false;
  const uint8_t* peek;
  const ssize_t got = vlc_stream_Peek(demux->s, &peek, INFORMATION_AT + INFORMATION_SIZE);
  if (got <= INFORMATION_AT) return false;
  TamrakInfo info;
  return tamrak_info_from_bytes(&info, peek + INFORMATION_AT, (size_t)(got - INFORMATION_AT)) ==
             TAMRAK_OK &&
         info.kind != TAMRAK_KIND_NOT_MIO;
}

static void Close(vlc_object_t* object) {
  demux_t* demux = (demux_t*)object;
  demux_sys_t* sys = demux->p_sys;
  tamrak_close(sys->stream);
  free(sys);
}

static int Open(vlc_object_t* object) {
  demux_t* demux = (demux_t*)object;
  if (!probe(demux)) return VLC_EGENERIC;
  demux_sys_t* sys = calloc(1, sizeof *sys);
  if (sys == NULL) return VLC_ENOMEM;
  demux->p_sys = sys;
  int result = tamrak_open_callbacks(&sys->stream, &input_callbacks, demux->s);
  if (result == TAMRAK_OK) result = tamrak_info(sys->stream, &sys->info);
  if (result == TAMRAK_OK) result = tamrak_frames_claimed(sys->stream, &sys->claimed);
  if (result != TAMRAK_OK) {
    msg_Err(demux, "cannot open the MIO stream: %s", tamrak_strerror(result));
    Close(object);
    return VLC_EGENERIC;
  }
  demux->pf_demux = Demux;
  demux->pf_control = Control;
  /* A kind the library refuses is still MIO: it is taken, so that no other
   * module makes noise of it, and ends at once with the reason. */
  if (sys->info.decodable != TAMRAK_OK || sys->info.sample_rate == 0) {
    sys->ended = true;
    msg_Err(demux, "this MIO stream cannot be played: %s",
            sys->info.decodable != TAMRAK_OK ? tamrak_strerror(sys->info.decodable)
                                             : "its sample rate is 0");
    return VLC_SUCCESS;
  }
  es_format_t format;
  es_format_Init(&format, AUDIO_ES, VLC_CODEC_S16N);
  format.audio.i_rate = sys->info.sample_rate;
  format.audio.i_channels = (uint8_t)sys->info.channel_count;
  format.audio.i_physical_channels =
      sys->info.channel_count == 2 ? AOUT_CHANS_STEREO : AOUT_CHAN_CENTER;
  format.audio.i_bitspersample = 16;
  format.audio.i_blockalign = 2 * sys->info.channel_count;
  format.audio.i_bytes_per_frame = format.audio.i_blockalign;
  format.audio.i_frame_length = 1;
  format.i_bitrate = sys->info.sample_rate * sys->info.channel_count * 16;
  sys->es = es_out_Add(demux->out, &format);
  es_format_Clean(&format);
  if (sys->es == NULL) {
    Close(object);
    return VLC_EGENERIC;
  }
  msg_Dbg(demux, "%u channels at %u Hz, %" PRIu64 " frames claimed", sys->info.channel_count,
          sys->info.sample_rate, sys->claimed);
  return VLC_SUCCESS;
}

vlc_module_begin()
  set_shortname("MIO")
  set_description("MIO audio (lapped transform) demuxer and decoder")
  set_category(CAT_INPUT)
  set_subcategory(SUBCAT_INPUT_DEMUX)
  set_capability("demux", 200)
  set_callbacks(Open, Close)
  add_shortcut("tamrak", "mio")
vlc_module_end()
