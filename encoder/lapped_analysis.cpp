#include "encoder/lapped_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "support/allocate.h"

namespace tamrak {
namespace {

constexpr std::size_t GROUP_SIZE = 7;   // rotations per table group
constexpr std::size_t CHAIN_SIZE = 8;   // members per full chain
constexpr std::size_t LEVEL_RATIO = 8;  // spacing ratio between levels

// Levels of the odd coefficients: spacings 2, 16, 128, … below n, at least one.
std::size_t level_count(std::size_t n) {
  std::size_t levels = 1;
  for (std::size_t e = 2 * LEVEL_RATIO; e < n; e *= LEVEL_RATIO) ++levels;
  return levels;
}

constexpr int MAX_DEGREE = 12;

// cos((2k+1)·pi / 2N) for k < N/2, per degree: the odd half's twiddles.
const std::vector<double>& twiddles(int degree) {
  static const std::array<std::vector<double>, MAX_DEGREE + 1> tables = [] {
    std::array<std::vector<double>, MAX_DEGREE + 1> t;
    for (int d = 3; d <= MAX_DEGREE; ++d) {
      const std::size_t n = std::size_t{1} << d;
      for (std::size_t k = 0; k < n / 2; ++k) {
        t[static_cast<std::size_t>(d)].push_back(
            std::cos(static_cast<double>(2 * k + 1) * std::numbers::pi / static_cast<double>(2 * n)));
      }
    }
    return t;
  }();
  return tables[static_cast<std::size_t>(degree)];
}

}  // namespace

void forward_dct_double(double* out, std::size_t stride, double* in, double* work, int degree) {
  const std::size_t n = std::size_t{1} << degree;
  if (degree <= 2) {
    // cos(pi(2i+1)k / 2n) for the small base transforms, made once.
    static const std::array<std::array<double, 16>, 3> base = [] {
      std::array<std::array<double, 16>, 3> m{};
      for (std::size_t d = 0; d <= 2; ++d) {
        const std::size_t size = std::size_t{1} << d;
        for (std::size_t k = 0; k < size; ++k) {
          for (std::size_t i = 0; i < size; ++i) {
            m[d][k * size + i] = std::cos(std::numbers::pi * static_cast<double>((2 * i + 1) * k) /
                                          static_cast<double>(2 * size));
          }
        }
      }
      return m;
    }();
    const std::array<double, 16>& m = base[static_cast<std::size_t>(degree)];
    for (std::size_t k = 0; k < n; ++k) {
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) sum += in[i] * m[k * n + i];
      out[k * stride] = k == 0 ? sum * 0.5 : sum;
    }
    return;
  }
  // Even outputs are the half-size transform of the folded sums; odd ones
  // follow from the half-size transform of the weighted differences, since
  // 2·cos(a)·cos(b) = cos(a − b) + cos(a + b) turns it into X[2j−1] + X[2j+1].
  const std::size_t half = n / 2;
  const std::vector<double>& c = twiddles(degree);
  for (std::size_t k = 0; k < half; ++k) {
    work[k] = in[k] + in[n - 1 - k];
    work[half + k] = (in[k] - in[n - 1 - k]) * c[k];
  }
  forward_dct_double(out, 2 * stride, work, in, degree - 1);
  forward_dct_double(out + stride, 2 * stride, work + half, in, degree - 1);
  double previous = 2.0 * out[stride];
  out[stride] = previous;
  for (std::size_t j = 1; j < half; ++j) {
    previous = 2.0 * out[(2 * j + 1) * stride] - previous;
    out[(2 * j + 1) * stride] = previous;
  }
}

void forward_odd_rotations(double* values, const RotationParam* params, unsigned degree) {
  const std::size_t n = std::size_t{1} << degree;
  const std::size_t levels = level_count(n);
  // The synthesis runs the top level first and each chain from its highest
  // pair down; undoing it runs level 0 first and each chain from the bottom.
  for (std::size_t g = 0; g < levels; ++g) {
    const std::size_t e = std::size_t{2} << (3 * g);
    const std::size_t members = n / e;
    const std::size_t chain = std::min(CHAIN_SIZE, members);
    if (chain < 2) continue;
    const RotationParam* group = params + GROUP_SIZE * g;
    for (std::size_t first = 0; first + chain <= members; first += chain) {
      double* base = values + e * (first + 1) - 1;
      for (std::size_t j = 0; j + 1 < chain; ++j) {
        double& lower = base[e * j];
        double& upper = base[e * (j + 1)];
        const double s = group[j].sine;
        const double c = group[j].cosine;
        // The stored sine and cosine are floats, so c² + s² is 1 only to
        // within 6e-8: divide by it to undo the step exactly.
        const double det = c * c + s * s;
        const double a = lower;
        const double b = upper;
        lower = (c * a - s * b) / det;
        upper = (s * a + c * b) / det;
      }
    }
  }
}

int lapped_analysis_init(LappedAnalysis& analysis, int max_degree) {
  const std::size_t n = std::size_t{1} << max_degree;
  return allocate_zeroed(analysis.dct_input, n) && allocate_zeroed(analysis.dct_output, n) &&
                 allocate_zeroed(analysis.dct_work, n) &&
                 allocate_zeroed(analysis.pending_current, n / 2)
             ? 0
             : 1;
}

void lapped_analysis_open_run(LappedAnalysis& analysis, int degree, const RotationParam* params) {
  analysis.degree = degree;
  analysis.params = params;
  analysis.started = false;
}

void lapped_analysis_add_block(LappedAnalysis& analysis, const float* samples, double* target) {
  const std::size_t n = std::size_t{1} << analysis.degree;
  const std::size_t half = n / 2;
  std::copy(samples, samples + n, analysis.dct_input.begin());
  forward_dct_double(analysis.dct_output.data(), 1, analysis.dct_input.data(),
                     analysis.dct_work.data(), analysis.degree);
  // inverse_dct(forward_dct(x)) = N/2 · x.
  const double unit = 2.0 / static_cast<double>(n);
  const double* x = analysis.dct_output.data();
  double* pending = analysis.pending_current.data();
  for (std::size_t j = 0; j < half; ++j) {
    const double a = x[2 * j] * unit;
    const double b = x[2 * j + 1] * unit;
    const double held = (a + b) * 0.5;
    const double current = (a - b) * 0.5;
    if (analysis.started) {
      target[2 * j] = held + pending[j];
      target[2 * j + 1] = held - pending[j];
    } else {
      target[2 * j] = 0.0;
      target[2 * j + 1] = held;
    }
    pending[j] = current;
  }
  analysis.started = true;
  forward_odd_rotations(target, analysis.params, static_cast<unsigned>(analysis.degree));
}

void lapped_analysis_close_run(LappedAnalysis& analysis, double* target) {
  const std::size_t n = std::size_t{1} << analysis.degree;
  const double* pending = analysis.pending_current.data();
  for (std::size_t j = 0; j < n / 2; ++j) {
    target[2 * j] = 0.0;
    target[2 * j + 1] = -pending[j];
  }
  analysis.started = false;
  forward_odd_rotations(target, analysis.params, static_cast<unsigned>(analysis.degree));
}

}  // namespace tamrak
