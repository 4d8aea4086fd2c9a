#include "transform/dct.h"

#include <cstddef>

#include "transform/cosine_tables.h"

// Every value read from an array is widened to double before any arithmetic,
// and a result is narrowed to float only at its store: the rounding points
// below are part of the transforms' definition, so no expression is left to
// float arithmetic.

namespace tamrak {

namespace {

constexpr int MIN_DCT_DEGREE = 2;
constexpr int MAX_DCT_DEGREE = 12;

void forward_four(float* out, std::ptrdiff_t s, const float* in) {
  const double x0 = in[0];
  const double x1 = in[1];
  const double x2 = in[2];
  const double x3 = in[3];
  const double c1 = cosine_table(1)[0];
  const double c3 = cosine_table(1)[1];

  const double sum_a = x0 + x3;
  const double sum_b = x1 + x2;
  out[0] = static_cast<float>((sum_a + sum_b) * 0.5);
  out[2 * s] = static_cast<float>((sum_a - sum_b) * static_cast<double>(cos_quarter_pi));
  const double p = (x0 - x3) * c1;
  const double q = (x1 - x2) * c3;
  out[s] = static_cast<float>(p + q);
  out[3 * s] = static_cast<float>((p - q) * static_cast<double>(sqrt_two) - (p + q));
}

void forward_recursive(float* out, std::ptrdiff_t s, float* in, float* work, int degree) {
  if (degree == MIN_DCT_DEGREE) {
    forward_four(out, s, in);
    return;
  }
  const std::size_t n = std::size_t{1} << degree;
  const std::size_t half = n / 2;

  for (std::size_t k = 0; k < half; ++k) {
    const double a = in[k];
    const double b = in[n - 1 - k];
    work[k] = static_cast<float>(a + b);
    work[half + k] = static_cast<float>(a - b);
  }
  // Even outputs; `in` is no longer needed and serves as the scratch.
  forward_recursive(out, 2 * s, work, in, degree - 1);

  const float* table = cosine_table(degree - 1);
  float* odd_in = work + half;
  for (std::size_t k = 0; k < half; ++k) {
    odd_in[k] = static_cast<float>(static_cast<double>(odd_in[k]) * static_cast<double>(table[k]));
  }
  float* odd_out = out + s;
  forward_recursive(odd_out, 2 * s, odd_in, work, degree - 1);

  const std::ptrdiff_t step = 2 * s;
  for (std::size_t j = 0; j < half; ++j) {
    float& slot = odd_out[static_cast<std::ptrdiff_t>(j) * step];
    slot = static_cast<float>(static_cast<double>(slot) + static_cast<double>(slot));
  }
  // The running value stays in double from step to step; reading the stored
  // float back instead would change the low bits of later outputs.
  double running = odd_out[0];
  for (std::size_t j = 1; j < half; ++j) {
    float& slot = odd_out[static_cast<std::ptrdiff_t>(j) * step];
    running = static_cast<double>(slot) - running;
    slot = static_cast<float>(running);
  }
}

void inverse_four(float* out, const float* in, std::ptrdiff_t s) {
  const double x0 = in[0];
  const double x1 = in[s];
  const double x2 = in[2 * s];
  const double x3 = in[3 * s];
  const double c1 = cosine_table(1)[0];
  const double c3 = cosine_table(1)[1];

  const double t = x2 * static_cast<double>(cos_quarter_pi);
  const double e0 = x0 + t;
  const double e1 = x0 - t;
  const double p = c1 * x1;
  const double q = c3 * x3;
  const double o0 = p + q;
  const double o1 = (p - q) * static_cast<double>(sqrt_two) - o0;
  out[0] = static_cast<float>(e0 + o0);
  out[3] = static_cast<float>(e0 - o0);
  out[1] = static_cast<float>(e1 + o1);
  out[2] = static_cast<float>(e1 - o1);
}

void inverse_recursive(float* out, const float* in, std::ptrdiff_t s, float* work, int degree) {
  if (degree == MIN_DCT_DEGREE) {
    inverse_four(out, in, s);
    return;
  }
  const std::size_t n = std::size_t{1} << degree;
  const std::size_t half = n / 2;

  // Even half E into out[0..H-1].
  inverse_recursive(out, in, 2 * s, work, degree - 1);

  // Odd half O into out[H..N-1]: its matrix is symmetric, so the forward
  // kernel's odd-half steps compute it.
  const float* table = cosine_table(degree - 1);
  const std::ptrdiff_t step = 2 * s;
  for (std::size_t k = 0; k < half; ++k) {
    const double x = in[s + static_cast<std::ptrdiff_t>(k) * step];
    work[k] = static_cast<float>(x * static_cast<double>(table[k]));
  }
  float* odd = out + half;
  forward_recursive(odd, 1, work, work + half, degree - 1);
  for (std::size_t k = 0; k < half; ++k) {
    odd[k] = static_cast<float>(static_cast<double>(odd[k]) + static_cast<double>(odd[k]));
  }
  // Unlike the forward kernel, this subtraction reads its subtrahend back
  // from the array: the previous element's stored float.
  for (std::size_t k = 1; k < half; ++k) {
    odd[k] = static_cast<float>(static_cast<double>(odd[k]) - static_cast<double>(odd[k - 1]));
  }

  // y[j] = E[j] + O[j], y[N-1-j] = E[j] − O[j], in place from both ends.
  for (std::size_t k = 0; k < half / 2; ++k) {
    const double a = out[k];
    const double b = out[half + k];
    const double c = out[half - 1 - k];
    const double d = out[n - 1 - k];
    out[k] = static_cast<float>(a + b);
    out[half - 1 - k] = static_cast<float>(c + d);
    out[half + k] = static_cast<float>(c - d);
    out[n - 1 - k] = static_cast<float>(a - b);
  }
}

}  // namespace

// Degrees outside 2..12 have no base case or no table: such calls write nothing.
void forward_dct(float* out, int stride, float* in, float* work, int degree) {
  if (degree < MIN_DCT_DEGREE || degree > MAX_DCT_DEGREE) {
    return;
  }
  forward_recursive(out, stride, in, work, degree);
}

void inverse_dct(float* out, const float* in, int stride, float* work, int degree) {
  if (degree < MIN_DCT_DEGREE || degree > MAX_DCT_DEGREE) {
    return;
  }
  inverse_recursive(out, in, stride, work, degree);
}

}  // namespace tamrak
