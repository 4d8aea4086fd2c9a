#pragma once
// One transform block of one channel to 16-bit PCM: dequantization, inverse
// rotations, butterflies, overlap with the held half-block, inverse DCT.
// The held half-block lives at the even positions of the channel's lap slot
// (state.lap_cursor).

#include <cstdint>

#include "decoder/decoder_state.h"

namespace tamrak {

// Opens a run: fills the lap slot, emits nothing. Takes one parameter pair
// and N/2 coefficients. Gives 0.
int decode_opening_block(DecoderState& state);
// Continues a run: takes a pair and N coefficients, emits `count` (0..N)
// samples at out[i·channel_count]. Gives 0.
int decode_middle_block(DecoderState& state, std::int16_t* out, int count);
// Closes a run: takes a pair and N/2 coefficients, emits `count` samples;
// the lap slot is left as it was. Gives 0.
int decode_closing_block(DecoderState& state, std::int16_t* out, int count);
// The same blocks with the samples as float, unrounded, divided by 32768.
int decode_middle_block_float(DecoderState& state, float* out, int count);
int decode_closing_block_float(DecoderState& state, float* out, int count);

// samples[i] / 32768 to out[i·stride]: unclamped, a NaN stays one.
void floats_to_unit_range(float* out, int stride, const float* samples, int count);

// Half away from zero; saturates to the 32-bit range; NaN gives INT32_MIN.
std::int32_t round_to_nearest(float x);
// Rounds and clamps `count` samples to [-32768, 32767] at out[i·stride].
void floats_to_pcm16(std::int16_t* out, int stride, const float* samples, int count);
// The same through round_to_nearest, as the plain reference of the above.
void floats_to_pcm16_reference(std::int16_t* out, int stride, const float* samples, int count);
// floats_to_pcm16 with AVX2 (call only where the processor has it); the same
// results. At stride 2 it also reads and writes back, unchanged, the values
// between the samples, and the one after the next-to-last sample's.
void floats_to_pcm16_avx2(std::int16_t* out, int stride, const float* samples, int count);

}  // namespace tamrak
