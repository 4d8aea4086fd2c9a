// Streams made by the encoder and decoded by the real converter: lengths,
// channel layouts, every position degree and degree code, switches within
// and between channels, packets that keep the entropy model long enough for
// its trees to halve, and the sound quality at every quality level.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <string>
#include <vector>

#include "bitstream/huffman_tree.h"
#include "encoder/audio_encoder.h"
#include "tests/roundtrip/audio_files.h"

namespace tamrak::testing {
namespace {

constexpr std::uint32_t RATE = 44100;

// What one encoding carried, gathered packet by packet.
struct Encoded {
  std::vector<std::uint8_t> bytes;
  std::array<int, 4> code_counts{};
  bool channels_differ = false;  // some position has different codes per channel
  bool code_switches = false;    // some channel changes code within a packet
  // The most symbols that one tree of the entropy model coded while the
  // model lasted: past HALVING_LIMIT that tree has halved its counts.
  std::uint64_t most_tree_uses = 0;
};

// Symbols coded per tree: the byte's context tree for every byte, and the
// length tree for every zero run, which the byte 0 starts and which resets
// the context to 0 (as the symbol encoder codes them).
void count_tree_uses(const std::vector<std::uint8_t>& bytes, std::vector<std::uint64_t>& uses) {
  std::size_t context = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t byte = bytes[i++];
    ++uses[context];
    if (byte == 0) {
      ++uses[256];
      while (i < bytes.size() && bytes[i] == 0) ++i;
    }
    context = byte;
  }
}

Encoded encode(const std::vector<std::int16_t>& samples, std::uint32_t channels,
               const EncoderOptions& options) {
  Encoded e;
  AudioEncoder encoder;
  if (audio_encoder_begin(encoder, options, channels, RATE) != 0) {
    ADD_FAILURE() << "the encoder refused its options";
    return e;
  }
  std::vector<std::uint64_t> uses(257, 0);
  const std::size_t step = std::size_t{options.packet_samples} * channels;
  for (std::size_t at = 0; at < samples.size(); at += step) {
    const std::size_t count = std::min(step, samples.size() - at);
    EXPECT_EQ(audio_encoder_add_packet(encoder, std::span(samples).subspan(at, count)), 0);
    const PacketContent& packet = encoder.packet;
    const std::vector<std::uint8_t>& codes = packet.degree_codes;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      ++e.code_counts[codes[i]];
      if (channels == 2 && i % 2 == 1 && codes[i] != codes[i - 1]) e.channels_differ = true;
      if (i >= channels && codes[i] != codes[i - channels]) e.code_switches = true;
    }
    if (packet.fresh_model) uses.assign(257, 0);
    count_tree_uses(coefficient_bytes(packet.coefficients, options.position_degree), uses);
    for (std::uint64_t u : uses) e.most_tree_uses = std::max(e.most_tree_uses, u);
  }
  EXPECT_EQ(encoder.clamped_coefficients, 0u);
  e.bytes = encoder.file.bytes;
  return e;
}

struct LayoutCase {
  const char* name;
  std::uint32_t channels;
  std::uint32_t degree;
  BlockSwitching switching;
  std::uint32_t code_or_seed;
  std::size_t frames;
  std::uint32_t packet_samples;
  bool keep_model;
};

// Positions of 2^degree samples; frame counts and packet sizes mostly not
// multiples of them, so every packet and the stream end with padding.
const LayoutCase LAYOUTS[] = {
    {"degree 8, mono, blocks of 32", 1, 8, BlockSwitching::fixed, 3, 5003, 65536, false},
    {"degree 8, stereo, random, shared model", 2, 8, BlockSwitching::random, 3, 6000, 1000, true},
    {"degree 9, stereo, random, short packets", 2, 9, BlockSwitching::random, 1, 7777, 3000, false},
    {"degree 10, mono, blocks of 512", 1, 10, BlockSwitching::fixed, 1, 4097, 65536, false},
    {"degree 10, stereo, whole blocks, shared model", 2, 10, BlockSwitching::fixed, 0, 8192, 2048,
     true},
    {"degree 11, stereo, transient detector", 2, 11, BlockSwitching::transient, 0, 20000, 65536,
     false},
    {"degree 12, mono, blocks of 1024", 1, 12, BlockSwitching::fixed, 2, 12345, 65536, false},
    {"degree 12, stereo, random", 2, 12, BlockSwitching::random, 7, 30000, 9000, false},
};

TEST(RoundTrip, EveryLayoutDecodesToItsLengthWithinTolerance) {
  for (const LayoutCase& c : LAYOUTS) {
    SCOPED_TRACE(c.name);
    const std::vector<std::int16_t> samples = tones_and_noise(c.frames, c.channels, c.degree);
    EncoderOptions options;
    options.quality = 8;
    options.position_degree = c.degree;
    options.switching = c.switching;
    if (c.switching == BlockSwitching::fixed) {
      options.fixed_code = static_cast<std::uint8_t>(c.code_or_seed);
    } else {
      options.seed = c.code_or_seed;
    }
    options.packet_samples = c.packet_samples;
    options.fresh_model_every_packet = !c.keep_model;
    const Encoded encoded = encode(samples, c.channels, options);

    // The case exercises what it is meant to.
    switch (c.switching) {
      case BlockSwitching::fixed:
        EXPECT_EQ(encoded.code_counts[c.code_or_seed],
                  std::accumulate(encoded.code_counts.begin(), encoded.code_counts.end(), 0));
        break;
      case BlockSwitching::random:
        for (int n : encoded.code_counts) EXPECT_GT(n, 0);
        EXPECT_TRUE(encoded.channels_differ);
        EXPECT_TRUE(encoded.code_switches);
        break;
      case BlockSwitching::transient:
        EXPECT_TRUE(encoded.code_switches);  // the attack takes shorter blocks
        break;
    }

    const Decoded decoded = decode_with_tamrak(encoded.bytes);
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.channels, c.channels);
    EXPECT_EQ(decoded.rate, RATE);
    ASSERT_EQ(decoded.samples.size(), samples.size());
    // Every layout gives about 54 dB at this quality; a block out of place
    // or a wrong step anywhere costs far more than the margin.
    EXPECT_GT(snr_db(samples, decoded.samples), 48.0);
  }
}

TEST(RoundTrip, TreesHalveInAStreamThatKeepsItsModel) {
  const std::size_t frames = 4 * 32768;
  const std::vector<std::int16_t> samples = tones_and_noise(frames, 1, 5);
  EncoderOptions options;
  options.quality = 10;
  options.packet_samples = 32768;
  options.fresh_model_every_packet = false;
  const Encoded encoded = encode(samples, 1, options);
  EXPECT_GT(encoded.most_tree_uses, std::uint64_t{HALVING_LIMIT} + 4096);

  const Decoded decoded = decode_with_tamrak(encoded.bytes);
  EXPECT_EQ(decoded.exit_code, 0);
  ASSERT_EQ(decoded.samples.size(), samples.size());
  EXPECT_GT(snr_db(samples, decoded.samples), 50.0);
}

TEST(RoundTrip, AScaleCodeThatChangesEveryBlockStepsAsAskedAndDecodesAsWell) {
  // Worked by hand: 4800 / 40 + 1 = 121 a step, eight steps a cycle.
  EXPECT_EQ(varied_scale_code(4800, 0), 4800u);
  EXPECT_EQ(varied_scale_code(4800, 3), 5163u);
  EXPECT_EQ(varied_scale_code(4800, 8), 4800u);
  EXPECT_EQ(varied_scale_code(1, 7), 8u);
  EXPECT_EQ(varied_scale_code(65535, 1), 65535u);

  const std::vector<std::int16_t> samples = tones_and_noise(20000, 2, 4);
  EncoderOptions options;
  options.scale_code = 4800;  // no block of this signal clips at it
  options.vary_scale = true;
  AudioEncoder encoder;
  ASSERT_EQ(audio_encoder_begin(encoder, options, 2, RATE), 0);
  ASSERT_EQ(audio_encoder_add_packet(encoder, samples), 0);
  const std::vector<ParameterPair>& pairs = encoder.packet.pairs;
  ASSERT_GT(pairs.size(), 16u);
  EXPECT_EQ(encoder.raised_scale_blocks, 0u);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].scale_code, varied_scale_code(4800, i)) << i;
  }

  // Steps a fifth coarser at most: nearly the quality of the fixed code.
  EncoderOptions fixed = options;
  fixed.vary_scale = false;
  const Decoded varied = decode_with_tamrak(encode(samples, 2, options).bytes);
  const Decoded steady = decode_with_tamrak(encode(samples, 2, fixed).bytes);
  ASSERT_EQ(varied.samples.size(), samples.size());
  ASSERT_EQ(steady.samples.size(), samples.size());
  const double varied_snr = snr_db(samples, varied.samples);
  EXPECT_GT(varied_snr, snr_db(samples, steady.samples) - 2.0);
  EXPECT_LT(varied_snr, snr_db(samples, steady.samples));
}

TEST(RoundTrip, FinestQualityKeepsFortyDecibelsAndCoarserLevelsLessEachStep) {
  const std::size_t frames = 11025;
  const std::vector<std::int16_t> samples = tones_and_noise(frames, 2, 9);
  double previous = 0.0;
  std::size_t previous_size = 0;
  for (int quality = MIN_QUALITY; quality <= MAX_QUALITY; ++quality) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    EncoderOptions options;
    options.quality = quality;
    const Encoded encoded = encode(samples, 2, options);
    const Decoded decoded = decode_with_tamrak(encoded.bytes);
    ASSERT_EQ(decoded.samples.size(), samples.size());
    const double snr = snr_db(samples, decoded.samples);
    EXPECT_GT(snr, previous + 1.0);
    EXPECT_GT(encoded.bytes.size(), previous_size);
    previous = snr;
    previous_size = encoded.bytes.size();
  }
  EXPECT_GE(previous, 40.0);
}

TEST(RoundTrip, AnEmptyInputGivesAStreamWithoutSamples) {
  std::vector<std::uint8_t> bytes;
  ASSERT_EQ(encode_audio(bytes, EncoderOptions{}, 1, RATE, {}), 0);
  EXPECT_EQ(bytes.size(), FIRST_RECORD_OFFSET);
  const Decoded decoded = decode_with_tamrak(bytes);
  EXPECT_EQ(decoded.exit_code, 0);
  EXPECT_EQ(decoded.channels, 1u);
  EXPECT_TRUE(decoded.samples.empty());
}

// The stream in examples/ against the signal it was made from, synthesized
// again by the generator (examples/make_demo.sh).
TEST(RoundTrip, TheBundledExampleDecodesToItsSignal) {
  ScratchDir dir;
  const CommandResult made = run_program(
      fs::path(TAMRAK_BINARY_DIR) / "demo_signal",
      {"demo.wav", "--seconds", "4", "--rate", "44100", "--channels", "2"}, dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  SF_INFO format{};
  SNDFILE* file = sf_open((dir / "demo.wav").c_str(), SFM_READ, &format);
  ASSERT_NE(file, nullptr);
  std::vector<std::int16_t> signal(static_cast<std::size_t>(format.frames * format.channels));
  EXPECT_EQ(sf_readf_short(file, signal.data(), format.frames), format.frames);
  sf_close(file);

  const Decoded decoded =
      decode_with_tamrak(read_file(fs::path(TAMRAK_SOURCE_DIR) / "examples" / "demo.mio"));
  EXPECT_EQ(decoded.exit_code, 0);
  EXPECT_EQ(decoded.channels, 2u);
  EXPECT_EQ(decoded.rate, 44100u);
  ASSERT_EQ(decoded.samples.size(), std::size_t{4 * 44100 * 2});
  EXPECT_GT(snr_db(signal, decoded.samples), 45.0);
}

}  // namespace
}  // namespace tamrak::testing
