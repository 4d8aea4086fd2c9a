#include "decoder/block_schedule.h"

#include <algorithm>
#include <type_traits>

#include "decoder/block_reconstruction.h"

namespace tamrak {
namespace {

constexpr int NO_CODE = -1;
constexpr int MAX_CHANNELS = 2;

// Per-channel bookkeeping of the block schedule.
template <class Sample>
struct ChannelRun {
  int previous = NO_CODE;
  std::uint64_t owed = 0;
  Sample* out = nullptr;
};

template <class Sample>
struct Schedule {
  DecoderState& state;
  ChannelRun<Sample> channels[MAX_CHANNELS];
  int active = NO_CODE;  // the degree code whose degree is in force

  int activate(int code) {
    if (code == active) return 0;
    active = code;
    return set_block_degree(state, static_cast<int>(state.info.position_degree) - code);
  }

  void select_lap_slot(std::uint32_t c) {
    const std::size_t slot = std::size_t{state.info.lap_factor} << state.info.position_degree;
    state.lap_cursor = state.lap_buffers.data() + c * slot;
  }

  // Runs a block that produces samples: up to one block of what the channel
  // still owes, at the channel's next output position.
  template <class BlockFunction>
  int run_output_block(ChannelRun<Sample>& run, BlockFunction block) {
    const std::uint64_t count = std::min<std::uint64_t>(run.owed, state.block_size);
    const int result = block(state, run.out, static_cast<int>(count));
    run.owed -= count;
    run.out += count * state.info.channel_count;
    return result;
  }
};

template <class Sample>
int synthesize(DecoderState& state, PacketRecord& record, Sample* samples) {
  const PacketShape& shape = record.shape;
  // A packet of no samples has no blocks, and may come without a sample
  // buffer: no output position may be formed from it.
  if (shape.positions == 0) return 0;
  if (!assemble_coefficients(record, state.info, *state.kernels)) {
    state.event = {EventKind::OUT_OF_MEMORY_PACKET_BUFFERS, shape.rounded_length};
    return 1;
  }
  const std::uint32_t channels = state.info.channel_count;
  state.degree_cursor = record.degree_codes.data();
  state.weight_cursor = record.weight_codes.data();
  state.scale_cursor = record.scale_codes.data();
  state.coefficient_cursor = record.coefficients.data();
  // The first block of the packet puts its own degree in force.
  Schedule<Sample> schedule{state, {}, NO_CODE};
  // The block functions for this sample type.
  int (*middle)(DecoderState&, Sample*, int) = nullptr;
  int (*closing)(DecoderState&, Sample*, int) = nullptr;
  if constexpr (std::is_same_v<Sample, float>) {
    middle = decode_middle_block_float;
    closing = decode_closing_block_float;
  } else {
    middle = decode_middle_block;
    closing = decode_closing_block;
  }
  for (std::uint32_t c = 0; c < channels; ++c) {
    schedule.channels[c].owed = record.sample_count;
    schedule.channels[c].out = samples + c;
  }

  for (std::uint64_t p = 0; p < shape.positions; ++p) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      ChannelRun<Sample>& run = schedule.channels[c];
      const int u = *state.degree_cursor++;
      schedule.select_lap_slot(c);
      bool opened = false;
      if (u != run.previous) {
        if (p > 0) {
          if (schedule.activate(run.previous) != 0) return 1;
          if (schedule.run_output_block(run, closing) != 0) return 1;
        }
        run.previous = u;
        opened = true;
      }
      if (schedule.activate(u) != 0) return 1;
      for (int b = 0; b < (1 << u); ++b) {
        const int result = (b == 0 && opened) ? decode_opening_block(state)
                                               : schedule.run_output_block(run, middle);
        if (result != 0) return 1;
      }
    }
  }
  for (std::uint32_t c = 0; c < channels; ++c) {
    ChannelRun<Sample>& run = schedule.channels[c];
    schedule.select_lap_slot(c);
    if (schedule.activate(run.previous) != 0) return 1;
    if (schedule.run_output_block(run, closing) != 0) return 1;
  }
  return 0;
}

}  // namespace

int synthesize_packet(DecoderState& state, PacketRecord& record, std::int16_t* samples) {
  return synthesize(state, record, samples);
}
int synthesize_packet_float(DecoderState& state, PacketRecord& record, float* samples) {
  return synthesize(state, record, samples);
}

}  // namespace tamrak
