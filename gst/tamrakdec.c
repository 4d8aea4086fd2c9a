/* tamrakdec: reads MIO audio from upstream in pull mode (the library moves
 * about the input freely, so it needs random access) and pushes raw PCM,
 * interleaved, 16-bit integer or 32-bit float in the host's byte order. All
 * decoding is the library's, through its public header: this element maps
 * upstream onto the library's read callbacks, GStreamer's seeks onto exact
 * frame seeks, and the library's results onto caps, buffers, messages and
 * EOS. */
#include "gst/tamrakdec.h"

#include <gst/audio/audio.h>

#include "tamrak/tamrak.h"

/* Activating the sink pad in pull mode starts a task that runs loop, which opens the stream, adds
   the source pad, settles the caps and then pushes at most one buffer per pass until an end, an
   error or the stop frame pauses it. do_seek interrupts that task, moves the library's stream and
   the segment together under the sink pad's stream lock, and starts the task again. Queries come
   from other threads and answer from fields copied under the object lock, so they need not wait
   for a decode. close_stream puts the per-stream state back to its starting values around each
   run. */
GST_DEBUG_CATEGORY_STATIC(tamrak_dec_debug);
#define GST_CAT_DEFAULT tamrak_dec_debug

/* Frames per output buffer: about 90 ms at 44.1 kHz. */
#define CHUNK_FRAMES 4096
#define DEFAULT_THREADS 1 /* the library's default: decode on the streaming thread */
#define MAX_THREADS 256

/* GObject property ids start at 1, so PROP_0 only holds the place of the invalid id 0. */
enum { PROP_0, PROP_THREADS };

struct _TamrakDec {
  GstElement parent;
  GstPad* sinkpad;
  GstPad* srcpad; /* added once the stream is open, with its caps set */
  guint threads; /* the `threads` property, given to each stream opened */

  /* Upstream as the library's input (streaming thread, or a decoding thread
   * of the library's while the streaming thread waits in a read). */
  guint64 offset;          /* the byte position of the library's reads */
  /* The library reports a failed read without GStreamer's reason, so the reason is kept here. It
     lets the callers tell a flush (a shutdown, not an error) from a real failure. It is reset to
     OK before each open and each decode. */
  GstFlowReturn pull_flow; /* what the last failed pull gave */

  /* The stream, opened by the first loop or seek; used with the sink pad's
   * stream lock held. */
  TamrakStream* stream;
  /* While this is set, ensure_open refuses without trying again, so the error is posted once;
     close_stream clears it. */
  gboolean failed; /* opening failed and was reported */
  gboolean use_float;
  /* The size of one sample for each channel together, set by negotiate: a stereo frame takes 4
     bytes as 16-bit integers and 8 as floats. */
  guint frame_bytes;
  gboolean need_start; /* stream-start, caps and tags still to push */

  /* What queries read from other threads, under the object lock. */
  TamrakInfo info;
  guint64 claimed;  /* frames the records claim */
  guint64 position; /* the frame the next buffer starts at */
  GstSegment segment; /* TIME */
  guint64 stop_frame; /* the frame output stops before (G_MAXUINT64: the end) */

  /* A segment event is due before the next buffer. Resets, pad activation and successful seeks set
     it, and loop clears it once the event is pushed. */
  gboolean send_segment;
  gboolean discont;
  /* Put on segment, EOS and segment-done events so that an application can match them with the
     seek that caused them; a reset takes a fresh number. */
  guint32 seqnum;
  gboolean push_mode_reported;
};

/* This also defines tamrak_dec_parent_class, through which change_state and finalize call the base
   class. */
G_DEFINE_TYPE(TamrakDec, tamrak_dec, GST_TYPE_ELEMENT)

#define SRC_CAPS                                                              \
  "audio/x-raw, format = (string) { " GST_AUDIO_NE(S16) ", " GST_AUDIO_NE(F32) " }, " \
  "layout = (string) interleaved, rate = (int) [ 1, MAX ], channels = (int) [ 1, 2 ]"

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(TAMRAK_MIO_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS(SRC_CAPS));

/* ---- Times and frames ------------------------------------------------------ */

static guint64 frame_to_time(guint64 frame, guint rate) {
  /* Rounds down: at 44100 Hz frame 1 lies at 22675.7 ns and gives 22675. The scaling helper works
     with a wider intermediate product, so multiplying by 10^9 does not overflow on long streams. */
  return gst_util_uint64_scale_int(frame, GST_SECOND, (gint)rate);
}

/* The first frame whose time is at or after `time`: frame_to_time of it
 * gives it back, so a seek to a buffer's timestamp lands on its first frame. */
static guint64 time_to_frame(guint64 time, guint rate) {
  /* Rounding up undoes the rounding down in frame_to_time: 22675 ns at 44100 Hz is 0.99997 of a
     frame and gives frame 1 again, where rounding down would give frame 0. */
  return gst_util_uint64_scale_int_ceil(time, (gint)rate, GST_SECOND);
}

/* ---- Upstream as the library's input ---------------------------------------- */

static int64_t input_read(void* user, void* buffer, size_t count) {
  /* One pull may bring fewer bytes than asked for, so pulls are repeated until the count is met. A
     result below count therefore means the input ended, and -1 means a pull failed. */
  TamrakDec* self = user;
  size_t done = 0;
  while (done < count) {
    GstBuffer* got = NULL;
    /* A pull takes its length as a guint, while count is a size_t that may be wider; larger reads
       are split over several pulls. */
    const guint ask = (guint)MIN(count - done, (size_t)G_MAXUINT);
    const GstFlowReturn flow = gst_pad_pull_range(self->sinkpad, self->offset, ask, &got);
    if (flow == GST_FLOW_EOS) break;
    if (flow != GST_FLOW_OK) {
      self->pull_flow = flow;
      GST_DEBUG_OBJECT(self, "pull at %" G_GUINT64_FORMAT " failed: %s", self->offset,
                       gst_flow_get_name(flow));
      return -1;
    }
    /* Extraction is limited to the bytes asked for, so a larger buffer from upstream cannot run
       past the library's memory. An empty buffer ends the read below, because repeating the pull
       at an unchanged offset might go on forever. */
    const gsize size = gst_buffer_extract(got, 0, (guint8*)buffer + done, ask);
    gst_buffer_unref(got);
    if (size == 0) break;
    done += size;
    self->offset += size;
  }
  return (int64_t)done;
}

static int64_t input_size(void* user) {
  TamrakDec* self = user;
  gint64 size = -1;
  if (!gst_pad_peer_query_duration(self->sinkpad, GST_FORMAT_BYTES, &size)) return -1;
  return size;
}

/* Only the remembered offset moves; upstream sees the new position at the next pull. The offset is
   not checked against the input's size, and a whence other than current or end counts from the
   start. */
static int input_seek(void* user, int64_t offset, int whence) {
  TamrakDec* self = user;
  int64_t base = 0;
  if (whence == TAMRAK_SEEK_CUR) {
    base = (int64_t)self->offset;
  } else if (whence == TAMRAK_SEEK_END) {
    /* Offsets from the end need a known size: with 1000 bytes, an offset of -128 leads to byte
       872. When upstream cannot tell the size, the seek fails and the offset stays. */
    base = input_size(user);
    if (base < 0) return -1;
  }
  if (base + offset < 0) return -1;
  self->offset = (guint64)(base + offset);
  return 0;
}

static int64_t input_tell(void* user) {
  TamrakDec* self = user;
  return (int64_t)self->offset;
}

/* The initialisers are positional, so the functions must stay in the order of the structure's
   fields: read, seek, tell, size. */
static const TamrakCallbacks input_callbacks = {sizeof(TamrakCallbacks), input_read, input_seek,
                                                input_tell, input_size};

/* ---- Opening ------------------------------------------------------------------ */

static void close_stream(TamrakDec* self) {
  /* tamrak_dec_init calls this too, when stream is still NULL from the zeroed instance memory. */
  tamrak_close(self->stream);
  self->stream = NULL;
  self->failed = FALSE;
  self->offset = 0;
  self->pull_flow = GST_FLOW_OK;
  self->need_start = TRUE;
  self->send_segment = TRUE;
  self->discont = TRUE;
  self->push_mode_reported = FALSE;
  self->seqnum = gst_util_seqnum_next();
  GST_OBJECT_LOCK(self);
  /* A sample rate of zero is how src_query sees that no stream is open. */
  memset(&self->info, 0, sizeof self->info);
  self->claimed = 0;
  self->position = 0;
  self->stop_frame = G_MAXUINT64;
  gst_segment_init(&self->segment, GST_FORMAT_TIME);
  GST_OBJECT_UNLOCK(self);
}

/* Opens the stream from upstream (sink pad stream lock held); false, with an
 * element error posted once, when it cannot be played. */
static gboolean ensure_open(TamrakDec* self) {
  /* Both loop and do_seek come through here, since a seek may arrive before the first pass of the
     task. An open stream is kept, which makes repeated calls cheap. */
  if (self->stream != NULL) return TRUE;
  if (self->failed) return FALSE;
  /* An attempt cut off by a flush leaves the offset wherever its reads had got to, so each attempt
     starts from byte 0 again. */
  self->offset = 0;
  self->pull_flow = GST_FLOW_OK;
  TamrakStream* stream = NULL;
  int result = tamrak_open_callbacks(&stream, &input_callbacks, self);
  if (result != TAMRAK_OK) {
    /* A flush is not recorded in failed, so a later call may try again, and no error is posted for
       what is only a shutdown. */
    if (self->pull_flow == GST_FLOW_FLUSHING) return FALSE; /* shutting down */
    self->failed = TRUE;
    GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Could not open the MIO stream: %s.",
                                             tamrak_strerror(result)), (NULL));
    return FALSE;
  }
  TamrakInfo info;
  tamrak_info(stream, &info);
  /* Opening can succeed on a stream that cannot be decoded; the reason is then in this field. A
     stream of another kind is reported as a wrong type, anything else as a decoding error. */
  if (info.decodable != TAMRAK_OK) {
    self->failed = TRUE;
    if (info.decodable == TAMRAK_NOT_LAPPED_STREAM) {
      GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("Not MIO audio this decoder plays: %s.",
                                                   tamrak_strerror(info.decodable)), (NULL));
    } else {
      GST_ELEMENT_ERROR(self, STREAM, DECODE, ("This MIO stream cannot be played: %s.",
                                               tamrak_strerror(info.decodable)), (NULL));
    }
    tamrak_close(stream);
    return FALSE;
  }
  /* The rate divides in time_to_frame's counterpart and marks an open stream for the queries, so
     it must not be zero. Above G_MAXINT it would turn negative in the casts to gint. */
  if (info.sample_rate == 0 || info.sample_rate > G_MAXINT) {
    self->failed = TRUE;
    GST_ELEMENT_ERROR(self, STREAM, DECODE,
                      ("This MIO stream cannot be played: its sample rate is %u.",
                       info.sample_rate), (NULL));
    tamrak_close(stream);
    return FALSE;
  }
  uint64_t claimed = 0;
  result = tamrak_frames_claimed(stream, &claimed);
  if (result == TAMRAK_OK) {
    /* set_property may change the thread count from another thread, hence the object lock. A
       change made after this point takes effect with the next stream opened. */
    GST_OBJECT_LOCK(self);
    result = tamrak_set_threads(stream, self->threads);
    GST_OBJECT_UNLOCK(self);
  }
  if (result != TAMRAK_OK) {
    self->failed = self->pull_flow != GST_FLOW_FLUSHING;
    if (self->failed) {
      GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Could not open the MIO stream: %s.",
                                               tamrak_strerror(result)), (NULL));
    }
    tamrak_close(stream);
    return FALSE;
  }
  GST_INFO_OBJECT(self, "%u channels at %u Hz, %" G_GUINT64_FORMAT " frames claimed",
                  info.channel_count, info.sample_rate, (guint64)claimed);
  /* The stream is stored only after every check has passed. Until then it is a local that each
     failure path closes, so self->stream is either NULL or playable. */
  self->stream = stream;
  GST_OBJECT_LOCK(self);
  self->info = info;
  self->claimed = claimed;
  self->position = 0;
  /* Seeks given relative to the end are worked out from this duration: 441000 claimed frames at
     44100 Hz make 10 seconds. */
  self->segment.duration = frame_to_time(claimed, info.sample_rate);
  GST_OBJECT_UNLOCK(self);
  return TRUE;
}

/* ---- Caps ---------------------------------------------------------------------- */

/* The stream's two output formats, 16-bit integer first (the format's own). */
static GstCaps* stream_caps(const TamrakInfo* info) {
  GstCaps* caps = gst_caps_new_empty();
  const GstAudioFormat formats[2] = {GST_AUDIO_FORMAT_S16, GST_AUDIO_FORMAT_F32};
  for (int i = 0; i < 2; ++i) {
    GstAudioInfo audio;
    gst_audio_info_init(&audio);
    /* With no channel positions given, mono and stereo get GStreamer's default layouts. */
    gst_audio_info_set_format(&audio, formats[i], (gint)info->sample_rate,
                              (gint)info->channel_count, NULL);
    gst_caps_append(caps, gst_audio_info_to_caps(&audio));
  }
  return caps;
}

static gboolean negotiate(TamrakDec* self) {
  /* Runs up to twice when the source pad is first added, and again whenever downstream asks for a
     reconfiguration. It settles the sample format that loop decodes to and the frame size that
     loop allocates by. */
  GstCaps* ours = stream_caps(&self->info);
  /* This is NULL while the pad has no peer. The stream's own caps are then used whole, and
     fixating them picks 16-bit integers, the first entry. */
  GstCaps* allowed = gst_pad_get_allowed_caps(self->srcpad);
  GstCaps* caps = ours;
  if (allowed != NULL) {
    /* Intersecting in the order of the first argument keeps the stream's preference: downstream
       that takes both formats gets 16-bit integers, and floats are chosen only when integers are
       refused. */
    caps = gst_caps_intersect_full(ours, allowed, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(allowed);
    gst_caps_unref(ours);
  }
  if (gst_caps_is_empty(caps)) {
    gst_caps_unref(caps);
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL),
                      ("downstream takes neither 16-bit integer nor 32-bit float samples"));
    return FALSE;
  }
  caps = gst_caps_fixate(caps);
  GstAudioInfo audio;
  if (!gst_audio_info_from_caps(&audio, caps)) {
    gst_caps_unref(caps);
    return FALSE;
  }
  self->use_float = GST_AUDIO_INFO_FORMAT(&audio) == GST_AUDIO_FORMAT_F32;
  self->frame_bytes = (guint)GST_AUDIO_INFO_BPF(&audio);
  GST_DEBUG_OBJECT(self, "output caps %" GST_PTR_FORMAT, (gpointer)caps);
  /* Caps are a sticky event: the pad keeps them and hands them to a peer that is linked later. */
  const gboolean done = gst_pad_push_event(self->srcpad, gst_event_new_caps(caps));
  gst_caps_unref(caps);
  return done;
}

/* ---- Streaming ------------------------------------------------------------------- */

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event);
static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query);

static void push_start(TamrakDec* self) {
  /* Stream-start has to come before any other event on the pad. The id is derived from upstream's,
     and needs no suffix because the element has a single output stream. */
  gchar* id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT_CAST(self), NULL);
  GstEvent* start = gst_event_new_stream_start(id);
  g_free(id);
  gst_event_set_group_id(start, gst_util_group_id_next());
  gst_pad_push_event(self->srcpad, start);
}

static void push_tags(TamrakDec* self) {
  GstTagList* tags = gst_tag_list_new(GST_TAG_AUDIO_CODEC, "MIO (lapped transform)", NULL);
  gst_tag_list_set_scope(tags, GST_TAG_SCOPE_STREAM);
  gst_pad_push_event(self->srcpad, gst_event_new_tag(tags));
}

/* The end of the segment: EOS, or segment-done after a segment seek. */
static void push_end(TamrakDec* self) {
  GST_OBJECT_LOCK(self);
  const gboolean segment_seek = (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0;
  /* Without a stop time in the segment, the end is the time of the frame reached, which may differ
     from the claimed duration when the stream ends early. */
  const gint64 stop = self->segment.stop != GST_CLOCK_TIME_NONE
                          ? (gint64)self->segment.stop
                          : (gint64)frame_to_time(self->position, self->info.sample_rate);
  GST_OBJECT_UNLOCK(self);
  if (segment_seek) {
    /* The message tells the application, and the event tells downstream. No EOS follows, so the
       application can seek again and carry on without a break. */
    GstMessage* done = gst_message_new_segment_done(GST_OBJECT_CAST(self), GST_FORMAT_TIME, stop);
    gst_message_set_seqnum(done, self->seqnum);
    gst_element_post_message(GST_ELEMENT_CAST(self), done);
    GstEvent* event = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
    gst_event_set_seqnum(event, self->seqnum);
    gst_pad_push_event(self->srcpad, event);
  } else {
    GstEvent* eos = gst_event_new_eos();
    gst_event_set_seqnum(eos, self->seqnum);
    gst_pad_push_event(self->srcpad, eos);
  }
}

/* The stream's status in words, for a message. */
static void status_text(TamrakDec* self, char* text, gsize size, gint32* status) {
  /* Zeroed first, so the text is an empty string unless the library fills it in; report_stop then
     falls back on the words for the result code. */
  TamrakStatus seen;
  memset(&seen, 0, sizeof seen);
  tamrak_status(self->stream, &seen);
  g_strlcpy(text, seen.text, size);
  *status = seen.status;
}

/* Decoding stopped before the end, with `result`: damage is a warning (the
 * sound before it has been played); anything else an error. */
static void report_stop(TamrakDec* self, int result) {
  char text[200];
  gint32 status;
  status_text(self, text, sizeof text, &status);
  if (result == TAMRAK_PACKET_FAILED || result == TAMRAK_PACKET_TOO_LARGE) {
    GST_ELEMENT_WARNING(self, STREAM, DECODE, ("The MIO stream is damaged: %s.", text),
                        ("%s", tamrak_strerror(result)));
  } else if (result == TAMRAK_READ_FAILED) {
    GST_ELEMENT_ERROR(self, RESOURCE, READ, ("Reading the MIO stream failed."),
                      ("upstream gave %s at byte %" G_GUINT64_FORMAT,
                       gst_flow_get_name(self->pull_flow), self->offset));
  } else {
    GST_ELEMENT_ERROR(self, STREAM, DECODE, ("Decoding the MIO stream stopped: %s.",
                                             text[0] ? text : tamrak_strerror(result)),
                      ("%s", tamrak_strerror(result)));
  }
}

/* The stream decoded to its end, which may still be damaged (its last record
 * cut short, say): a warning then. */
static void report_end(TamrakDec* self) {
  char text[200];
  gint32 status;
  status_text(self, text, sizeof text, &status);
  if (status == TAMRAK_STATUS_DAMAGED) {
    GST_ELEMENT_WARNING(self, STREAM, DECODE, ("The MIO stream is damaged: %s.", text), (NULL));
  }
}

static void pause_task(TamrakDec* self, GstFlowReturn flow) {
  GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(flow));
  gst_pad_pause_task(self->sinkpad);
  /* GStreamer numbers not-linked -1, flushing -2 and EOS -3, with errors such as not-negotiated
     (-4) below them. So flushing and EOS only pause the task, while not-linked and the errors also
     post a message and end downstream with EOS. */
  if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
    GST_ELEMENT_FLOW_ERROR(self, flow);
    GstEvent* eos = gst_event_new_eos();
    gst_event_set_seqnum(eos, self->seqnum);
    gst_pad_push_event(self->srcpad, eos);
  }
}

/* The source pad, added as a demuxer adds its pads: with its stream-start and
 * caps already set, so that whatever links it in its pad-added handler (a
 * decodebin, a launch line's delayed link) does so before the first buffer.
 * Once linked, the caps are negotiated again with what is downstream (which
 * may want floats). */
static gboolean add_src_pad(TamrakDec* self) {
  if (self->srcpad == NULL) {
    GstPad* pad = gst_pad_new_from_static_template(&src_template, "src");
    gst_pad_set_event_function(pad, src_event);
    gst_pad_set_query_function(pad, src_query);
    /* An inactive pad refuses events, so it is activated before stream-start and caps are pushed
       on it, ahead of being added to the element. */
    gst_pad_set_active(pad, TRUE);
    /* do_seek takes this pointer from application threads, so it is changed under the object lock.
       The lock is released before events are pushed or the pad is added, because those steps take
       locks of their own. */
    GST_OBJECT_LOCK(self);
    self->srcpad = pad;
    GST_OBJECT_UNLOCK(self);
    push_start(self);
    if (!negotiate(self)) return FALSE;
    gst_element_add_pad(GST_ELEMENT_CAST(self), pad);
    gst_element_no_more_pads(GST_ELEMENT_CAST(self));
  } else {
    /* An earlier pass may have made the pad and then failed to negotiate, which leaves need_start
       set. The pad is then reused, not made a second time. */
    push_start(self);
  }
  return negotiate(self);
}

static void loop(gpointer user_data) {
  /* The pad's task calls this again and again with the sink pad's stream lock held. Events go out
     in the order stream-start, caps, tags, segment, and only then buffers. Returning without
     pausing the task asks for another pass. */
  TamrakDec* self = user_data;
  if (!ensure_open(self)) {
    gst_pad_pause_task(self->sinkpad);
    if (self->failed && self->need_start && self->srcpad != NULL) {
      /* After the error, downstream ends as a demuxer's does on one. */
      push_start(self);
      /* Cleared so that a later pass on the same failed stream does not send stream-start and EOS
         again. */
      self->need_start = FALSE;
      GstEvent* eos = gst_event_new_eos();
      gst_event_set_seqnum(eos, self->seqnum);
      gst_pad_push_event(self->srcpad, eos);
    }
    return;
  }
  if (self->need_start) {
    if (!add_src_pad(self)) {
      pause_task(self, GST_FLOW_NOT_NEGOTIATED);
      return;
    }
    push_tags(self);
    /* Cleared only after success, so a restarted task goes through the opening steps again if they
       failed. */
    self->need_start = FALSE;
  } else if (gst_pad_check_reconfigure(self->srcpad) && !negotiate(self)) {
    /* The check above cleared the pad's flag, so it is set again for the next pass to retry. A
       refusal during a flush comes from a seek or a shutdown, not from incompatible formats, and
       only pauses the task. */
    gst_pad_mark_reconfigure(self->srcpad);
    if (GST_PAD_IS_FLUSHING(self->srcpad)) {
      gst_pad_pause_task(self->sinkpad);
    } else {
      pause_task(self, GST_FLOW_NOT_NEGOTIATED);
    }
    return;
  }
  if (self->send_segment) {
    GST_OBJECT_LOCK(self);
    GstEvent* segment = gst_event_new_segment(&self->segment);
    GST_OBJECT_UNLOCK(self);
    gst_event_set_seqnum(segment, self->seqnum);
    gst_pad_push_event(self->srcpad, segment);
    self->send_segment = FALSE;
  }

  GST_OBJECT_LOCK(self);
  const guint64 position = self->position;
  const guint64 stop = self->stop_frame;
  const guint rate = self->info.sample_rate;
  GST_OBJECT_UNLOCK(self);
  /* The stop frame is exclusive, so reaching it ends the segment without decoding anything more. */
  if (position >= stop) {
    push_end(self);
    gst_pad_pause_task(self->sinkpad);
    return;
  }
  /* The last chunk is cut to the stop: from frame 8192 with a stop at 10000, only 1808 frames are
     asked for, and the next pass finds the position at the stop. */
  const guint64 want = MIN((guint64)CHUNK_FRAMES, stop - position);
  GstBuffer* buffer = gst_buffer_new_allocate(NULL, want * self->frame_bytes, NULL);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  uint64_t got = 0;
  self->pull_flow = GST_FLOW_OK;
  /* A call can give both frames and a result other than OK. The frames are pushed first and the
     result is looked at afterwards, so sound decoded before an end or damage is still heard. */
  const int result = self->use_float
                         ? tamrak_read_f32_clamped(self->stream, (float*)map.data, want, &got)
                         : tamrak_read_s16(self->stream, (int16_t*)map.data, want, &got);
  gst_buffer_unmap(buffer, &map);

  GstFlowReturn flow = GST_FLOW_OK;
  if (got > 0) {
    /* The buffer was allocated for a full chunk; it is cut to the frames really decoded. */
    gst_buffer_set_size(buffer, (gssize)(got * self->frame_bytes));
    GST_BUFFER_PTS(buffer) = frame_to_time(position, rate);
    GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
    /* Taking the difference of two converted times, not converting the length, makes buffers meet
       exactly. At 44100 Hz the first 4096 frames last 92879818 ns and the next 92879819 ns, so
       rounding does not add up. */
    GST_BUFFER_DURATION(buffer) = frame_to_time(position + got, rate) - GST_BUFFER_PTS(buffer);
    GST_BUFFER_OFFSET(buffer) = position;
    GST_BUFFER_OFFSET_END(buffer) = position + got;
    if (self->discont) {
      GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
      self->discont = FALSE;
    }
    /* The position moves on before the push, which may block for long, so queries answered
       meanwhile already see the frame after this buffer. */
    GST_OBJECT_LOCK(self);
    self->position = position + got;
    self->segment.position = frame_to_time(position + got, rate);
    GST_OBJECT_UNLOCK(self);
    flow = gst_pad_push(self->srcpad, buffer);
  } else {
    gst_buffer_unref(buffer);
  }

  if (result == TAMRAK_READ_FAILED && self->pull_flow == GST_FLOW_FLUSHING) {
    /* The element is being shut down under the library's read. */
    gst_pad_pause_task(self->sinkpad);
    return;
  }
  /* A refusal downstream is dealt with before the decoder's result. Pushing consumed the buffer
     whatever it returned, so there is nothing to free here. */
  if (flow != GST_FLOW_OK) {
    pause_task(self, flow);
    return;
  }
  if (result == TAMRAK_OK) return;
  if (result == TAMRAK_END_OF_STREAM) {
    report_end(self);
  } else {
    report_stop(self, result);
  }
  /* Damage closes the segment as a normal end does: its message is only a warning, and without an
     end downstream would go on waiting for data. */
  if (result == TAMRAK_END_OF_STREAM || result == TAMRAK_PACKET_FAILED ||
      result == TAMRAK_PACKET_TOO_LARGE) {
    push_end(self);
  }
  gst_pad_pause_task(self->sinkpad);
}

/* ---- Seeking ------------------------------------------------------------------------ */

/* A frame count of a DEFAULT seek as a time; -1 (none) stays. */
static gint64 frames_as_time(gint64 value, guint rate) {
  if (value == -1) return -1;
  /* Offsets from the end are negative but the scaling is unsigned, so the sign is taken off and
     put back: -44100 frames at 44100 Hz become minus one second. */
  const guint64 magnitude = frame_to_time((guint64)(value < 0 ? -value : value), rate);
  return value < 0 ? -(gint64)magnitude : (gint64)magnitude;
}

static gboolean do_seek(TamrakDec* self, GstEvent* event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) {
    GST_DEBUG_OBJECT(self, "cannot seek in %s", gst_format_get_name(format));
    return FALSE;
  }
  if (rate <= 0.0) {
    GST_DEBUG_OBJECT(self, "cannot play backwards");
    return FALSE;
  }
  const guint32 seqnum = gst_event_get_seqnum(event);
  const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  GST_OBJECT_LOCK(self);
  /* The reference keeps the pad alive if a state change removes it from the element during the
     seek. */
  GstPad* srcpad = self->srcpad != NULL ? gst_object_ref(self->srcpad) : NULL;
  GST_OBJECT_UNLOCK(self);
  /* Flush-start must go out before the stream lock is taken: it makes a push blocked downstream
     return, so loop can give the lock up. Without a flush the task is only paused, and the lock is
     obtained once the running pass has finished. */
  if (flush && srcpad != NULL) {
    GstEvent* flush_start = gst_event_new_flush_start();
    gst_event_set_seqnum(flush_start, seqnum);
    gst_pad_push_event(srcpad, flush_start);
  } else {
    gst_pad_pause_task(self->sinkpad);
  }
  GST_PAD_STREAM_LOCK(self->sinkpad);
  const gboolean opened = ensure_open(self);
  gboolean done = FALSE;
  if (opened) {
    const guint sample_rate = self->info.sample_rate;
    if (format == GST_FORMAT_DEFAULT) {
      start = frames_as_time(start, sample_rate);
      stop = frames_as_time(stop, sample_rate);
    }
    GST_OBJECT_LOCK(self);
    /* The seek is worked out on a copy, so one that the segment refuses leaves the element's own
       segment untouched. */
    GstSegment segment = self->segment;
    GST_OBJECT_UNLOCK(self);
    done = gst_segment_do_seek(&segment, rate, GST_FORMAT_TIME, flags, start_type, (guint64)start,
                               stop_type, (guint64)stop, NULL);
    if (done) {
      /* A time between two frames goes to the later one: 1 ms at 44100 Hz is 44.1 frames, so the
         seek goes to frame 45, at 1020408 ns. */
      const guint64 frame = time_to_frame(segment.position, sample_rate);
      const int result = tamrak_seek(self->stream, frame);
      /* The position is taken from where the stream really stands after the seek, so the next
         buffer's timestamp matches its sound. */
      const guint64 landed = tamrak_tell(self->stream);
      GST_DEBUG_OBJECT(self, "seek to frame %" G_GUINT64_FORMAT ": %s, at %" G_GUINT64_FORMAT,
                       frame, tamrak_strerror(result), landed);
      GST_OBJECT_LOCK(self);
      /* The segment starts at the frame landed on, which is where the
       * position is. */
      if (start_type != GST_SEEK_TYPE_NONE) {
        segment.start = segment.time = frame_to_time(frame, sample_rate);
      }
      self->segment = segment;
      self->position = landed;
      self->segment.position = frame_to_time(landed, sample_rate);
      /* The largest value stands for no stop, so the comparison in loop does not end the segment
         before the stream ends. */
      self->stop_frame = segment.stop == GST_CLOCK_TIME_NONE
                             ? G_MAXUINT64
                             : time_to_frame(segment.stop, sample_rate);
      GST_OBJECT_UNLOCK(self);
      self->seqnum = seqnum;
      self->send_segment = TRUE;
      self->discont = TRUE;
      if (segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
        GstMessage* message = gst_message_new_segment_start(
            GST_OBJECT_CAST(self), GST_FORMAT_TIME, (gint64)segment.position);
        gst_message_set_seqnum(message, seqnum);
        gst_element_post_message(GST_ELEMENT_CAST(self), message);
      }
    }
  }
  /* Sent even when the seek failed, because downstream would otherwise stay in the flushing state
     and refuse the buffers that follow. It goes out before the task restarts. */
  if (flush && srcpad != NULL) {
    GstEvent* flush_stop = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(flush_stop, seqnum);
    gst_pad_push_event(srcpad, flush_stop);
  }
  if (srcpad != NULL) gst_object_unref(srcpad);
  /* Restarted after a refused seek as well, since the task was interrupted in either case;
     playback then goes on from the old position. The new pass waits until the stream lock is
     released below. */
  if (opened) gst_pad_start_task(self->sinkpad, loop, self, NULL);
  GST_PAD_STREAM_UNLOCK(self->sinkpad);
  return done;
}

/* ---- Pads ---------------------------------------------------------------------------- */

static gboolean src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  TamrakDec* self = TAMRAK_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    /* Seeks end here and are not passed upstream, because the byte position is the library's
       affair. Other events take the default path. */
    const gboolean done = do_seek(self, event);
    gst_event_unref(event);
    return done;
  }
  return gst_pad_event_default(pad, parent, event);
}

static gboolean convert(guint rate, GstFormat from, gint64 value, GstFormat to, gint64* result) {
  /* In GStreamer -1 stands for an unknown value, so it passes through unchanged in whatever format
     is asked for. */
  if (from == to || value == -1) {
    *result = value;
    return TRUE;
  }
  if (rate == 0 || value < 0) return FALSE;
  if (from == GST_FORMAT_DEFAULT && to == GST_FORMAT_TIME) {
    *result = (gint64)frame_to_time((guint64)value, rate);
    return TRUE;
  }
  if (from == GST_FORMAT_TIME && to == GST_FORMAT_DEFAULT) {
    *result = (gint64)time_to_frame((guint64)value, rate);
    return TRUE;
  }
  return FALSE;
}

static gboolean src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
  TamrakDec* self = TAMRAK_DEC(parent);
  /* One copy under the lock gives the query a consistent view, and the lock is not held while caps
     are built or the default handler runs. */
  GST_OBJECT_LOCK(self);
  const gboolean opened = self->info.sample_rate != 0;
  const TamrakInfo info = self->info;
  const guint64 claimed = self->claimed;
  const guint64 position = self->position;
  const GstSegment segment = self->segment;
  GST_OBJECT_UNLOCK(self);
  const guint rate = info.sample_rate;
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION: {
      GstFormat format;
      gst_query_parse_duration(query, &format, NULL);
      gint64 value;
      /* With no stream open, or for a format such as bytes, the query goes to the default handler
         after the switch. */
      if (!opened || !convert(rate, GST_FORMAT_DEFAULT, (gint64)claimed, format, &value)) break;
      gst_query_set_duration(query, format, value);
      return TRUE;
    }
    case GST_QUERY_POSITION: {
      GstFormat format;
      gst_query_parse_position(query, &format, NULL);
      gint64 value;
      if (!opened || !convert(rate, GST_FORMAT_DEFAULT, (gint64)position, format, &value)) break;
      gst_query_set_position(query, format, value);
      return TRUE;
    }
    case GST_QUERY_SEEKING: {
      GstFormat format;
      gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
      if (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT) {
        gst_query_set_seeking(query, format, FALSE, -1, -1);
        return TRUE;
      }
      gint64 end = -1;
      if (opened) convert(rate, GST_FORMAT_DEFAULT, (gint64)claimed, format, &end);
      /* Seeking is offered even before the stream is open, with the end left at -1, because
         do_seek opens the stream itself. */
      gst_query_set_seeking(query, format, TRUE, 0, end);
      return TRUE;
    }
    case GST_QUERY_CONVERT: {
      GstFormat from, to;
      gint64 value, result;
      gst_query_parse_convert(query, &from, &value, &to, NULL);
      if (!opened || !convert(rate, from, value, to, &result)) return FALSE;
      gst_query_set_convert(query, from, value, to, result);
      return TRUE;
    }
    case GST_QUERY_SEGMENT: {
      const gint64 start = gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, segment.start);
      const gint64 stop = segment.stop == GST_CLOCK_TIME_NONE
                              ? (gint64)segment.duration
                              : (gint64)gst_segment_to_stream_time(&segment, GST_FORMAT_TIME,
                                                                  segment.stop);
      gst_query_set_segment(query, segment.rate, GST_FORMAT_TIME, start, stop);
      return TRUE;
    }
    case GST_QUERY_CAPS: {
      GstCaps* filter;
      gst_query_parse_caps(query, &filter);
      /* Once the stream is open its real rate and channel count are given; before that only the
         template's ranges are known. */
      GstCaps* caps = opened ? stream_caps(&info) : gst_pad_get_pad_template_caps(pad);
      if (filter != NULL) {
        GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
      }
      gst_query_set_caps_result(query, caps);
      gst_caps_unref(caps);
      return TRUE;
    }
    default:
      break;
  }
  return gst_pad_query_default(pad, parent, query);
}

/* In push mode nothing can be played: the first buffer or the end gets an
 * error saying why. */
static void report_push_mode(TamrakDec* self) {
  if (self->push_mode_reported) return;
  self->push_mode_reported = TRUE;
  GST_ELEMENT_ERROR(self, STREAM, FAILED,
                    ("MIO audio needs an input that can be read at any position; this one can "
                     "only be read straight through (a pipe, or a network source without "
                     "range requests)."),
                    ("upstream does not work in pull mode"));
}

static GstFlowReturn sink_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
  (void)pad;
  /* A chain function owns the buffer it is given, so it is released here although nothing is
     played. The error returned tells upstream to stop sending. */
  gst_buffer_unref(buffer);
  report_push_mode(TAMRAK_DEC(parent));
  return GST_FLOW_ERROR;
}

static gboolean sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
  (void)pad;
  /* An EOS may arrive without any buffer before it, and would otherwise pass without an
     explanation. Events are dropped here, as push mode has no source pad to send them on to. */
  if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) report_push_mode(TAMRAK_DEC(parent));
  gst_event_unref(event);
  return TRUE;
}

static gboolean sink_activate(GstPad* pad, GstObject* parent) {
  GstQuery* query = gst_query_new_scheduling();
  /* Pull mode alone is not enough: upstream must also offer it as seekable, since the library
     moves back and forth. Otherwise the pad is activated in push mode, which exists only to report
     why nothing plays. */
  gboolean pull = gst_pad_peer_query(pad, query) &&
                  gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                           GST_SCHEDULING_FLAG_SEEKABLE);
  gst_query_unref(query);
  GST_DEBUG_OBJECT(parent, "activating in %s mode", pull ? "pull" : "push");
  return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

static gboolean sink_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode,
                                   gboolean active) {
  TamrakDec* self = TAMRAK_DEC(parent);
  if (mode == GST_PAD_MODE_PUSH) return TRUE;
  if (mode != GST_PAD_MODE_PULL) return FALSE;
  if (active) {
    self->send_segment = TRUE;
    return gst_pad_start_task(pad, loop, self, NULL);
  }
  /* Waits for the running pass to finish, so loop is not touching the stream once this has
     returned. */
  return gst_pad_stop_task(pad);
}

/* ---- The element ------------------------------------------------------------------------ */

static GstStateChangeReturn change_state(GstElement* element, GstStateChange transition) {
  TamrakDec* self = TAMRAK_DEC(element);
  /* The reset comes before the base class is called, because that call activates the pads and so
     may start loop at once. */
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) close_stream(self);
  const GstStateChangeReturn ret =
      GST_ELEMENT_CLASS(tamrak_dec_parent_class)->change_state(element, transition);
  /* By now the base class has deactivated the pads and stopped the task, so the stream can be
     closed without loop using it. */
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) {
    close_stream(self);
    GST_OBJECT_LOCK(self);
    GstPad* pad = self->srcpad;
    /* The pointer is cleared under the lock, but the pad is removed outside it:
       gst_element_remove_pad takes the element's object lock itself, and that lock is not
       recursive. */
    self->srcpad = NULL;
    GST_OBJECT_UNLOCK(self);
    if (pad != NULL) gst_element_remove_pad(element, pad);
  }
  return ret;
}

static void set_property(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  TamrakDec* self = TAMRAK_DEC(object);
  if (id != PROP_THREADS) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  GST_OBJECT_LOCK(self);
  self->threads = g_value_get_uint(value);
  GST_OBJECT_UNLOCK(self);
}

static void get_property(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  TamrakDec* self = TAMRAK_DEC(object);
  if (id != PROP_THREADS) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  GST_OBJECT_LOCK(self);
  g_value_set_uint(value, self->threads);
  GST_OBJECT_UNLOCK(self);
}

static void finalize(GObject* object) {
  TamrakDec* self = TAMRAK_DEC(object);
  /* The base class finalizer comes last, because the instance must not be used after it. */
  tamrak_close(self->stream);
  G_OBJECT_CLASS(tamrak_dec_parent_class)->finalize(object);
}

static void tamrak_dec_class_init(TamrakDecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  object_class->set_property = set_property;
  object_class->get_property = get_property;
  object_class->finalize = finalize;
  g_object_class_install_property(
      object_class, PROP_THREADS,
      g_param_spec_uint("threads", "Threads",
                        "Decoding threads: 1 decodes on the streaming thread, 0 one per core "
                        "(taken when a stream is opened)",
                        0, MAX_THREADS, DEFAULT_THREADS,
                        G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  element_class->change_state = change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "MIO audio decoder", "Codec/Demuxer/Decoder/Audio",
      "Decodes MIO audio (lapped transform) into raw PCM, seeking to the exact frame",
      "Tamrak developers");
}

static void tamrak_dec_init(TamrakDec* self) {
  self->threads = DEFAULT_THREADS;
  self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_activate_function(self->sinkpad, sink_activate);
  gst_pad_set_activatemode_function(self->sinkpad, sink_activate_mode);
  gst_pad_set_chain_function(self->sinkpad, sink_chain);
  gst_pad_set_event_function(self->sinkpad, sink_event);
  gst_element_add_pad(GST_ELEMENT_CAST(self), self->sinkpad);
  close_stream(self);
}

gboolean tamrak_dec_register(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(tamrak_dec_debug, "tamrakdec", 0, "MIO audio decoder");
  /* Primary rank lets autopluggers such as decodebin choose this element by its caps, without it
     being named. */
  return gst_element_register(plugin, "tamrakdec", GST_RANK_PRIMARY, TAMRAK_TYPE_DEC);
}
