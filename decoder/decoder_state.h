#pragma once
// The lossy decoder's one state record: the stream's information block, every
// buffer, the cursors through which one packet's parameters and coefficients
// are consumed, and the block degree in force.
//
// Long-lived: info, the S- and Ch-sized buffers, lap_buffers, the degree in
// force with its rotation table and division points, the packet buffers
// (which only grow). Per packet: the cursors.

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "driver/file_records.h"
#include "transform/lapped_transform.h"

namespace tamrak {

// Division-point offsets relative to the block degree.
constexpr std::array<int, 7> DIVISION_OFFSETS = {-6, -6, -5, -4, -3, -2, -1};

struct DecoderState {
  SoundInfo info;
  std::uint32_t capacity = 0;  // samples per channel the packet buffers hold

  std::vector<std::int32_t> interleave_scratch;  // B × Ch
  std::vector<std::int32_t> coefficients;        // capacity × Ch
  std::vector<std::uint8_t> symbol_bytes;        // capacity × Ch × 2
  std::vector<std::uint8_t> degree_codes;        // positions × Ch
  std::vector<std::uint32_t> weight_codes;       // room for every pair a packet can carry
  std::vector<std::int32_t> scale_codes;         // same count as weight_codes
  std::vector<float> work_a;                     // B × Ch
  std::vector<float> work_b;                     // B × Ch
  std::vector<float> work_c;                     // B
  std::vector<float> weight_table;               // B
  std::vector<float> lap_buffers;                // Ch lap slots of B floats

  std::uint8_t* degree_cursor = nullptr;
  std::uint32_t* weight_cursor = nullptr;
  std::int32_t* scale_cursor = nullptr;
  const std::int32_t* coefficient_cursor = nullptr;
  float* lap_cursor = nullptr;

  std::int32_t current_degree = 0;
  std::uint32_t block_size = 0;
  // The rotation table of current_degree. Tables depend only on the degree,
  // so each is built the first time its degree comes into force and kept in
  // rotation_tables; switching degree back and forth costs nothing.
  const RotationParam* rotation_params = nullptr;
  std::array<RotationTable, 13> rotation_tables;
  std::array<std::int32_t, 7> division_points{};

  // Where the decoder's console messages and its error messages go.
  std::FILE* console = stdout;
  std::FILE* errors = stderr;

  // Set, with a message on standard error, when an allocation failed; the
  // conversion then ends in order and reports it.
  bool out_of_memory = false;
};

// Validates the information block and allocates the buffers that depend on
// the largest block and the channel count. 0: accepted; 1: refused (nothing
// allocated) or out of memory (message on standard error).
int decoder_setup(DecoderState& state);

// Puts block degree `degree` (5..12) in force: rotation table, division
// points, current_degree and block_size. Gives 0, or 1 when the rotation
// table cannot be allocated (out_of_memory is set).
int set_block_degree(DecoderState& state, int degree);

// The seven division points of a block of 2^degree samples. For degree >= 6:
// N/128, 3N/128, 3N/64, 3N/32, 3N/16, 3N/8, 3N/4 (fraction dropped); degree 5
// uses the same formulas, giving 0, 0, 1, 3, 6, 12, 24.
std::array<std::int32_t, 7> division_points_for(int degree);

}  // namespace tamrak
