#pragma once
// The DCT pair of unit stride with AVX2: the contracts and the bits of
// forward_dct and inverse_dct (stride 1). Call only where
// kernel_level_supported(KernelLevel::AVX2); a build without AVX2 kernels
// runs the plain ones.

#include "support/kernel_level.h"

namespace tamrak {

void forward_dct_avx2(float* out, float* in, float* work, int degree);
void inverse_dct_avx2(float* out, const float* in, float* work, int degree);

#if TAMRAK_HAVE_AVX2_KERNELS
// inverse_dct_avx2 of an input x whose first split is done (degree 6 to 12,
// AVX2 builds only): out[0 .. N/2) holds x[2k] and work[0 .. N/2) holds
// x[2k+1]·(entry k of the cosine table of degree − 1), rounded to float; `work`
// is N floats of scratch. The same bits as inverse_dct_avx2 of x.
void inverse_dct_of_split_avx2(float* out, float* work, int degree);
constexpr int MIN_SPLIT_INVERSE_DCT_DEGREE = 6;
#endif

}  // namespace tamrak
