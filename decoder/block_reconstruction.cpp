#include "decoder/block_reconstruction.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "decoder/dequantize.h"

namespace tamrak {
namespace {

struct BlockCodes {
  std::uint32_t weight;
  std::int32_t scale;
};

BlockCodes take_codes(DecoderState& state) {
  return {*state.weight_cursor++, *state.scale_cursor++};
}

// A half-block's N/2 coefficients go to the odd positions of an N-entry
// vector (zeros between), so that they are weighted as those positions.
const std::int32_t* interleave_half_block(DecoderState& state) {
  const std::uint32_t half = state.block_size / 2;
  std::int32_t* vector = state.interleave_scratch.data();
  for (std::uint32_t k = 0; k < half; ++k) {
    vector[2 * k] = 0;
    vector[2 * k + 1] = state.coefficient_cursor[k];
  }
  state.coefficient_cursor += half;
  return vector;
}

// Dequantizes and un-rotates a half-block into `target`; the values that
// matter are the odd entries y[2k+1].
void rotated_half_block(DecoderState& state, float* target) {
  const BlockCodes codes = take_codes(state);
  const std::int32_t* vector = interleave_half_block(state);
  const int n = static_cast<int>(state.block_size);
  dequantize_block(state, target, vector, n, codes.weight, codes.scale);
  state.kernels->inverse_odd_rotations(target, state.rotation_params,
                                       static_cast<unsigned>(state.current_degree));
}

// The synthesis output's first `count` samples to out[i·stride]: rounded to
// 16 bits, or as float scaled to the unit range.
void store_samples(const DecoderState& state, std::int16_t* out, int stride, int count) {
  state.kernels->floats_to_pcm16(out, stride, state.dct_output.data(), count);
}
void store_samples(const DecoderState& state, float* out, int stride, int count) {
  floats_to_unit_range(out, stride, state.dct_output.data(), count);
}

template <class Sample>
int middle_block(DecoderState& state, Sample* out, int count) {
  const BlockCodes codes = take_codes(state);
  const int n = static_cast<int>(state.block_size);
  const unsigned degree = static_cast<unsigned>(state.current_degree);
  float* z = state.transform_values.data();
  float* x = state.dct_input.data();
  dequantize_block(state, z, state.coefficient_cursor, n, codes.weight, codes.scale);
  state.coefficient_cursor += n;
  state.kernels->inverse_odd_rotations(z, state.rotation_params, degree);
  // The butterflied z becomes the held half-block of the next block of the run.
  state.kernels->middle_synthesis(state.dct_output.data(), x, state.lap_cursor, z,
                                  state.current_degree);
  if (count != 0) store_samples(state, out, static_cast<int>(state.info.channel_count), count);
  return 0;
}

template <class Sample>
int closing_block(DecoderState& state, Sample* out, int count) {
  float* y = state.transform_values.data();
  float* x = state.dct_input.data();
  rotated_half_block(state, y);
  // The final half-block is the sign-flipped butterfly of (−y, y), whose
  // odd half is −y: the overlap gives x[2k] = H[k] − y and x[2k+1] = H[k] + y.
  state.kernels->closing_synthesis(state.dct_output.data(), x, state.lap_cursor, y,
                                   state.current_degree);
  if (count != 0) store_samples(state, out, static_cast<int>(state.info.channel_count), count);
  return 0;
}

}  // namespace

int decode_opening_block(DecoderState& state) {
  float* slot = state.lap_cursor;
  rotated_half_block(state, slot);
  // Copying each odd entry onto its even neighbour and taking the pair's
  // half-sum and half-difference leaves the held half-block H[k] = y[2k+1]
  // at the even positions, exactly; the odd positions are never read again.
  const std::uint32_t n = state.block_size;
  for (std::uint32_t i = 0; i < n; i += 2) {
    slot[i] = slot[i + 1];
    slot[i + 1] = 0.0f;
  }
  return 0;
}

int decode_middle_block(DecoderState& state, std::int16_t* out, int count) {
  return middle_block(state, out, count);
}
int decode_middle_block_float(DecoderState& state, float* out, int count) {
  return middle_block(state, out, count);
}
int decode_closing_block(DecoderState& state, std::int16_t* out, int count) {
  return closing_block(state, out, count);
}
int decode_closing_block_float(DecoderState& state, float* out, int count) {
  return closing_block(state, out, count);
}

void floats_to_unit_range(float* out, int stride, const float* samples, int count) {
  // A division by a power of two: exact, so the value times 32768 is the
  // synthesis output again.
  for (int i = 0; i < count; ++i) out[static_cast<std::ptrdiff_t>(i) * stride] = samples[i] / 32768.0f;
}

std::int32_t round_to_nearest(float x) {
  // x ± 0.5 in double is exact for 2^-30 <= |x| < 2^52 (so 0.49999997 rounds
  // to 0); a smaller |x| gives a sum short of 1 in magnitude, which rounds to
  // 0, and a larger one lies far beyond the 32-bit range either way.
  const double r = x >= 0.0f ? std::floor(static_cast<double>(x) + 0.5)
                             : std::ceil(static_cast<double>(x) - 0.5);
  if (!(r >= -2147483648.0)) return std::numeric_limits<std::int32_t>::min();  // also NaN
  if (r > 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

void floats_to_pcm16_reference(std::int16_t* out, int stride, const float* samples, int count) {
  for (int i = 0; i < count; ++i) {
    const std::int32_t r = round_to_nearest(samples[i]);
    const std::int32_t clamped = r < -32767 ? -32768 : (r > 32766 ? 32767 : r);
    out[static_cast<std::ptrdiff_t>(i) * stride] = static_cast<std::int16_t>(clamped);
  }
}

void floats_to_pcm16(std::int16_t* out, int stride, const float* samples, int count) {
  // The same rounding and clamp without floor, ceil or 32-bit saturation:
  // with d = x ± 0.5 in double, as there, floor and ceil agree with truncation
  // on the side of zero that d lies on, and the clamp bounds become bounds
  // on d. NaN fails every comparison and lands on -32768.
  for (int i = 0; i < count; ++i) {
    const double x = samples[i];
    const double d = x >= 0.0 ? x + 0.5 : x - 0.5;
    std::int16_t v;
    if (!(d > -32768.0)) {
      v = -32768;
    } else if (d >= 32767.0) {
      v = 32767;
    } else {
      v = static_cast<std::int16_t>(static_cast<std::int32_t>(d));
    }
    out[static_cast<std::ptrdiff_t>(i) * stride] = v;
  }
}

}  // namespace tamrak
