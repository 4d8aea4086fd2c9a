#include "encoder/block_switching.h"

#include <algorithm>
#include <numeric>

namespace tamrak {
namespace {

// A sub-block whose energy exceeds the mean of the eight before it by these
// ratios asks for blocks of 1/2, 1/4 or 1/8 of the position. Below an RMS of
// 50 (16-bit scale) nothing counts as an attack, so quiet noise never
// switches.
constexpr std::array<double, 3> ATTACK_RATIOS = {6.0, 15.0, 40.0};
constexpr double QUIET_RMS = 50.0;

std::uint8_t transient_code(std::array<double, TRANSIENT_SUBBLOCKS>& history, const float* samples,
                            std::size_t position_size) {
  const std::size_t length = position_size / TRANSIENT_SUBBLOCKS;
  const double floor = QUIET_RMS * QUIET_RMS * static_cast<double>(length);
  double attack = 0.0;
  for (std::size_t i = 0; i < TRANSIENT_SUBBLOCKS; ++i) {
    double energy = 0.0;
    for (std::size_t t = 0; t < length; ++t) {
      const double v = samples[i * length + t];
      energy += v * v;
    }
    const double background =
        std::accumulate(history.begin(), history.end(), 0.0) / TRANSIENT_SUBBLOCKS;
    attack = std::max(attack, energy / (background + floor));
    std::rotate(history.begin(), history.begin() + 1, history.end());
    history.back() = energy;
  }
  std::uint8_t code = 0;
  for (double ratio : ATTACK_RATIOS) {
    if (attack > ratio) ++code;
  }
  return code;
}

}  // namespace

void block_switcher_init(BlockSwitcher& switcher, BlockSwitching mode, std::uint8_t fixed_code,
                         std::uint32_t seed, std::uint32_t channel_count) {
  switcher.mode = mode;
  switcher.fixed_code = fixed_code;
  switcher.random.seed(seed);
  switcher.history.assign(channel_count, {});
}

std::uint8_t choose_degree_code(BlockSwitcher& switcher, std::uint32_t channel,
                                const float* samples, std::size_t position_size) {
  switch (switcher.mode) {
    case BlockSwitching::fixed:
      return switcher.fixed_code;
    case BlockSwitching::random:
      // The raw engine output, not a distribution: the same seed gives the
      // same pattern with every standard library.
      return static_cast<std::uint8_t>(switcher.random() % 4);
    case BlockSwitching::transient:
      break;
  }
  return transient_code(switcher.history[channel], samples, position_size);
}

}  // namespace tamrak
