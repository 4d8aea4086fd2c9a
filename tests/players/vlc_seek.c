/* vlc_seek FILE RATE CHANNELS POSITION OUT: plays FILE with libvlc, seeks to
 * POSITION (0..1 of its length, VLC's position slider) once the first samples
 * have been played, and writes every 16-bit sample VLC played to OUT: the
 * stream's first frames up to the seek, then the frames from where it
 * landed to the end. */
#define _POSIX_C_SOURCE 200809L
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <vlc/vlc.h>

struct Capture {
  char* data;
  size_t size;
  size_t capacity;
  unsigned frame_bytes;
  atomic_int playing; /* samples have reached the output */
};

static void play(void* opaque, const void* samples, unsigned count, int64_t pts) {
  struct Capture* capture = opaque;
  (void)pts;
  const size_t bytes = (size_t)count * capture->frame_bytes;
  atomic_store(&capture->playing, 1);
  if (capture->size + bytes > capture->capacity) {
    capture->capacity = 2 * (capture->size + bytes);
    capture->data = realloc(capture->data, capture->capacity);
    if (capture->data == NULL) abort();
  }
  memcpy(capture->data + capture->size, samples, bytes);
  capture->size += bytes;
}

static void pause_a_little(void) {
  struct timespec pause = {0, 5 * 1000 * 1000};
  nanosleep(&pause, NULL);
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: vlc_seek FILE RATE CHANNELS POSITION OUT\n");
    return 2;
  }
  const unsigned rate = (unsigned)atoi(argv[2]), channels = (unsigned)atoi(argv[3]);
  const float position = strtof(argv[4], NULL);
  const char* const options[] = {"--no-video", "--quiet", "--no-audio-time-stretch"};
  libvlc_instance_t* vlc = libvlc_new(3, options);
  if (vlc == NULL) return 1;
  libvlc_media_t* media = libvlc_media_new_path(vlc, argv[1]);
  libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
  struct Capture capture = {NULL, 0, 0, 2 * channels, 0};
  libvlc_audio_set_callbacks(player, play, NULL, NULL, NULL, NULL, &capture);
  libvlc_audio_set_format(player, "S16N", rate, channels);
  libvlc_media_player_play(player);
  int waits = 0;
  while (!atomic_load(&capture.playing) && waits++ < 6000) {
    pause_a_little();
  }
  libvlc_media_player_set_position(player, position);
  while (libvlc_media_player_get_state(player) < libvlc_Ended && waits++ < 12000) {
    pause_a_little();
  }
  libvlc_media_player_stop(player);
  libvlc_media_player_release(player);
  libvlc_media_release(media);
  libvlc_release(vlc);
  FILE* out = fopen(argv[5], "wb");
  if (out == NULL || (capture.size && fwrite(capture.data, 1, capture.size, out) != capture.size)) {
    return 1;
  }
  fclose(out);
  free(capture.data);
  return capture.playing ? 0 : 1;
}
