#pragma once
// The synthesis context: everything one thread needs to turn a packet record
// (packet_record.h) into samples. It holds the stream's information block,
// the buffers sized by the largest block and the channel count, the block
// degree in force with its rotation tables, the lap slots, and the cursors
// through which one packet's parameters and coefficients are consumed.
//
// Nothing in it carries from one packet to the next: the first block of every
// packet puts its own degree in force and fills its channel's lap slot before
// any block reads it, so two contexts of one stream can synthesize two
// packets at the same time. The rotation tables built for a degree are kept
// as a cache.

#include <array>
#include <cstdint>
#include <vector>

#include "decoder/decode_event.h"
#include "format/file_records.h"
#include "decoder/kernel_table.h"
#include "support/kernel_level.h"
#include "transform/lapped_transform.h"

namespace tamrak {

struct DecoderState {
  SoundInfo info;

  std::vector<std::int32_t> interleave_scratch;  // B × Ch
  // One block through dequantization, rotations and butterflies; then the
  // inverse DCT's scratch.
  std::vector<float> transform_values;  // B × Ch
  std::vector<float> dct_output;        // B × Ch: the block's samples before rounding
  std::vector<float> dct_input;         // B: the overlapped block
  std::vector<float> weight_table;      // B
  // The codes whose reciprocal weights weight_table holds; a block of the
  // same size and codes as the one before reuses them. count 0: none.
  struct WeightTableKey {
    int count = 0;
    std::uint32_t weight_code = 0;
    std::int32_t scale_code = 0;
    std::array<std::int32_t, 7> division_points{};
    bool operator==(const WeightTableKey&) const = default;
  } weight_table_key;
  // sqrt(2/N)·scale_code·weight_table[k] in double for the same key, when
  // allocated (B entries): the block's products with its coefficients then
  // take one multiplication each.
  std::vector<double> weight_products;  // B
  std::vector<float> lap_buffers;       // Ch lap slots of B floats

  const std::uint8_t* degree_cursor = nullptr;
  const std::uint32_t* weight_cursor = nullptr;
  const std::int32_t* scale_cursor = nullptr;
  const std::int32_t* coefficient_cursor = nullptr;
  float* lap_cursor = nullptr;

  // The kernels this decoder runs, chosen once with its level; every level
  // gives the same bits.
  const KernelTable* kernels = &kernel_table(best_kernel_level());

  std::int32_t current_degree = 0;
  std::uint32_t block_size = 0;
  // The rotation table of current_degree. Tables depend only on the degree,
  // so each is built the first time its degree comes into force and kept in
  // rotation_tables; switching degree back and forth costs nothing.
  const RotationParam* rotation_params = nullptr;
  std::array<RotationTable, 13> rotation_tables;
  std::array<std::int32_t, 7> division_points{};

  // Why set-up or the last packet failed or was refused; NONE otherwise.
  DecodeEvent event;
};

// Whether set-up takes the information block: a lapped-transform or lossless
// stream of a shape the decoder knows. Allocates nothing.
bool sound_info_accepted(const SoundInfo& info);

// Validates the information block and allocates the buffers that depend on
// the largest block and the channel count. 0: accepted; 1: refused (nothing
// allocated, event STREAM_REFUSED) or out of memory (event says which).
int decoder_setup(DecoderState& state);

// Puts block degree `degree` (5..12) in force: rotation table, division
// points, current_degree and block_size. Gives 0, or 1 when the rotation
// table cannot be allocated (event OUT_OF_MEMORY_ROTATION_TABLE).
int set_block_degree(DecoderState& state, int degree);

// The seven division points of a block of 2^degree samples. For degree >= 6:
// N/128, 3N/128, 3N/64, 3N/32, 3N/16, 3N/8, 3N/4 (fraction dropped); degree 5
// uses the same formulas, giving 0, 0, 1, 3, 6, 12, 24.
std::array<std::int32_t, 7> division_points_for(int degree);

}  // namespace tamrak
