// Block reconstruction against a direct evaluation in double precision: a
// run of opening, middle and closing blocks on random coefficients, with the
// expected samples computed from the definitions (curve-weighted
// dequantization, the inverse of the forward rotation cascade, the block
// kinds' overlap formulas, an O(N^2) inverse DCT) without any of the
// decoder's kernels or tables.

#include "decoder/block_reconstruction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "decoder/decoder_state.h"
#include "tests/support/packets.h"

namespace tamrak {
namespace {

using Vector = std::vector<double>;

struct BlockCodes {
  std::uint32_t weight;
  std::int32_t scale;
};

// sqrt(2/N) · scale · q[k] / curve(k): anchors 2^-((f-15)/2) at N/128,
// 3N/128, 3N/64, ..., 3N/4 joined by straight lines, flat before the first
// and 1 from the last; times (s + 2)/2 at every sixteenth coefficient; the
// scale code itself at the last.
Vector dequantized(const std::vector<std::int32_t>& q, BlockCodes codes) {
  const int n = static_cast<int>(q.size());
  const double at[7] = {n / 128.0,    3 * n / 128.0, 3 * n / 64.0, 3 * n / 32.0,
                        3 * n / 16.0, 3 * n / 8.0,   3 * n / 4.0};
  double anchor[7];
  for (int i = 0; i < 6; ++i) {
    const int field = static_cast<int>((codes.weight >> (5 * i)) & 31);
    anchor[i] = std::pow(2.0, -(field - 15) / 2.0);
  }
  anchor[6] = 1.0;
  const double factor = ((codes.weight >> 30) + 2) / 2.0;
  Vector out(q.size());
  for (int k = 0; k < n; ++k) {
    double curve = k < std::floor(at[0]) ? anchor[0] : 1.0;
    for (int i = 1; i < 7; ++i) {
      const double a = std::floor(at[i - 1]);
      const double b = std::floor(at[i]);
      if (k >= a && k < b) curve = anchor[i - 1] + (anchor[i] - anchor[i - 1]) * (k - a) / (b - a);
    }
    if (k % 16 == 15) curve *= factor;
    if (k == n - 1) curve = codes.scale;
    out[static_cast<std::size_t>(k)] =
        std::sqrt(2.0 / n) * codes.scale * q[static_cast<std::size_t>(k)] / curve;
  }
  return out;
}

// The forward cascade of spacing e turns w = (1, cos φ, ..., cos 7φ),
// φ = eπ/(2N), onto its last axis by the plane rotations k = 0..6 of
// (v_k, v_k+1) through θ_k = atan2(|w_0..w_k|, w_k+1). Undone here from the
// top level down, each chain from its highest pair down.
void inverse_rotations(Vector& x) {
  const int n = static_cast<int>(x.size());
  std::vector<int> spacings;
  for (int e = 2; spacings.empty() || e < n; e *= 8) spacings.push_back(e);
  for (auto level = spacings.rbegin(); level != spacings.rend(); ++level) {
    const int e = *level;
    const double phi = e * std::numbers::pi / (2.0 * n);
    double sine[7];
    double cosine[7];
    double length_squared = 1.0;
    for (int k = 0; k < 7; ++k) {
      const double theta = std::atan2(std::sqrt(length_squared), std::cos((k + 1) * phi));
      sine[k] = std::sin(theta);
      cosine[k] = std::cos(theta);
      length_squared += std::cos((k + 1) * phi) * std::cos((k + 1) * phi);
    }
    const int members = n / e;
    const int r = std::min(8, members);
    for (int first = 0; first < members; first += r) {
      for (int j = r - 2; j >= 0; --j) {
        double& a = x[static_cast<std::size_t>(e * (first + j + 1) - 1)];
        double& b = x[static_cast<std::size_t>(e * (first + j + 2) - 1)];
        const double va = a;
        const double vb = b;
        a = cosine[j] * va + sine[j] * vb;
        b = cosine[j] * vb - sine[j] * va;
      }
    }
  }
}

// out[t] = sum over k of x[k] cos(π(2t+1)k/(2N)), rounded half away from
// zero and clamped to 16 bits.
std::vector<std::int16_t> pcm_of(const Vector& x) {
  const std::size_t n = x.size();
  std::vector<std::int16_t> out(n);
  for (std::size_t t = 0; t < n; ++t) {
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      sum += x[k] * std::cos(std::numbers::pi * static_cast<double>((2 * t + 1) * k) /
                             static_cast<double>(2 * n));
    }
    const double r = std::round(sum);
    out[t] = static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
  }
  return out;
}

// A half-block's coefficients at the odd positions of an N-entry vector.
std::vector<std::int32_t> interleaved(const std::int32_t* half, std::size_t n) {
  std::vector<std::int32_t> q(n, 0);
  for (std::size_t k = 0; k < n / 2; ++k) q[2 * k + 1] = half[k];
  return q;
}

// The samples of a run of one opening block, `middles` middle blocks and a
// closing block (middles + 1 blocks of N samples).
std::vector<std::int16_t> direct_run(std::size_t n, int middles,
                                     const std::vector<std::int32_t>& coefficients,
                                     const std::vector<BlockCodes>& codes) {
  const std::int32_t* q = coefficients.data();
  std::vector<std::int16_t> samples;
  Vector y = dequantized(interleaved(q, n), codes[0]);
  inverse_rotations(y);
  q += n / 2;
  Vector held(n / 2);
  for (std::size_t k = 0; k < n / 2; ++k) held[k] = y[2 * k + 1];
  Vector x(n);
  for (int m = 1; m <= middles; ++m) {
    Vector z = dequantized(std::vector<std::int32_t>(q, q + n), codes[static_cast<std::size_t>(m)]);
    inverse_rotations(z);
    q += n;
    for (std::size_t k = 0; k < n / 2; ++k) {
      const double sum = (z[2 * k] + z[2 * k + 1]) * 0.5;
      const double difference = (z[2 * k] - z[2 * k + 1]) * 0.5;
      x[2 * k] = held[k] + difference;
      x[2 * k + 1] = held[k] - difference;
      held[k] = sum;
    }
    const auto pcm = pcm_of(x);
    samples.insert(samples.end(), pcm.begin(), pcm.end());
  }
  y = dequantized(interleaved(q, n), codes.back());
  inverse_rotations(y);
  for (std::size_t k = 0; k < n / 2; ++k) {
    x[2 * k] = held[k] - y[2 * k + 1];
    x[2 * k + 1] = held[k] + y[2 * k + 1];
  }
  const auto pcm = pcm_of(x);
  samples.insert(samples.end(), pcm.begin(), pcm.end());
  return samples;
}

class BlockRun : public ::testing::TestWithParam<int> {};

TEST_P(BlockRun, MatchesTheDirectEvaluation) {
  const int degree = GetParam();
  const std::size_t n = std::size_t{1} << degree;
  constexpr int MIDDLES = 2;
  std::mt19937 rng(static_cast<std::uint32_t>(degree));
  std::vector<BlockCodes> codes(MIDDLES + 2);
  for (BlockCodes& c : codes) {
    c.weight = 0;
    for (int f = 0; f < 6; ++f) c.weight |= (10 + rng() % 11) << (5 * f);
    c.weight |= (rng() % 4) << 30;
    c.scale = static_cast<std::int32_t>(20 + rng() % 60);
  }
  std::vector<std::int32_t> coefficients((MIDDLES + 1) * n);
  for (std::int32_t& v : coefficients) v = rng() % 4 == 0 ? static_cast<int>(rng() % 61) - 30 : 0;

  DecoderState state;
  state.info = testing::stream_info(1, 11);
  ASSERT_EQ(decoder_setup(state), 0);
  ASSERT_EQ(set_block_degree(state, degree), 0);
  std::vector<std::uint32_t> weights;
  std::vector<std::int32_t> scales;
  for (const BlockCodes& c : codes) {
    weights.push_back(c.weight);
    scales.push_back(c.scale);
  }
  state.weight_cursor = weights.data();
  state.scale_cursor = scales.data();
  state.coefficient_cursor = coefficients.data();
  state.lap_cursor = state.lap_buffers.data();
  std::vector<std::int16_t> decoded((MIDDLES + 1) * n);
  ASSERT_EQ(decode_opening_block(state), 0);
  for (int m = 0; m < MIDDLES; ++m) {
    ASSERT_EQ(decode_middle_block(state, decoded.data() + m * n, static_cast<int>(n)), 0);
  }
  ASSERT_EQ(decode_closing_block(state, decoded.data() + MIDDLES * n, static_cast<int>(n)), 0);
  EXPECT_EQ(state.coefficient_cursor, coefficients.data() + coefficients.size());

  const std::vector<std::int16_t> expected = direct_run(n, MIDDLES, coefficients, codes);
  // Float stages against exact ones: a sample may round the other way.
  int off_by_one = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const int difference = std::abs(decoded[i] - expected[i]);
    ASSERT_LE(difference, 1) << "sample " << i << " of block " << i / n;
    off_by_one += difference;
  }
  EXPECT_LT(off_by_one, static_cast<int>(expected.size() / 100));
  // Varied sound far from the clamp, so the comparison can tell faults apart.
  const std::set<std::int16_t> distinct(expected.begin(), expected.end());
  EXPECT_GT(distinct.size(), expected.size() / 8);
  for (std::int16_t s : expected) ASSERT_LT(std::abs(s), 30000);
}

INSTANTIATE_TEST_SUITE_P(Degrees, BlockRun, ::testing::Values(6, 8, 11),
                         [](const auto& info) { return "Degree" + std::to_string(info.param); });

}  // namespace
}  // namespace tamrak
