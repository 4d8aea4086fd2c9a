#pragma once
// Recursive fast DCT pair, O(N log N), N = 2^degree, degree 2..12. Values are
// rounded to float exactly when stored into an array; everything between two
// stores is carried in double.

namespace tamrak {

// Unnormalised DCT-II with the first coefficient halved:
// out[k·stride] = sum_n in[n]·cos(pi(2n+1)k / 2N), out[0] half of its sum.
// Writes only out[k·stride]; `in` is destroyed (used as scratch from degree
// 4 up); `work` is N floats of scratch. The arrays do not overlap.
void forward_dct(float* out, int stride, float* in, float* work, int degree);

// Unnormalised DCT-III, first coefficient weight 1:
// out[n] = sum_k in[k·stride]·cos(pi(2n+1)k / 2N), n = 0..N-1.
// `in` is only read; `work` is N floats of scratch.
// inverse_dct(forward_dct(x)) = N/2 · x.
void inverse_dct(float* out, const float* in, int stride, float* work, int degree);

// The plain recursive versions, same contracts: the readable reference that
// forward_dct and inverse_dct match bit for bit (and use when built with
// TAMRAK_REFERENCE_DCT).
void forward_dct_reference(float* out, int stride, float* in, float* work, int degree);
void inverse_dct_reference(float* out, const float* in, int stride, float* work, int degree);

}  // namespace tamrak
