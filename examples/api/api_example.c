/*
 * api_example IN.mio OUT.pcm [THREADS]
 *
 * Decodes a lapped-transform MIO stream through the installed Tamrak library
 * and writes its samples as raw PCM: interleaved, 16-bit little-endian, no
 * header (the data chunk of the WAV file that tamrak writes for IN). Like
 * tamrak, it writes the samples decoded before a damaged record or a refused
 * kind of stream, and says on standard error why decoding stopped there.
 * THREADS is the number of decoding threads (default 1; 0 one per core).
 *
 * A regular output file is written under a temporary name beside OUT and
 * renamed once the whole stream is written, so a failed read or write leaves
 * no output; a device or pipe is written directly.
 * Exit codes: 0 the output holds what the stream decodes to; 1 the input
 * could not be opened or read, or the output could not be written; 2 usage.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <tamrak/tamrak.h>
#include <unistd.h>

enum { CHUNK_FRAMES = 4096 };

static int report(const char* path, const char* what) {
  fprintf(stderr, "api_example: %s: error: %s\n", path, what);
  return 1;
}

/* Reads every frame of `stream` and writes it to `out`: 0, or 1 after a
 * message. */
static int decode_all(TamrakStream* stream, const char* in, FILE* out, const char* out_name) {
  TamrakInfo info;
  int16_t* samples;
  unsigned char* bytes;
  int status = 0;
  if (tamrak_info(stream, &info) != TAMRAK_OK) return report(in, "no stream information");
  if (info.decodable != TAMRAK_OK) {
    /* Nothing decodes: an empty output, as tamrak's WAV without samples. */
    fprintf(stderr, "api_example: %s: %s\n", in, tamrak_strerror(info.decodable));
    return 0;
  }
  samples = malloc(sizeof *samples * CHUNK_FRAMES * info.channel_count);
  bytes = malloc(2 * CHUNK_FRAMES * info.channel_count);
  if (samples == NULL || bytes == NULL) {
    free(samples);
    free(bytes);
    return report(in, tamrak_strerror(TAMRAK_OUT_OF_MEMORY));
  }
  for (;;) {
    uint64_t frames = 0;
    const int result = tamrak_read_s16(stream, samples, CHUNK_FRAMES, &frames);
    const size_t values = (size_t)frames * info.channel_count;
    size_t i;
    for (i = 0; i < values; ++i) {
      const uint16_t value = (uint16_t)samples[i];
      bytes[2 * i] = (unsigned char)(value & 0xFF);
      bytes[2 * i + 1] = (unsigned char)(value >> 8);
    }
    if (fwrite(bytes, 1, 2 * values, out) != 2 * values) {
      status = report(out_name, strerror(errno));
      break;
    }
    if (result == TAMRAK_OK) continue;
    if (result == TAMRAK_END_OF_STREAM) break;
    if (result == TAMRAK_READ_FAILED || result == TAMRAK_OUT_OF_MEMORY) {
      status = report(in, tamrak_strerror(result));
      break;
    }
    /* A damaged record or a refused packet: the output keeps what came
     * before it. */
    {
      TamrakEnd end;
      tamrak_end(stream, &end);
      fprintf(stderr, "api_example: %s: decoding stopped at record %llu (byte %llu): %s\n", in,
              (unsigned long long)end.record_index, (unsigned long long)end.record_offset,
              tamrak_strerror(result));
    }
    break;
  }
  free(samples);
  free(bytes);
  return status;
}

int main(int argc, char** argv) {
  const char* in;
  const char* out;
  char* temporary;
  struct stat in_stat, out_stat;
  int direct, result, status;
  unsigned long threads = 1;
  TamrakStream* stream = NULL;
  FILE* file;

  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: api_example IN.mio OUT.pcm [THREADS]\n");
    return 2;
  }
  in = argv[1];
  out = argv[2];
  if (argc == 4) {
    char* end;
    errno = 0;
    threads = strtoul(argv[3], &end, 10);
    if (errno != 0 || *end != '\0' || end == argv[3] || threads > 256) {
      fprintf(stderr, "usage: api_example IN.mio OUT.pcm [THREADS]\n");
      return 2;
    }
  }
  direct = stat(out, &out_stat) == 0 && !S_ISREG(out_stat.st_mode);
  if (!direct && stat(in, &in_stat) == 0 && stat(out, &out_stat) == 0 &&
      in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino) {
    return report(out, "the output is the input");
  }

  result = tamrak_open_path(&stream, in);
  if (result != TAMRAK_OK) {
    return report(in, result == TAMRAK_OPEN_FAILED ? strerror(errno) : tamrak_strerror(result));
  }
  result = tamrak_set_threads(stream, (uint32_t)threads);
  if (result != TAMRAK_OK) {
    tamrak_close(stream);
    return report(in, tamrak_strerror(result));
  }

  /* A device or pipe (/dev/null, a FIFO) is written directly; a regular
   * file only appears, under its name, once complete. */
  temporary = malloc(strlen(out) + sizeof ".XXXXXX");
  if (temporary == NULL) {
    tamrak_close(stream);
    return report(out, strerror(ENOMEM));
  }
  strcpy(temporary, out);
  strcat(temporary, ".XXXXXX");
  if (direct) {
    file = fopen(out, "wb");
  } else {
    const int descriptor = mkstemp(temporary);
    file = NULL;
    if (descriptor >= 0) {
      const mode_t mask = umask(0);
      umask(mask);
      fchmod(descriptor, 0666 & ~mask); /* as a plainly created file */
      file = fdopen(descriptor, "wb");
      if (file == NULL) {
        close(descriptor);
        unlink(temporary);
      }
    }
  }
  if (file == NULL) {
    status = report(out, strerror(errno));
    free(temporary);
    tamrak_close(stream);
    return status;
  }

  status = decode_all(stream, in, file, out);
  tamrak_close(stream);
  if (fclose(file) != 0 && status == 0) status = report(out, strerror(errno));
  if (!direct) {
    if (status == 0 && rename(temporary, out) != 0) status = report(out, strerror(errno));
    if (status != 0) unlink(temporary);
  }
  free(temporary);
  return status;
}
