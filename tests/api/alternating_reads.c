/* alternating_reads FILE straight|alternating: reads FILE to its end 7 frames
 * at a time, as int16 throughout or alternating between int16 and float,
 * and prints the frames read. Run under callgrind by alternating_reads.sh,
 * which compares the two's instruction counts. */
#include <stdio.h>
#include <string.h>
#include <tamrak/tamrak.h>

int main(int argc, char** argv) {
  TamrakStream* stream;
  int16_t ints[2 * 7];
  float floats[2 * 7];
  uint64_t got, total = 0;
  int result, alternate, k;
  if (argc != 3) return 2;
  alternate = strcmp(argv[2], "alternating") == 0;
  if (tamrak_open_path(&stream, argv[1]) != TAMRAK_OK) return 2;
  for (k = 0;; ++k) {
    if (alternate && k % 2 == 1) {
      result = tamrak_read_f32(stream, floats, 7, &got);
    } else {
      result = tamrak_read_s16(stream, ints, 7, &got);
    }
    total += got;
    if (result != TAMRAK_OK) break;
  }
  tamrak_close(stream);
  printf("%llu\n", (unsigned long long)total);
  return result == TAMRAK_END_OF_STREAM ? 0 : 1;
}
