/*
 * Turns interleaved PCM into the packets of a MIO file. A packet is split into channels and padded
 * to whole positions, every position gets a degree code, and the lapped analysis then fills
 * encoder.target block by block for quantize_block, which appends to encoder.packet until the file
 * writer takes it. The transform degree, step table and target are shared scratch state, so a
 * block has to be quantized before the next one is analysed, under the degree it was analysed
 * with. audio_encoder_begin must succeed before packets are added, and encode_audio runs the whole
 * sequence.
 */
#include "encoder/audio_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "decoder/dequantize.h"
#include "decoder/packet.h"
#include "support/allocate.h"
#include "transform/cosine_tables.h"

namespace tamrak {

// Ties the limit published to callers to the decoder's own, which is the one
// validate_encoder_options tests against.
static_assert(MAX_PACKET_SAMPLES == MAX_PACKET_COEFFICIENTS);
namespace {

constexpr std::int32_t MAX_COEFFICIENT = 32767;
constexpr std::int32_t MIN_COEFFICIENT = -32768;
constexpr std::uint32_t MAX_SCALE_CODE = 65535;
constexpr int NO_CODE = -1;

// Packs six 5-bit fields upwards from bit 0 and the selector into bits 30 and 31. Six fields of 15
// with selector 0 give 0x1EF7BDEF.
std::uint32_t weight_code_of(const std::array<std::uint32_t, 6>& fields, std::uint32_t selector) {
  std::uint32_t code = selector << 30;
  for (std::size_t i = 0; i < fields.size(); ++i) code |= (fields[i] & 31u) << (5 * i);
  return code;
}

std::size_t position_size(const AudioEncoder& encoder) {
  return std::size_t{1} << encoder.options.position_degree;
}

// Puts `degree` in force in the encoder's decoder state, for its
// multipliers and rotation table.
int use_degree(AudioEncoder& encoder, int degree) {
  // Runs of blocks at one degree skip the setup. The null test forces it when no rotation table is
  // in place yet, even if the degree number happens to match.
  if (encoder.state.current_degree == degree && encoder.state.rotation_params != nullptr) return 0;
  return set_block_degree(encoder.state, degree);
}

}  // namespace

std::uint32_t varied_scale_code(std::uint32_t scale_code, std::uint64_t block) {
  // Scale code 64 steps by 64 / 40 + 1 = 2, so blocks 0 to 7 get 64, 66, up to 78 and block 8 is
  // back at 64. The sum is 64-bit, so it cannot wrap before the cap.
  const std::uint64_t varied = scale_code + (scale_code / 40 + 1) * (block % 8);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(varied, MAX_SCALE_CODE));
}

namespace {

// The steps of every coefficient of a block of the degree in force.
void block_steps(AudioEncoder& encoder, std::uint32_t weight_code, std::uint32_t scale_code) {
  DecoderState& state = encoder.state;
  // Dequantizing a block of ones leaves each coefficient's multiplier in encoder.steps. The result
  // holds only for this degree and these two codes, so a change to any of them needs a new call.
  dequantize_block(state, encoder.steps.data(), encoder.unit_coefficients.data(),
                   static_cast<int>(state.block_size), weight_code,
                   static_cast<std::int32_t>(scale_code));
}

// Quantizes encoder.target as one coded block of the degree in force and
// appends its pair and coefficients to the packet: all N of them, or for a
// half block (opening, closing) the N/2 at odd positions. The scale code is
// raised where the block's largest value would otherwise clamp; the last
// coefficient's step does not depend on it, so it is left out of that test.
void quantize_block(AudioEncoder& encoder, bool half) {
  const std::size_t n = encoder.state.block_size;
  const std::size_t first = half ? 1 : 0;
  const std::size_t stride = half ? 2 : 1;
  const double* target = encoder.target.data();
  const std::uint32_t weight_code = encoder.codes.weight_code;
  std::uint32_t scale_code = encoder.codes.scale_code;
  if (encoder.options.vary_scale) {
    scale_code = varied_scale_code(scale_code, encoder.blocks_quantized);
  }
  ++encoder.blocks_quantized;

  block_steps(encoder, weight_code, scale_code);
  double largest = 0.0;
  for (std::size_t k = first; k + 1 < n; k += stride) {
    largest = std::max(largest, std::fabs(target[k]) / static_cast<double>(encoder.steps[k]));
  }
  // From 32767.5 upwards a value rounds to 32768, which no longer fits. With scale code 64 and a
  // largest quotient of 65534, the code becomes 128 and the quotient halves to 32767. Rounding the
  // new code up keeps the quotient from ending just above the limit.
  if (largest >= MAX_COEFFICIENT + 0.5 && scale_code < MAX_SCALE_CODE) {
    // Steps below N − 1 grow in proportion to the scale code.
    const double needed = std::ceil(static_cast<double>(scale_code) * largest / MAX_COEFFICIENT);
    scale_code = static_cast<std::uint32_t>(std::min<double>(needed, MAX_SCALE_CODE));
    block_steps(encoder, weight_code, scale_code);
    ++encoder.raised_scale_blocks;
  }

  // Stored after any raise, so the decoder multiplies by the same steps that divide the values
  // below.
  encoder.packet.pairs.push_back({weight_code, static_cast<std::uint16_t>(scale_code)});
  for (std::size_t k = first; k < n; k += stride) {
    const double q = std::round(target[k] / static_cast<double>(encoder.steps[k]));
    const double clamped = std::clamp<double>(q, MIN_COEFFICIENT, MAX_COEFFICIENT);
    // Counts only values that the clamp really changed.
    if (clamped != q) ++encoder.clamped_coefficients;
    encoder.packet.coefficients.push_back(static_cast<std::int32_t>(clamped));
  }
}

// The run of channel `c` closes: its closing block, at the run's degree.
int close_run(AudioEncoder& encoder, std::uint32_t c) {
  LappedAnalysis& analysis = encoder.analyses[c];
  // The next position may use another degree, so the steps and block size have to go back to those
  // of the run being closed.
  if (use_degree(encoder, analysis.degree) != 0) return 1;
  lapped_analysis_close_run(analysis, encoder.target.data());
  quantize_block(encoder, true);
  return 0;
}

// The coded blocks of channel `c` at one position: 2^code blocks, the first
// of them an opening block when a run opens here.
int code_position(AudioEncoder& encoder, std::uint32_t c, const float* samples, int code,
                  bool opens_run) {
  // Each code step halves the block: with position degree 11, code 2 gives four blocks of 2^9 =
  // 512 samples, which again fill the 2048 of the position.
  const int degree = static_cast<int>(encoder.options.position_degree) - code;
  if (use_degree(encoder, degree) != 0) return 1;
  LappedAnalysis& analysis = encoder.analyses[c];
  if (opens_run) lapped_analysis_open_run(analysis, degree, encoder.state.rotation_params);
  const std::size_t n = encoder.state.block_size;
  for (std::size_t b = 0; b < (std::size_t{1} << code); ++b) {
    // Read before the block is added, so it tells whether the run was still without blocks. Only
    // then is the block quantized as a half block.
    const bool opening = !analysis.started;
    lapped_analysis_add_block(analysis, samples + b * n, encoder.target.data());
    quantize_block(encoder, opening);
  }
  return 0;
}

// De-interleaves the packet's frames into channel_samples (L per channel),
// holding each channel's last sample through the padding: a flat tail costs
// few bits and disturbs the kept samples least.
int split_channels(AudioEncoder& encoder, std::span<const std::int16_t> interleaved,
                   std::size_t frames, std::size_t length) {
  const std::size_t channels = encoder.file.info.channel_count;
  // The buffer grows but never shrinks, so it may be longer than this packet needs. Channel c
  // starts at c * length, whatever the buffer's size.
  if (encoder.channel_samples.size() < channels * length &&
      !allocate_zeroed(encoder.channel_samples, channels * length)) {
    return 1;
  }
  for (std::size_t c = 0; c < channels; ++c) {
    float* out = encoder.channel_samples.data() + c * length;
    for (std::size_t t = 0; t < frames; ++t) out[t] = interleaved[t * channels + c];
    // Needs at least one frame, which audio_encoder_add_packet has checked. With 5000 frames and
    // positions of 2048, length is 6144 and the last sample is repeated 1144 times.
    std::fill(out + frames, out + length, out[frames - 1]);
  }
  return 0;
}

}  // namespace

ParameterPair quality_codes(int quality) {
  if (quality >= MAX_QUALITY) return {weight_code_of({15, 15, 15, 15, 15, 15}, 0), 1};
  // Levels below the range act as level 1, and those above it were taken as level 10 by the line
  // before, so the shift stays within 4 to 12.
  const int q = std::max(quality, MIN_QUALITY);
  return {weight_code_of({9, 10, 11, 12, 13, 14}, 0),
          static_cast<std::uint16_t>(1u << (13 - q))};
}

// The order of the tests matters: the channel count is known to be nonzero before it divides, and
// the position degree is in range before it is used as a shift.
int validate_encoder_options(const EncoderOptions& options, std::uint32_t channel_count,
                             std::string& problem) {
  if (channel_count < 1 || channel_count > 2) {
    problem = "unsupported channel count " + std::to_string(channel_count) +
              " (mono and stereo only)";
    return 1;
  }
  if (options.quality < MIN_QUALITY || options.quality > MAX_QUALITY) {
    problem = "quality must be 1 to 10";
    return 1;
  }
  if (options.scale_code && (*options.scale_code < 1 || *options.scale_code > MAX_SCALE_CODE)) {
    problem = "scale code must be 1 to 65535";
    return 1;
  }
  if (options.position_degree < 8 || options.position_degree > 12) {
    problem = "position degree must be 8 to 12";
    return 1;
  }
  if (options.fixed_code > 3) {
    problem = "degree code must be 0 to 3";
    return 1;
  }
  const std::uint64_t block = std::uint64_t{1} << options.position_degree;
  // The limit applies to the padded length, since padding is coded too: 5000 samples at degree 11
  // count as 6144. The 64-bit arithmetic keeps the rounding from wrapping for large requests.
  const std::uint64_t rounded = (options.packet_samples + block - 1) / block * block;
  if (options.packet_samples < 1 || rounded * channel_count > MAX_PACKET_COEFFICIENTS) {
    problem = "samples per packet must be 1 to " +
              std::to_string(MAX_PACKET_COEFFICIENTS / channel_count / block * block) +
              " for this channel count and position degree";
    return 1;
  }
  return 0;
}

int audio_encoder_begin(AudioEncoder& encoder, const EncoderOptions& options,
                        std::uint32_t channel_count, std::uint32_t sample_rate) {
  std::string problem;
  if (validate_encoder_options(options, channel_count, problem) != 0) return 1;
  encoder.options = options;
  encoder.codes = quality_codes(options.quality);
  // Overrides come after quality_codes, and each replaces its own code only. The narrowing loses
  // nothing, as validation has capped the scale code at 65535.
  if (options.scale_code) encoder.codes.scale_code = static_cast<std::uint16_t>(*options.scale_code);
  if (options.weight_code) encoder.codes.weight_code = *options.weight_code;

  SoundInfo info;
  info.transform_code = TRANSFORM_LAPPED;
  info.coder_code = CODER_HUFFMAN;
  info.channel_count = channel_count;
  info.sample_rate = sample_rate;
  info.position_degree = options.position_degree;
  info.lap_factor = 1;
  info.bits_per_sample = 16;
  mio_file_begin(encoder.file, info);

  encoder.state = DecoderState{};
  // decoder_setup works on the state alone, so the stream's description has to be in it first.
  encoder.state.info = info;
  if (decoder_setup(encoder.state) != 0) return 1;

  const std::size_t block = std::size_t{1} << options.position_degree;
  encoder.analyses.assign(channel_count, LappedAnalysis{});
  for (LappedAnalysis& analysis : encoder.analyses) {
    if (lapped_analysis_init(analysis, static_cast<int>(options.position_degree)) != 0) return 1;
  }
  if (!allocate_zeroed(encoder.target, block) || !allocate_zeroed(encoder.steps, block) ||
      !allocate_zeroed(encoder.unit_coefficients, block)) {
    return 1;
  }
  // The constant input with which block_steps reads out the multipliers.
  std::fill(encoder.unit_coefficients.begin(), encoder.unit_coefficients.end(), 1);
  block_switcher_init(encoder.switcher, options.switching, options.fixed_code, options.seed,
                      channel_count);
  encoder.packets_written = 0;
  encoder.raised_scale_blocks = 0;
  encoder.clamped_coefficients = 0;
  return 0;
}

// Works in two passes: degree codes for the whole packet first, then the blocks themselves. Every
// run opens and closes within the packet, so no run crosses into the next one.
int audio_encoder_add_packet(AudioEncoder& encoder, std::span<const std::int16_t> interleaved) {
  const std::uint32_t channels = encoder.file.info.channel_count;
  const std::size_t frames = interleaved.size() / channels;
  // The last test refuses a sample count that is not a whole number of frames, such as 5 samples
  // in stereo.
  if (frames == 0 || frames > encoder.options.packet_samples ||
      frames * channels != interleaved.size()) {
    return 1;
  }
  const std::size_t block = position_size(encoder);
  const std::size_t positions = (frames + block - 1) / block;
  const std::size_t length = positions * block;
  if (split_channels(encoder, interleaved, frames, length) != 0) return 1;
  const float* samples = encoder.channel_samples.data();

  PacketContent& packet = encoder.packet;
  packet.sample_count = static_cast<std::uint32_t>(frames);
  // The first packet has no earlier model to continue from, so it starts a fresh one whatever the
  // option says.
  packet.fresh_model = encoder.packets_written == 0 || encoder.options.fresh_model_every_packet;
  packet.degree_codes.clear();
  packet.pairs.clear();
  packet.coefficients.clear();
  try {
    // This is the exact count, not an estimate: the half blocks at a run's two ends add up to one
    // full block. Four blocks of 512 give 256 + 3 * 512 + 256 = 2048 coefficients, as many as the
    // samples they cover.
    packet.coefficients.reserve(length * channels);
    for (std::size_t p = 0; p < positions; ++p) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        // Codes are stored position by position with the channels side by side, the order in which
        // the second pass indexes them.
        packet.degree_codes.push_back(
            choose_degree_code(encoder.switcher, c, samples + c * length + p * block, block));
      }
    }

    // Blocks in the decoder's schedule order: positions, channels within a
    // position, and the closing block of every channel at the end.
    int previous[2] = {NO_CODE, NO_CODE};
    for (std::size_t p = 0; p < positions; ++p) {
      for (std::uint32_t c = 0; c < channels; ++c) {
        const int code = packet.degree_codes[p * channels + c];
        const bool opens_run = code != previous[c];
        // The old run must close before code_position opens the new one in the same
        // LappedAnalysis. At position 0 there is no run to close.
        if (opens_run && p > 0 && close_run(encoder, c) != 0) return 1;
        previous[c] = code;
        if (code_position(encoder, c, samples + c * length + p * block, code, opens_run) != 0) {
          return 1;
        }
      }
    }
    for (std::uint32_t c = 0; c < channels; ++c) {
      if (close_run(encoder, c) != 0) return 1;
    }
  } catch (const std::bad_alloc&) {
    // Growth of the packet's vectors reports lack of memory by exception, turned here into the
    // error code the other steps use.
    return 1;
  }
  if (mio_file_add_packet(encoder.file, packet) != 0) return 1;
  // Advances only once the record is in the file, so a failed first packet does not cost the next
  // one its fresh model.
  ++encoder.packets_written;
  return 0;
}

int encode_audio(std::vector<std::uint8_t>& out, const EncoderOptions& options,
                 std::uint32_t channel_count, std::uint32_t sample_rate,
                 std::span<const std::int16_t> interleaved) {
  AudioEncoder encoder;
  if (audio_encoder_begin(encoder, options, channel_count, sample_rate) != 0) return 1;
  const std::size_t step = std::size_t{options.packet_samples} * channel_count;
  // The step is nonzero, because audio_encoder_begin has refused zero channels and zero packet
  // samples. Empty input runs no iteration and yields a file without packets.
  for (std::size_t at = 0; at < interleaved.size(); at += step) {
    const std::size_t count = std::min(step, interleaved.size() - at);
    if (audio_encoder_add_packet(encoder, interleaved.subspan(at, count)) != 0) return 1;
  }
  // Reached only on success, so a failed run leaves the caller's vector as it was.
  out = std::move(encoder.file.bytes);
  return 0;
}

}  // namespace tamrak
