#pragma once
// The tamrak program: argument check, the usage banner, opening the files,
// then the conversion run (convert.h).

#include <cstdio>

#include "tamrak/tamrak.h"

namespace tamrak {

// argv[1] and argv[2] are the input and output paths; any other argument
// count prints the usage banner. Gives the process exit code.
// `kernels` picks the decoding kernels, TAMRAK_KERNELS_* (the output is the
// same at every level).
int run_converter(int argc, char** argv, std::FILE* console, std::FILE* errors,
                  int kernels = TAMRAK_KERNELS_BEST);

}  // namespace tamrak
