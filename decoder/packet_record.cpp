#include "decoder/packet_record.h"

#include "bitstream/symbol_decoder.h"
#include "decoder/coefficients.h"
#include "support/allocate.h"

namespace tamrak {
namespace {

constexpr int NO_CODE = -1;
constexpr int MAX_CHANNELS = 2;

template <class T>
void release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// Sizes the four buffers the entropy stage fills for a packet of `shape`;
// they only grow.
bool reserve_record_buffers(PacketRecord& record, const PacketShape& shape) {
  if (shape.rounded_length <= record.capacity) return true;
  release(record.symbol_bytes);
  release(record.degree_codes);
  release(record.weight_codes);
  release(record.scale_codes);
  record.capacity = 0;
  const bool allocated = allocate_zeroed(record.symbol_bytes, 2 * shape.coefficients) &&
                         allocate_zeroed(record.degree_codes, shape.entries) &&
                         allocate_zeroed(record.weight_codes, shape.max_pairs) &&
                         allocate_zeroed(record.scale_codes, shape.max_pairs);
  if (!allocated) return false;
  record.capacity = shape.rounded_length;
  return true;
}

// One pair into the next free place. The section never holds more than
// max_pairs pairs (see packet_shape); a pair beyond the arrays' end fails
// the packet instead of being stored.
bool read_pair(PacketRecord& record, BitStream& stream) {
  if (record.pair_count >= record.weight_codes.size()) return false;
  record.weight_codes[record.pair_count] = get_bits(stream, 32);
  record.scale_codes[record.pair_count] = static_cast<std::int32_t>(get_bits(stream, 16));
  ++record.pair_count;
  return true;
}

// Degree codes and parameter pairs in the order the block schedule takes
// them. Reads past the end of the data give short values; the packet then
// fails at its second marker.
bool read_parameter_section(PacketRecord& record, BitStream& stream, std::uint32_t channels) {
  const PacketShape& shape = record.shape;
  std::uint8_t* degree = record.degree_codes.data();
  record.pair_count = 0;
  int previous[MAX_CHANNELS] = {NO_CODE, NO_CODE};
  for (std::uint64_t p = 0; p < shape.positions; ++p) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      const int u = static_cast<int>(get_bits(stream, 2));
      *degree++ = static_cast<std::uint8_t>(u);
      if (u != previous[c]) {
        // The closing block of the old run.
        if (p > 0 && !read_pair(record, stream)) return false;
        previous[c] = u;
      }
      for (int b = 0; b < (1 << u); ++b) {
        if (!read_pair(record, stream)) return false;
      }
    }
  }
  if (shape.positions > 0) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      if (!read_pair(record, stream)) return false;
    }
  }
  return true;
}

bool read_coefficient_bytes(PacketRecord& record, BitStream& stream) {
  const auto byte_count = static_cast<std::uint32_t>(2 * record.shape.coefficients);
  return read_symbols(stream, record.symbol_bytes.data(), byte_count) >= byte_count;
}

}  // namespace

PacketShape packet_shape(const SoundInfo& info, std::uint32_t sample_count) {
  const std::uint64_t block = std::uint64_t{1} << info.position_degree;
  const std::uint64_t channels = info.channel_count;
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

int read_packet_record(PacketRecord& record, const SoundInfo& info, BitStream& stream,
                       const PacketHeader& header, DecodeEvent& event) {
  record.sample_count = packet_sample_count(header);
  record.shape = packet_shape(info, record.sample_count);
  record.pair_count = 0;
  record.coefficients_assembled = false;
  if (record.shape.coefficients > MAX_PACKET_COEFFICIENTS) {
    event = {EventKind::PACKET_TOO_LARGE, record.sample_count};
    return 1;
  }
  if (!reserve_record_buffers(record, record.shape)) {
    event = {EventKind::OUT_OF_MEMORY_PACKET_BUFFERS, record.shape.rounded_length};
    return 1;
  }
  if (get_bit(stream) != 0) return 1;
  if (!read_parameter_section(record, stream, info.channel_count)) return 1;
  if (get_bit(stream) != 0) return 1;
  if (info.coder_code == CODER_NEMESIS) {
    event = {EventKind::REFUSED_NEMESIS, 0};
    return -1;
  }
  if (packet_fresh_model(header) && reset_symbol_model(stream) != 0) {
    event = {EventKind::OUT_OF_MEMORY_ENTROPY_MODEL, 0};
    return 1;
  }
  return read_coefficient_bytes(record, stream) ? 0 : 1;
}

bool assemble_coefficients(PacketRecord& record, const SoundInfo& info, const KernelTable& kernels) {
  if (record.coefficients_assembled) return true;
  if (record.coefficients.size() < record.shape.coefficients) {
    release(record.coefficients);
    if (!allocate_zeroed(record.coefficients, record.shape.coefficients)) return false;
  }
  kernels.rebuild_coefficients(record.symbol_bytes.data(), std::size_t{1} << info.position_degree,
                               record.shape.entries, record.coefficients.data());
  record.coefficients_assembled = true;
  return true;
}

}  // namespace tamrak
