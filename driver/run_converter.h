#pragma once
// The tamrak program: argument check, the usage banner, opening the files,
// then the conversion run (convert.h).

#include <cstdio>

#include "support/kernel_level.h"

namespace tamrak {

// argv[1] and argv[2] are the input and output paths; any other argument
// count prints the usage banner. Gives the process exit code.
// `kernels` picks the decoding kernels (the output is the same at every level).
int run_converter(int argc, char** argv, std::FILE* console, std::FILE* errors,
                  KernelLevel kernels = best_kernel_level());

}  // namespace tamrak
