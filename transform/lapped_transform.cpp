#include "transform/lapped_transform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

#include "support/allocate.h"

namespace tamrak {

namespace {

constexpr std::size_t GROUP_SIZE = 7;   // rotations per group
constexpr std::size_t CHAIN_SIZE = 8;   // members per full chain
constexpr std::size_t LEVEL_RATIO = 8;  // spacing ratio between levels

// Number of spacings 2, 16, 128, … below n, but at least one.
std::size_t group_count(std::size_t n) {
  std::size_t groups = 1;
  for (std::size_t e = 2 * LEVEL_RATIO; e < n; e *= LEVEL_RATIO) {
    ++groups;
  }
  return groups;
}

}  // namespace

RotationTable build_rotation_table(unsigned degree) {
  const std::size_t n = std::size_t{1} << degree;
  std::size_t room_groups = 1;
  for (std::size_t h = n / 2; h > 7; h >>= 3) {
    ++room_groups;
  }
  RotationTable table;
  if (!allocate_zeroed(table, (GROUP_SIZE + 1) * room_groups)) {
    return table;
  }

  const double delta = std::numbers::pi / static_cast<double>(2 * n);
  std::size_t e = 2;
  for (std::size_t g = 0;; ++g) {
    // y is the length of (w_0, …, w_k), carried through the stored floats so
    // that each angle continues from the rotation actually applied.
    double y = 1.0;
    for (std::size_t k = 0; k < GROUP_SIZE; ++k) {
      const double x = std::cos(static_cast<double>((k + 1) * e) * delta);
      const double theta = std::atan2(y, x);
      RotationParam& entry = table[GROUP_SIZE * g + k];
      entry.sine = static_cast<float>(std::sin(theta));
      entry.cosine = static_cast<float>(std::cos(theta));
      y = x * static_cast<double>(entry.cosine) + y * static_cast<double>(entry.sine);
    }
    e *= LEVEL_RATIO;
    if (e >= n) {
      break;
    }
  }
  return table;
}

std::size_t rotation_levels(unsigned degree) { return group_count(std::size_t{1} << degree); }

// Degrees below 4 follow the same rule: level 0 is then a single top-level
// chain of N/2 members.
void inverse_odd_rotations(float* values, const RotationParam* params, unsigned degree) {
  // Top level first: each level's chains end in members of the level above,
  // which must already hold their final values.
  for (std::size_t g = rotation_levels(degree); g-- > 0;) {
    inverse_odd_rotation_level(values, params, degree, g, 0);
  }
}

void inverse_odd_rotation_level(float* values, const RotationParam* params, unsigned degree,
                                std::size_t level, std::size_t first_chain) {
  const std::size_t n = std::size_t{1} << degree;
  const std::size_t e = std::size_t{2} << (3 * level);
  const std::size_t members = n / e;
  const std::size_t chain = std::min(CHAIN_SIZE, members);
  if (chain < 2) {
    return;  // degree 1 or less: nothing to rotate
  }
  const RotationParam* group = params + GROUP_SIZE * level;
  for (std::size_t first = first_chain * chain; first + chain <= members; first += chain) {
    // Member t (0-based within the level) sits at index e·(t+1) − 1.
    float* base = values + e * (first + 1) - 1;
    for (std::size_t j = chain - 1; j-- > 0;) {
      float& lower = base[e * j];
      float& upper = base[e * (j + 1)];
      const double a = lower;
      const double b = upper;
      const double s = group[j].sine;
      const double c = group[j].cosine;
      lower = static_cast<float>(c * a + s * b);
      upper = static_cast<float>(c * b - s * a);
    }
  }
}

void butterfly_halves(float* values, unsigned degree) {
  const std::size_t n = std::size_t{1} << degree;
  for (std::size_t i = 0; i < n; i += 2) {
    const double a = values[i];
    const double b = values[i + 1];
    values[i] = static_cast<float>((a + b) * 0.5);
    values[i + 1] = static_cast<float>((a - b) * 0.5);
  }
}

void butterfly_overlap(float* out, float* lap, const float* values, unsigned degree) {
  const std::size_t n = std::size_t{1} << degree;
  for (std::size_t i = 0; i < n; i += 2) {
    const double a = values[i];
    const double b = values[i + 1];
    const float even = static_cast<float>((a + b) * 0.5);
    const float odd = static_cast<float>((a - b) * 0.5);
    const double held = lap[i];
    out[i] = static_cast<float>(held + static_cast<double>(odd));
    out[i + 1] = static_cast<float>(held - static_cast<double>(odd));
    lap[i] = even;
    lap[i + 1] = odd;
  }
}

void overlap_pairs(float* out, const float* held, const float* current, unsigned degree) {
  const std::size_t n = std::size_t{1} << degree;
  for (std::size_t i = 0; i < n; i += 2) {
    const double a = held[i];
    const double b = current[i + 1];
    out[i] = static_cast<float>(a + b);
    out[i + 1] = static_cast<float>(a - b);
  }
}

}  // namespace tamrak
