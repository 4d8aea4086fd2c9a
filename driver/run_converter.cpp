#include "driver/run_converter.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/convert.h"

namespace tamrak {
namespace {

constexpr const char* USAGE_BANNER =
    "\n"
    "MIO to WAV converter -- built on Dec 25, 2010\n"
    "\n"
    "USAGE: Tamrak <mio_file> <output_wav>\n"
    "\n"
    " only lossy MIO audio files are supported right now. that was my decision.\n"
    "\n"
    " --- lossless, stereo 0x105 and NEMESIS-coded files are recognised and give an empty WAV.\n"
    "\n"
    " ::: also, this program is still experimental; use at your own risk.\n"
    " /// some assumptions were made regarding file structure;\n"
    " ... the sound block is read at offset 132 and the records from offset 188.\n";

// TAMRAK_THREADS=N asks for N decoding threads (1: the serial loop). A value
// that is not a whole number from 1 up leaves the default, one thread per
// core; a larger one than MAX_CONVERT_THREADS means that many.
unsigned threads_from_environment() {
  const char* text = std::getenv("TAMRAK_THREADS");
  if (text == nullptr || *text == '\0') return 0;
  unsigned long long threads = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    threads = std::min<unsigned long long>(threads * 10 + static_cast<unsigned>(*c - '0'),
                                           MAX_CONVERT_THREADS);
  }
  return static_cast<unsigned>(threads);
}

}  // namespace

int run_converter(int argc, char** argv, std::FILE* console, std::FILE* errors,
                  KernelLevel kernels) {
  if (argc != 3) {
    std::fprintf(console, "%s\n", USAGE_BANNER);
    return 1;
  }
  std::FILE* input = std::fopen(argv[1], "rb");
  if (input == nullptr) {
    std::fprintf(console, "failed to open %s\n", argv[1]);
    return 1;
  }
  std::FILE* output = std::fopen(argv[2], "wb");
  if (output == nullptr) {
    std::fprintf(console, "failed to create %s\n", argv[2]);
    std::fclose(input);
    return 1;
  }
  ConvertOptions options;
  options.output_name = argv[2];
  options.kernels = kernels;
  options.threads = threads_from_environment();
  int result = convert_stream(input, output, console, errors, options);
  if (std::fclose(output) != 0 && result == 0) {
    std::fprintf(errors, "tamrak: %s: error: writing failed: %s\n", argv[2], std::strerror(errno));
    result = 1;
  }
  std::fclose(input);
  return result;
}

}  // namespace tamrak
