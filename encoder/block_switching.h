#pragma once
// The choice of each position's degree code (blocks of 2^(S − code)
// samples): a transient detector, one fixed code, or a seeded random pattern
// that exercises every code and every kind of switch.

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tamrak {

enum class BlockSwitching {
  transient,  // shorter blocks where the energy rises sharply
  fixed,      // every position takes fixed_code
  random,     // codes 0..3 drawn from a generator seeded with `seed`
};

// Sub-blocks per position that the transient detector measures.
constexpr std::size_t TRANSIENT_SUBBLOCKS = 8;

struct BlockSwitcher {
  BlockSwitching mode = BlockSwitching::transient;
  std::uint8_t fixed_code = 0;
  std::mt19937 random;
  // Per channel: the energies of the last TRANSIENT_SUBBLOCKS sub-blocks
  // seen, carried from position to position and packet to packet.
  std::vector<std::array<double, TRANSIENT_SUBBLOCKS>> history;
};

void block_switcher_init(BlockSwitcher& switcher, BlockSwitching mode, std::uint8_t fixed_code,
                         std::uint32_t seed, std::uint32_t channel_count);

// The degree code of one position of one channel: `samples` are the
// position's `position_size` samples (a multiple of TRANSIENT_SUBBLOCKS),
// `channel` indexes the detector's history. Calls must come in stream order
// (positions in order, channels in order within one).
std::uint8_t choose_degree_code(BlockSwitcher& switcher, std::uint32_t channel,
                                const float* samples, std::size_t position_size);

}  // namespace tamrak
