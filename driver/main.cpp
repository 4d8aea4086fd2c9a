#include <cstdio>
#include <cstdlib>

#include "driver/run_converter.h"

// TAMRAK_KERNELS=plain makes the conversion use the portable kernels (for
// tests and comparisons); by default it uses the fastest the processor runs.
int main(int argc, char** argv) {
  const tamrak::KernelLevel kernels = tamrak::kernel_level_from_name(std::getenv("TAMRAK_KERNELS"));
  return tamrak::run_converter(argc, argv, stdout, stderr, kernels);
}
