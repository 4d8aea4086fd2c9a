#pragma once
// The audio encoder: interleaved 16-bit PCM in, a MIO file of lapped-transform
// packets out, which the converter decodes back to (nearly) the same sound.
//
// Per packet and channel the samples are cut into positions of
// 2^position_degree samples, each position gets a degree code (block
// switching), runs of equal codes go through the lapped analysis
// (lapped_analysis.h), and every coded block is quantized with the decoder's
// own dequantization multipliers: q = round(value / step), clamped to 16
// bits, where step is what dequantize_block makes of a coefficient of 1 under
// the block's weight and scale codes. Packets are laid out and entropy-coded
// by packet_writer.h.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decoder/decoder_state.h"
#include "encoder/block_switching.h"
#include "encoder/lapped_analysis.h"
#include "encoder/packet_writer.h"

namespace tamrak {

constexpr int MIN_QUALITY = 1;
constexpr int MAX_QUALITY = 10;
constexpr int DEFAULT_QUALITY = 7;
constexpr std::uint32_t DEFAULT_POSITION_DEGREE = 11;
constexpr std::uint32_t DEFAULT_PACKET_SAMPLES = 65536;
// Most samples per channel a packet may be asked for: the decoder's bound on
// a packet's sample values. validate_encoder_options narrows it to what the
// channel count and position degree allow.
constexpr std::uint64_t MAX_PACKET_SAMPLES = std::uint64_t{1} << 23;

struct EncoderOptions {
  // 1 (coarsest) to 10 (finest); sets the weight and scale codes (quality_codes).
  int quality = DEFAULT_QUALITY;
  // Overrides of the quality's codes: a scale code of 1..65535, any weight code.
  std::optional<std::uint32_t> scale_code;
  std::optional<std::uint32_t> weight_code;
  // 8..12: positions (and the largest blocks) of 2^position_degree samples.
  std::uint32_t position_degree = DEFAULT_POSITION_DEGREE;
  BlockSwitching switching = BlockSwitching::transient;
  std::uint8_t fixed_code = 0;  // 0..3, for BlockSwitching::fixed
  std::uint32_t seed = 1;       // for BlockSwitching::random
  // Samples per channel in one packet (the last packet may hold fewer). Need
  // not be a multiple of the position size: the decoder drops the padding.
  std::uint32_t packet_samples = DEFAULT_PACKET_SAMPLES;
  // Every packet starts a fresh entropy model; false: only the first does.
  bool fresh_model_every_packet = true;
  // Each block's scale code steps through the chosen one and seven values
  // above it (up to about a fifth above), so that it changes from block to
  // block as in streams of encoders that choose it block by block; for
  // tests and benchmarks of such streams.
  bool vary_scale = false;
};

// The scale code of the block numbered `block` under vary_scale: `scale_code`
// plus (scale_code / 40 + 1) times block mod 8, at most 65535.
std::uint32_t varied_scale_code(std::uint32_t scale_code, std::uint64_t block);

// The block codes of a quality level. 10: a flat curve (every weight field
// 15, selector 0) and scale code 1, steps of about one 16-bit unit. 1 to 9:
// weight fields 9, 10, …, 14, so the step grows by √2 from anchor to anchor
// towards the top of the spectrum (the lowest band at 1/8 of the top one),
// and scale code 2^(13 − quality): 16 at 9, 4096 at 1.
ParameterPair quality_codes(int quality);

// 0 when the options can encode a stream of `channel_count` channels;
// otherwise 1 with `problem` saying what is wrong.
int validate_encoder_options(const EncoderOptions& options, std::uint32_t channel_count,
                             std::string& problem);

struct AudioEncoder {
  EncoderOptions options;
  ParameterPair codes;      // each block's weight and scale code before any raise
  // The file so far. Packets are appended to file.bytes; a caller that
  // writes as it goes may take the bytes out and clear them between packets.
  MioFileWriter file;
  // The decoder's own state, for dequantize_block (its multipliers are the
  // quantizer's steps), the rotation tables and the division points.
  DecoderState state;
  BlockSwitcher switcher;
  std::vector<LappedAnalysis> analyses;  // one per channel
  std::vector<float> channel_samples;    // a packet's samples, channel by channel
  std::vector<double> target;            // one coded block's values
  std::vector<float> steps;              // one coded block's steps
  std::vector<std::int32_t> unit_coefficients;
  PacketContent packet;                  // reused from packet to packet
  std::uint64_t packets_written = 0;
  // Blocks whose scale code was raised so that no coefficient clamps, and
  // coefficients clamped all the same: a block's last coefficient, whose
  // step no code changes, or any in a block beyond the largest scale code.
  std::uint64_t raised_scale_blocks = 0;
  std::uint64_t blocks_quantized = 0;  // for vary_scale
  std::uint64_t clamped_coefficients = 0;
};

// Starts a file for `channel_count` (1 or 2) channels at `sample_rate`:
// the information block goes into encoder.file. Gives 0; 1 with invalid
// options (see validate_encoder_options) or when memory runs out.
int audio_encoder_begin(AudioEncoder& encoder, const EncoderOptions& options,
                        std::uint32_t channel_count, std::uint32_t sample_rate);

// Codes one packet of interleaved frames (1 to packet_samples frames) and
// appends its record to encoder.file.bytes. Gives 0; 1 when the frame count
// is out of range or memory runs out.
int audio_encoder_add_packet(AudioEncoder& encoder, std::span<const std::int16_t> interleaved);

// A whole file in one go: packets of packet_samples frames from `interleaved`.
int encode_audio(std::vector<std::uint8_t>& out, const EncoderOptions& options,
                 std::uint32_t channel_count, std::uint32_t sample_rate,
                 std::span<const std::int16_t> interleaved);

}  // namespace tamrak
