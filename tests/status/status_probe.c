/* status_probe FILE [BAD_BYTE]: decodes FILE to its end through the C
 * library's header alone and prints the stream's status as one line,
 * "STATUS<TAB>PROBLEM<TAB>RECORD<TAB>BYTE<TAB>FRAMES<TAB>TEXT". With BAD_BYTE
 * the file is read through callbacks whose reads fail from that byte on (a
 * read that reaches it gives the bytes before it first), as a disk's bad
 * sector does. Exit status 0, or 2 for a file that cannot be opened. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tamrak/tamrak.h>

typedef struct BadSector {
  FILE* file;
  int64_t size;
  int64_t position;
  int64_t bad;
} BadSector;

static int64_t bad_read(void* user, void* buffer, size_t count) {
  BadSector* in = (BadSector*)user;
  int64_t end = in->bad < in->size ? in->bad : in->size;
  size_t n;
  if (in->position >= in->bad && in->position < in->size) return -1;
  if (in->position >= end) return 0;
  if ((int64_t)count > end - in->position) count = (size_t)(end - in->position);
  if (fseek(in->file, (long)in->position, SEEK_SET) != 0) return -1;
  n = fread(buffer, 1, count, in->file);
  in->position += (int64_t)n;
  return (int64_t)n;
}

static int bad_seek(void* user, int64_t offset, int whence) {
  BadSector* in = (BadSector*)user;
  int64_t base = whence == TAMRAK_SEEK_SET ? 0 : whence == TAMRAK_SEEK_CUR ? in->position : in->size;
  if (base + offset < 0) return -1;
  in->position = base + offset;
  return 0;
}

static int64_t bad_size(void* user) { return ((BadSector*)user)->size; }

int main(int argc, char** argv) {
  TamrakStream* stream = NULL;
  TamrakPacket packet;
  TamrakStatus status;
  BadSector in;
  int result;
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: status_probe FILE [BAD_BYTE]\n");
    return 2;
  }
  if (argc == 2) {
    result = tamrak_open_path(&stream, argv[1]);
  } else {
    TamrakCallbacks callbacks;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.struct_size = sizeof callbacks;
    callbacks.read = bad_read;
    callbacks.seek = bad_seek;
    callbacks.size = bad_size;
    in.file = fopen(argv[1], "rb");
    if (in.file == NULL) {
      fprintf(stderr, "status_probe: %s: %s\n", argv[1], strerror(errno));
      return 2;
    }
    fseek(in.file, 0, SEEK_END);
    in.size = ftell(in.file);
    in.position = 0;
    in.bad = strtoll(argv[2], NULL, 10);
    result = tamrak_open_callbacks(&stream, &callbacks, &in);
  }
  if (result != TAMRAK_OK) {
    fprintf(stderr, "status_probe: %s: %s\n", argv[1], tamrak_strerror(result));
    return 2;
  }
  while (tamrak_decode_packet(stream, &packet) == TAMRAK_OK) {
  }
  tamrak_status(stream, &status);
  printf("%s\t%s\t%llu\t%llu\t%llu\t%s\n", tamrak_status_name(status.status),
         tamrak_problem_name(status.problem), (unsigned long long)status.record_index,
         (unsigned long long)status.byte_offset, (unsigned long long)status.decoded_frames,
         status.text);
  tamrak_close(stream);
  return 0;
}
