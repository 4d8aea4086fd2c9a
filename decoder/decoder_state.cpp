/*
 * Decides whether a stream's information block can be decoded and prepares a DecoderState for it.
 * decoder_setup must succeed before any packet is synthesized: it checks the block, sizes the
 * buffers and puts the largest degree in force. From then on the block schedule calls
 * set_block_degree whenever the degree changes, and dequantization reads the division points and
 * block size left there.
 */
#include "decoder/decoder_state.h"

#include "support/allocate.h"

namespace tamrak {
namespace {

bool accepts_lossless(const SoundInfo& info) {
  // position_degree and lap_factor are not checked here, so nothing on the lossless path may rely
  // on their range.
  return info.coder_code == CODER_HUFFMAN_ALT &&
         (info.channel_count == 1 || info.channel_count == 2) &&
         (info.bits_per_sample == 8 || info.bits_per_sample == 16);
}

bool accepts_lapped(const SoundInfo& info) {
  const bool known_coder = info.coder_code == CODER_HUFFMAN ||
                           info.coder_code == CODER_HUFFMAN_ALT ||
                           info.coder_code == CODER_NEMESIS;
  // The upper limit of 12 is also the last index of rotation_tables, and two channels is the most
  // the block schedule has room for.
  return known_coder && (info.channel_count == 1 || info.channel_count == 2) &&
         info.bits_per_sample == 16 && info.position_degree >= 8 &&
         info.position_degree <= 12 && info.lap_factor == 1;
}

}  // namespace

bool sound_info_accepted(const SoundInfo& info) {
  switch (info.transform_code) {
    case TRANSFORM_LOSSLESS: return accepts_lossless(info);
    case TRANSFORM_LAPPED:
    case TRANSFORM_LAPPED_0X105: return accepts_lapped(info);
    default: return false;
  }
}

std::array<std::int32_t, 7> division_points_for(int degree) {
  // Seven bands that double in width from the second on; each point is its
  // band's midpoint. Written as multiples of N/128 so that degree 5, whose
  // first bands are narrower than a coefficient, gets the same points with
  // the fraction dropped (0, 0, 1, 3, 6, 12, 24) instead of a zero width.
  static constexpr std::array<std::int32_t, 7> MIDPOINTS_IN_128THS = {1, 3, 6, 12, 24, 48, 96};
  std::array<std::int32_t, 7> points{};
  const std::int64_t n = std::int64_t{1} << degree;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Degree 8 has n = 256, giving 2, 6, 12, 24, 48, 96 and 192.
    points[i] = static_cast<std::int32_t>(n * MIDPOINTS_IN_128THS[i] / 128);
  }
  return points;
}

int set_block_degree(DecoderState& state, int degree) {
  if (degree < 4 || degree >= static_cast<int>(state.rotation_tables.size())) return 1;
  RotationTable& table = state.rotation_tables[static_cast<std::size_t>(degree)];
  // An empty table means not built yet, so a failed build is tried again on the next call. The
  // fields below change only once the table exists, which keeps the previous degree wholly in
  // force on failure.
  if (table.empty()) {
    table = build_rotation_table(static_cast<unsigned>(degree));
    if (table.empty()) {
      state.event = {EventKind::OUT_OF_MEMORY_ROTATION_TABLE, 0};
      return 1;
    }
  }
  state.rotation_params = table.data();
  state.division_points = division_points_for(degree);
  state.current_degree = degree;
  state.block_size = std::uint32_t{1} << degree;
  return 0;
}

int decoder_setup(DecoderState& state) {
  const SoundInfo& info = state.info;
  state.event = {};
  if (!sound_info_accepted(info)) {
    state.event = {EventKind::STREAM_REFUSED, 0};
    return 1;
  }
  // Must come before the shift below, whose degree is unchecked for lossless streams.
  if (info.transform_code == TRANSFORM_LOSSLESS) return 0;

  const std::size_t block = std::size_t{1} << info.position_degree;
  const std::size_t channels = info.channel_count;
  const bool allocated = allocate_zeroed(state.interleave_scratch, block * channels) &&
                         allocate_zeroed(state.transform_values, block * channels) &&
                         allocate_zeroed(state.dct_output, block * channels) &&
                         allocate_zeroed(state.dct_input, block) &&
                         allocate_zeroed(state.weight_table, block) &&
                         allocate_zeroed(state.weight_products, block) &&
                         allocate_zeroed(state.lap_buffers, channels * info.lap_factor * block);
  // The weight table was just refilled, so a key kept from an earlier set-up would make
  // dequantize_block reuse weights that are gone. Count 0 matches no block.
  state.weight_table_key = {};
  if (!allocated) {
    state.event = {EventKind::OUT_OF_MEMORY_DECODER_BUFFERS, 0};
    return 1;
  }
  return set_block_degree(state, static_cast<int>(info.position_degree));
}

}  // namespace tamrak
