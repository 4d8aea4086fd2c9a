// The analysis side against the decoder's own synthesis kernels, without
// quantization: what the analysis gives must come back through inverse
// rotations, butterflies, overlap and the inverse DCT as the samples it was
// given.

#include "encoder/lapped_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "transform/cosine_tables.h"
#include "transform/dct.h"
#include "transform/lapped_transform.h"

namespace tamrak::testing {
namespace {

TEST(ForwardDctDouble, MatchesTheDefinitionAtEveryDegree) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> value(-30000.0, 30000.0);
  for (int degree = 2; degree <= 12; degree += (degree < 6 ? 1 : 3)) {
    const std::size_t n = std::size_t{1} << degree;
    std::vector<double> in(n), out(3 * n, 7.0), work(n);
    for (double& v : in) v = value(rng);
    const std::vector<double> original = in;
    forward_dct_double(out.data(), 3, in.data(), work.data(), degree);
    for (std::size_t k = 0; k < n; ++k) {
      // The O(N²) sum, with the argument reduced exactly in integers.
      double sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t turn = ((2 * i + 1) * k) % (4 * n);
        sum += original[i] * std::cos(std::numbers::pi * static_cast<double>(turn) /
                                      static_cast<double>(2 * n));
      }
      if (k == 0) sum *= 0.5;
      EXPECT_NEAR(out[3 * k], sum, 1e-9 * 30000.0 * static_cast<double>(n)) << degree << " " << k;
      EXPECT_EQ(out[3 * k + 1], 7.0);  // only the strided slots are written
    }
  }
}

TEST(ForwardOddRotations, InverseRotationsUndoThemAtEveryDegree) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  for (unsigned degree = 5; degree <= 12; ++degree) {
    const std::size_t n = std::size_t{1} << degree;
    const RotationTable table = build_rotation_table(degree);
    std::vector<double> original(n);
    for (double& v : original) v = value(rng);
    std::vector<double> rotated = original;
    forward_odd_rotations(rotated.data(), table.data(), degree);
    std::vector<float> back(rotated.begin(), rotated.end());
    inverse_odd_rotations(back.data(), table.data(), degree);
    double moved = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      moved = std::max(moved, std::fabs(rotated[i] - original[i]));
      if (i % 2 == 0) {
        EXPECT_EQ(rotated[i], original[i]) << "even entry " << i << " at degree " << degree;
      }
      EXPECT_NEAR(back[i], original[i], 2e-3) << "entry " << i << " at degree " << degree;
    }
    EXPECT_GT(moved, 1.0) << "the odd entries must actually be rotated";
  }
}

// A single value on the last odd entry is what the synthesis spreads over
// the whole odd half: undoing it must gather everything back there.
TEST(ForwardOddRotations, GathersTheSpreadOfTheLastEntry) {
  const unsigned degree = 5;
  const RotationTable table = build_rotation_table(degree);
  std::vector<float> spread(32, 0.0f);
  spread[31] = 1.0f;
  inverse_odd_rotations(spread.data(), table.data(), degree);
  EXPECT_NEAR(spread[1], 0.313382, 1e-6);  // a value worked out by hand
  std::vector<double> gathered(spread.begin(), spread.end());
  forward_odd_rotations(gathered.data(), table.data(), degree);
  for (std::size_t i = 0; i < 31; ++i) EXPECT_NEAR(gathered[i], 0.0, 1e-6) << i;
  EXPECT_NEAR(gathered[31], 1.0, 1e-6);
}

// The decoder's synthesis of one run from unquantized block values, step by
// step as its opening, middle and closing blocks do it.
struct RunSynthesis {
  int degree;
  const RotationParam* params;
  std::vector<float> held, block, x, out, work;
  std::vector<float> samples;

  RunSynthesis(int d, const RotationParam* p)
      : degree(d), params(p), held(n()), block(n()), x(n()), out(n()), work(n()) {}
  std::size_t n() const { return std::size_t{1} << degree; }

  void load(const std::vector<double>& target) {
    block.assign(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(n()));
    inverse_odd_rotations(block.data(), params, static_cast<unsigned>(degree));
  }
  void emit() {
    inverse_dct(out.data(), x.data(), 1, work.data(), degree);
    samples.insert(samples.end(), out.begin(), out.end());
  }
  void opening(const std::vector<double>& target) {
    load(target);
    for (std::size_t i = 0; i < n(); i += 2) held[i] = block[i + 1];
  }
  void middle(const std::vector<double>& target) {
    load(target);
    butterfly_halves(block.data(), static_cast<unsigned>(degree));
    overlap_pairs(x.data(), held.data(), block.data(), static_cast<unsigned>(degree));
    held = block;
    emit();
  }
  void closing(const std::vector<double>& target) {
    load(target);
    for (std::size_t i = 0; i < n(); i += 2) {
      x[i] = held[i] - block[i + 1];
      x[i + 1] = held[i] + block[i + 1];
    }
    emit();
  }
};

TEST(LappedAnalysis, UnquantizedRunsComeBackThroughTheSynthesis) {
  struct Case {
    int degree;
    std::size_t blocks;
  };
  // Degree 5 is the smallest block (position degree 8, code 3); one-block
  // runs have no middle block at all.
  const Case cases[] = {{5, 1}, {5, 9}, {8, 4}, {10, 2}, {12, 3}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> noise(-20000.0f, 20000.0f);
  for (const Case& c : cases) {
    const RotationTable table = build_rotation_table(static_cast<unsigned>(c.degree));
    const std::size_t n = std::size_t{1} << c.degree;
    std::vector<float> samples(n * c.blocks);
    for (std::size_t t = 0; t < samples.size(); ++t) {
      samples[t] = noise(rng) * 0.5f + 10000.0f * static_cast<float>(std::sin(0.01 * t));
    }

    LappedAnalysis analysis;
    ASSERT_EQ(lapped_analysis_init(analysis, 12), 0);
    lapped_analysis_open_run(analysis, c.degree, table.data());
    RunSynthesis synthesis(c.degree, table.data());
    std::vector<double> target(n);
    for (std::size_t b = 0; b < c.blocks; ++b) {
      lapped_analysis_add_block(analysis, samples.data() + b * n, target.data());
      if (b == 0) {
        for (std::size_t i = 0; i < n; i += 2) ASSERT_EQ(target[i], 0.0);
        synthesis.opening(target);
      } else {
        synthesis.middle(target);
      }
    }
    lapped_analysis_close_run(analysis, target.data());
    for (std::size_t i = 0; i < n; i += 2) ASSERT_EQ(target[i], 0.0);
    synthesis.closing(target);

    ASSERT_EQ(synthesis.samples.size(), samples.size());
    double worst = 0.0;
    for (std::size_t t = 0; t < samples.size(); ++t) {
      worst = std::max(worst, std::fabs(static_cast<double>(synthesis.samples[t]) - samples[t]));
    }
    // The float arithmetic of the decoder alone loses about 0.35 at 4096
    // points at this amplitude; a float forward transform loses over twice
    // as much.
    EXPECT_LT(worst, 0.5) << "degree " << c.degree << ", " << c.blocks << " blocks";
  }
}

}  // namespace
}  // namespace tamrak::testing
