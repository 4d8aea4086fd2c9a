/* Prints the length VLC reports for each file named, in milliseconds (what
 * libvlc tells; -1 when VLC found none), one "PATH MS" line per file. VLC
 * takes its plug-ins from VLC_PLUGIN_PATH as well as its own folder. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <time.h>
#include <vlc/vlc.h>

int main(int argc, char** argv) {
  const char* const options[] = {"--no-video", "--aout=adummy", "--quiet"};
  libvlc_instance_t* vlc = libvlc_new(3, options);
  if (vlc == NULL) {
    fprintf(stderr, "vlc_length: libvlc_new failed\n");
    return 1;
  }
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    libvlc_media_t* media = libvlc_media_new_path(vlc, argv[i]);
    if (media == NULL) {
      failed = 1;
      continue;
    }
    /* Parsing opens the input with its demux module, which tells the length. */
    libvlc_time_t length = -1;
    if (libvlc_media_parse_with_options(media, libvlc_media_parse_local, 30000) == 0) {
      for (int wait = 0; wait < 3000; ++wait) {
        if (libvlc_media_get_parsed_status(media) != 0) break;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
      }
      if (libvlc_media_get_parsed_status(media) == libvlc_media_parsed_status_done) {
        length = libvlc_media_get_duration(media);
      }
    }
    libvlc_media_release(media);
    printf("%s %lld\n", argv[i], (long long)length);
  }
  libvlc_release(vlc);
  return failed;
}
