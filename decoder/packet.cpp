#include "decoder/packet.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "bitstream/symbol_decoder.h"
#include "decoder/block_reconstruction.h"
#include "support/allocate.h"

namespace tamrak {
namespace {

constexpr int NO_CODE = -1;
constexpr int MAX_CHANNELS = 2;

// One packet's dimensions: positions of B samples per channel.
struct PacketShape {
  std::uint64_t rounded_length;  // L: sample_count rounded up to whole positions
  std::uint64_t positions;       // P
  std::uint64_t entries;         // E = P × Ch
  std::uint64_t coefficients;    // K = L × Ch
  std::uint64_t max_pairs;       // most parameter pairs a packet can carry
};

PacketShape packet_shape(const DecoderState& state, std::uint32_t sample_count) {
  const std::uint64_t block = std::uint64_t{1} << state.info.position_degree;
  const std::uint64_t channels = state.info.channel_count;
  PacketShape shape;
  shape.positions = (std::uint64_t{sample_count} + block - 1) / block;
  shape.rounded_length = shape.positions * block;
  shape.entries = shape.positions * channels;
  shape.coefficients = shape.rounded_length * channels;
  // Eight block pairs per entry at most, plus one pair for every run: a run
  // that opens at a change of code follows an entry of at most four blocks,
  // so the total stays within 8 × E, and the final pairs add Ch.
  shape.max_pairs = 8 * shape.entries + channels;
  return shape;
}

template <class T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// Sizes the five packet buffers for a packet of `shape`; they only grow.
bool reserve_packet_buffers(DecoderState& state, const PacketShape& shape) {
  if (shape.rounded_length <= state.capacity) return true;
  release(state.coefficients);
  release(state.symbol_bytes);
  release(state.degree_codes);
  release(state.weight_codes);
  release(state.scale_codes);
  state.capacity = 0;
  const bool allocated = allocate_zeroed(state.coefficients, shape.coefficients) &&
                         allocate_zeroed(state.symbol_bytes, 2 * shape.coefficients) &&
                         allocate_zeroed(state.degree_codes, shape.entries) &&
                         allocate_zeroed(state.weight_codes, shape.max_pairs) &&
                         allocate_zeroed(state.scale_codes, shape.max_pairs);
  if (!allocated) {
    std::fprintf(state.errors, "tamrak: error: out of memory for a packet of %" PRIu64
                 " samples per channel\n", shape.rounded_length);
    state.out_of_memory = true;
    return false;
  }
  state.capacity = static_cast<std::uint32_t>(shape.rounded_length);
  return true;
}

void read_pair(DecoderState& state, BitStream& stream) {
  *state.weight_cursor++ = get_bits(stream, 32);
  *state.scale_cursor++ = static_cast<std::int32_t>(get_bits(stream, 16));
}

// Degree codes and parameter pairs in the order the block schedule takes
// them. Reads past the end of the data give short values; the packet then
// fails at its second marker.
void read_parameter_section(DecoderState& state, BitStream& stream, const PacketShape& shape) {
  const std::uint32_t channels = state.info.channel_count;
  state.degree_cursor = state.degree_codes.data();
  state.weight_cursor = state.weight_codes.data();
  state.scale_cursor = state.scale_codes.data();
  int previous[MAX_CHANNELS] = {NO_CODE, NO_CODE};
  for (std::uint64_t p = 0; p < shape.positions; ++p) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      const int u = static_cast<int>(get_bits(stream, 2));
      *state.degree_cursor++ = static_cast<std::uint8_t>(u);
      if (u != previous[c]) {
        if (p > 0) read_pair(state, stream);  // the closing block of the old run
        previous[c] = u;
      }
      for (int b = 0; b < (1 << u); ++b) read_pair(state, stream);
    }
  }
  if (shape.positions > 0) {
    for (std::uint32_t c = 0; c < channels; ++c) read_pair(state, stream);
  }
}

// Coefficient of row j, column k: the high byte at j × E + k (signed) and the
// low byte K further on; the high byte travels XORed with the low byte's
// sign extension. Columns are stored one after another.
void rebuild_coefficients(DecoderState& state, const PacketShape& shape) {
  const std::size_t block = std::size_t{1} << state.info.position_degree;
  const std::size_t entries = shape.entries;
  const std::uint8_t* high = state.symbol_bytes.data();
  const std::uint8_t* low = high + shape.coefficients;
  std::int32_t* out = state.coefficients.data();
  for (std::size_t k = 0; k < entries; ++k) {
    for (std::size_t j = 0; j < block; ++j) {
      const std::int32_t h = static_cast<std::int8_t>(high[j * entries + k]);
      const std::int32_t l = low[j * entries + k];
      const std::int32_t sign = l >= 128 ? -1 : 0;
      out[k * block + j] = (h ^ sign) * 256 + l;
    }
  }
}

// Per-channel bookkeeping of the block schedule.
struct ChannelRun {
  int previous = NO_CODE;
  std::uint64_t owed = 0;
  std::int16_t* out = nullptr;
};

struct Schedule {
  DecoderState& state;
  ChannelRun channels[MAX_CHANNELS];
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

  template <class BlockFunction>
  int emit(ChannelRun& run, BlockFunction block) {
    const std::uint64_t count = std::min<std::uint64_t>(run.owed, state.block_size);
    const int result = block(state, run.out, static_cast<int>(count));
    run.owed -= count;
    run.out += count * state.info.channel_count;
    return result;
  }
};

int run_block_schedule(DecoderState& state, const PacketShape& shape, std::uint32_t sample_count,
                       std::int16_t* samples) {
  // A packet of no samples has no blocks, and may come without a sample
  // buffer: no output position may be formed from it.
  if (shape.positions == 0) return 0;
  const std::uint32_t channels = state.info.channel_count;
  state.degree_cursor = state.degree_codes.data();
  state.weight_cursor = state.weight_codes.data();
  state.scale_cursor = state.scale_codes.data();
  state.coefficient_cursor = state.coefficients.data();
  Schedule schedule{state, {}, NO_CODE};
  for (std::uint32_t c = 0; c < channels; ++c) {
    schedule.channels[c].owed = sample_count;
    schedule.channels[c].out = samples + c;
  }

  for (std::uint64_t p = 0; p < shape.positions; ++p) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      ChannelRun& run = schedule.channels[c];
      const int u = *state.degree_cursor++;
      schedule.select_lap_slot(c);
      bool opened = false;
      if (u != run.previous) {
        if (p > 0) {
          if (schedule.activate(run.previous) != 0) return 1;
          if (schedule.emit(run, decode_closing_block) != 0) return 1;
        }
        run.previous = u;
        opened = true;
      }
      if (schedule.activate(u) != 0) return 1;
      for (int b = 0; b < (1 << u); ++b) {
        const int result = (b == 0 && opened) ? decode_opening_block(state)
                                               : schedule.emit(run, decode_middle_block);
        if (result != 0) return 1;
      }
    }
  }
  if (shape.positions > 0) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      ChannelRun& run = schedule.channels[c];
      schedule.select_lap_slot(c);
      if (schedule.activate(run.previous) != 0) return 1;
      if (schedule.emit(run, decode_closing_block) != 0) return 1;
    }
  }
  return 0;
}

}  // namespace

int decode_lossy_packet(DecoderState& state, BitStream& stream, const PacketHeader& header,
                        std::int16_t* samples) {
  const std::uint32_t sample_count = packet_sample_count(header);
  const PacketShape shape = packet_shape(state, sample_count);
  if (shape.coefficients > MAX_PACKET_COEFFICIENTS) {
    std::fprintf(state.errors,
                 "tamrak: error: a packet of %" PRIu32
                 " samples per channel is larger than this converter accepts; "
                 "conversion stopped there\n",
                 sample_count);
    return 1;
  }
  if (!reserve_packet_buffers(state, shape)) return 1;
  if (get_bit(stream) != 0) return 1;
  read_parameter_section(state, stream, shape);
  if (get_bit(stream) != 0) return 1;
  if (state.info.coder_code == CODER_NEMESIS) {
    std::fputs("NEMESIS compression... nope.\n", state.console);
    return -1;
  }
  if (packet_fresh_model(header) && reset_symbol_model(stream) != 0) {
    state.out_of_memory = true;
    return 1;
  }
  const auto byte_count = static_cast<std::uint32_t>(2 * shape.coefficients);
  if (read_symbols(stream, state.symbol_bytes.data(), byte_count) < byte_count) return 1;
  rebuild_coefficients(state, shape);
  return run_block_schedule(state, shape, sample_count, samples);
}

int decode_packet(DecoderState& state, BitStream& stream, const PacketHeader& header,
                  std::int16_t* samples) {
  reset_bits(stream);
  switch (state.info.transform_code) {
    case TRANSFORM_LAPPED:
      return decode_lossy_packet(state, stream, header, samples);
    case TRANSFORM_LAPPED_0X105:
      // No stage combines channels: mono decodes like 5, stereo is refused.
      if (state.info.channel_count == 2) return -1;
      return decode_lossy_packet(state, stream, header, samples);
    case TRANSFORM_LOSSLESS:
      return (state.info.bits_per_sample == 8 || state.info.bits_per_sample == 16) ? -1 : 1;
    default:
      return 1;
  }
}

}  // namespace tamrak
