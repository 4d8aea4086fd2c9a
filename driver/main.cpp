#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/run_converter.h"

// TAMRAK_KERNELS=plain makes the conversion use the portable kernels (for
// tests and comparisons); by default it uses the fastest the processor runs.
int main(int argc, char** argv) {
  const char* name = std::getenv("TAMRAK_KERNELS");
  const int kernels =
      name != nullptr && std::strcmp(name, "plain") == 0 ? TAMRAK_KERNELS_PLAIN : TAMRAK_KERNELS_BEST;
  return tamrak::run_converter(argc, argv, stdout, stderr, kernels);
}
