#pragma once
// Kernel levels: which instruction set the per-block kernels use. Every level
// gives the same bits; the plain level is portable C++ and the reference the
// others are tested against.
//
// The processor is examined once (a function-local static, safe from any
// thread); which level a decoder uses is its own setting, never global.

#include <cstring>

// A build may leave the AVX2 kernels out (-DTAMRAK_HAVE_AVX2_KERNELS=0, the
// CMake option TAMRAK_PORTABLE_KERNELS); other processors never have them.
#if !defined(TAMRAK_HAVE_AVX2_KERNELS)
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TAMRAK_HAVE_AVX2_KERNELS 1
#else
#define TAMRAK_HAVE_AVX2_KERNELS 0
#endif
#endif

#if TAMRAK_HAVE_AVX2_KERNELS
// Marks a function compiled for AVX2 (without FMA: the kernels never fuse a
// multiply and an add). Only called after the processor is known to have it.
#define TAMRAK_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace tamrak {

enum class KernelLevel {
  PLAIN,  // portable C++, any processor
  AVX2,   // x86-64 with AVX2: four doubles or eight floats per instruction
};

// Whether this build and this processor can run `level`.
inline bool kernel_level_supported(KernelLevel level) {
  switch (level) {
    case KernelLevel::PLAIN:
      return true;
    case KernelLevel::AVX2:
#if TAMRAK_HAVE_AVX2_KERNELS
    {
      static const bool has_avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
      }();
      return has_avx2;
    }
#else
      return false;
#endif
  }
  return false;
}

// The fastest level this processor runs.
inline KernelLevel best_kernel_level() {
  return kernel_level_supported(KernelLevel::AVX2) ? KernelLevel::AVX2 : KernelLevel::PLAIN;
}

// "plain" or "avx2".
inline const char* kernel_level_name(KernelLevel level) {
  return level == KernelLevel::AVX2 ? "avx2" : "plain";
}

// The level a name asks for, limited to what the processor runs: "plain"
// gives the plain level, "avx2" AVX2 where available; anything else (or no
// name) gives the best level.
inline KernelLevel kernel_level_from_name(const char* name) {
  if (name != nullptr && std::strcmp(name, "plain") == 0) return KernelLevel::PLAIN;
  return best_kernel_level();
}

}  // namespace tamrak
