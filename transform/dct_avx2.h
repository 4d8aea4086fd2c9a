#pragma once
// The DCT pair of unit stride with AVX2: the contracts and the bits of
// forward_dct and inverse_dct (stride 1). Call only where
// kernel_level_supported(KernelLevel::AVX2); a build without AVX2 kernels
// runs the plain ones.

namespace tamrak {

void forward_dct_avx2(float* out, float* in, float* work, int degree);
void inverse_dct_avx2(float* out, const float* in, float* work, int degree);

}  // namespace tamrak
