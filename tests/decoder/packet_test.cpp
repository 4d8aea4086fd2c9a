// Packet decoding: the parameter section, the byte matrix and the block
// schedule. Packets are built with the project's packet writer; the expected
// samples come from calling the block functions by hand in the order the
// schedule must follow, on a separate decoder state.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "bitstream/bit_stream.h"
#include "decoder/block_reconstruction.h"
#include "decoder/packet.h"
#include "encoder/packet_writer.h"
#include "tests/support/packets.h"
#include "transform/cosine_tables.h"

namespace tamrak {
namespace {

using testing::random_codes;
using testing::random_packet;
using testing::stream_info;

// Decodes one packet built by the writer with a fresh decoder and stream.
struct Decoded {
  // In these tests 0 means decoded, 1 means a nonzero marker was found in the packet, and -1 means
  // the kind of stream was refused, with the reason in event.
  int result;
  // Holds the owed samples of both channels interleaved, then 8 guard slots. Whatever the decoder
  // does not write still reads 0x5A5A.
  std::vector<std::int16_t> samples;
  EventKind event;
};

// The packet goes through the writer into bytes, and those bytes are read back through a FILE*
// over memory, so the bit reader is exercised as well as the block schedule. Sample count and
// fresh-model flag travel in the header, not through the bit stream.
Decoded decode_one(const SoundInfo& info, const PacketContent& packet) {
  BitWriter writer;
  SymbolEncoder symbols;
  EXPECT_EQ(write_packet_bits(writer, symbols, packet, info), 0);
  // Bits still pending in the writer reach its bytes only here, so the copy on the next line has
  // to come after the flush.
  flush_bits(writer);
  std::vector<std::uint8_t> bits = writer.bytes;
  if (bits.empty()) bits.push_back(0);  // fmemopen needs a non-empty buffer

  DecoderState state;
  state.info = info;
  // decoder_setup gets nothing but the state, so info has to be in place before the call.
  EXPECT_EQ(decoder_setup(state), 0);
  PacketRecord record;
  BitStream stream;
  EXPECT_EQ(bit_stream_init(stream, 32768), 0);
  std::FILE* input = fmemopen(bits.data(), bits.size(), "rb");
  bit_stream_attach(stream, input);
  PacketHeader header;
  set_packet_fields(header, packet.fresh_model, packet.sample_count);
  Decoded d;
  d.samples.assign(std::size_t{packet.sample_count} * info.channel_count + 8, 0x5A5A);
  d.result = decode_packet(state, record, stream, header, d.samples.data());
  d.event = state.event.kind;
  std::fclose(input);
  return d;
}

// The block functions called by hand, as a schedule listing says.
class HandSchedule {
 public:
  // The pairs are split into two arrays because the state walks weight codes and scale codes with
  // separate cursors. Coefficients are taken straight from the packet, which keeps the byte matrix
  // and its rebuilding out of the expected result.
  HandSchedule(const SoundInfo& info, const PacketContent& packet) : packet_(packet) {
    state_.info = info;
    EXPECT_EQ(decoder_setup(state_), 0);
    for (const ParameterPair& pair : packet.pairs) {
      weights_.push_back(pair.weight_code);
      scales_.push_back(pair.scale_code);
    }
    // The cursors are raw pointers into the vectors, so they are taken after the last push_back,
    // which could otherwise move the storage.
    state_.weight_cursor = weights_.data();
    state_.scale_cursor = scales_.data();
    state_.coefficient_cursor = packet_.coefficients.data();
    samples_.assign(std::size_t{packet.sample_count} * info.channel_count + 8, 0x5A5A);
    // Channels are interleaved: channel c starts at slot c, and run_output_block steps over the
    // other channel's slots.
    for (std::uint32_t c = 0; c < info.channel_count; ++c) out_[c] = samples_.data() + c;
  }

  // The one state serves both channels, so a listing must call this again whenever the next block
  // has another degree, even if only the channel changed.
  void degree(int d) { ASSERT_EQ(set_block_degree(state_, d), 0); }
  // An opening block emits no samples. It uses one pair and half a block of coefficients and
  // leaves its result in the channel's lap buffer for the next middle or closing block.
  void open(int c) {
    select(c);
    decode_opening_block(state_);
  }
  // The count is how many samples the block emits, which may be fewer than its size. It still uses
  // one pair and a whole block of coefficients.
  void middle(int c, int count) { run_output_block(c, count, decode_middle_block); }
  // Ends a run: the block takes the remaining half block of coefficients and one pair. With an
  // opening block before it, a run uses exactly as many coefficients as its blocks cover.
  void close(int c, int count) { run_output_block(c, count, decode_closing_block); }

  // Every pair and coefficient of the packet was used, no more.
  void expect_all_consumed() const {
    EXPECT_EQ(state_.weight_cursor, weights_.data() + weights_.size());
    EXPECT_EQ(state_.scale_cursor, scales_.data() + scales_.size());
    EXPECT_EQ(state_.coefficient_cursor, packet_.coefficients.data() + packet_.coefficients.size());
  }
  const std::vector<std::int16_t>& samples() const { return samples_; }

 private:
  void select(int c) {
    // Each channel has its own stretch of 2^position_degree values in the lap buffers, whatever
    // the current block degree. With position degree 10, channel 1 starts at value 1024.
    state_.lap_cursor = state_.lap_buffers.data() + (std::size_t{static_cast<unsigned>(c)}
                                                     << state_.info.position_degree);
  }
  template <class Block>
  void run_output_block(int c, int count, Block block) {
    select(c);
    block(state_, out_[c], count);
    // The step counts slots, not samples of one channel: 256 samples in stereo move the pointer by
    // 512. A count of 0 leaves it where it is.
    out_[c] += static_cast<std::ptrdiff_t>(count) * state_.info.channel_count;
  }

  // A reference, and coefficient_cursor points into it too, so the packet must outlive this
  // object.
  const PacketContent& packet_;
  DecoderState state_;
  std::vector<std::uint32_t> weights_;
  std::vector<std::int32_t> scales_;
  std::vector<std::int16_t> samples_;
  // Room for two channels, the most these tests use; the constructor fills one entry per channel.
  std::int16_t* out_[2] = {};
};

// Guards the comparisons against agreeing trivially (silence, or every
// sample at the clamp).
void expect_varied(const std::vector<std::int16_t>& samples) {
  // For 2048 mono samples the vector has 2056 slots, so more than 514 different values are
  // required. The guard slots add at most one value to the set.
  std::set<std::int16_t> distinct(samples.begin(), samples.end());
  EXPECT_GT(distinct.size(), samples.size() / 4);
}

// The decoder's samples equal the hand-called blocks', and the blocks used
// every pair and coefficient of the packet.
void expect_decodes_as(const SoundInfo& info, const PacketContent& packet,
                       const HandSchedule& hand) {
  // Checked first, because a listing that skipped or added a block would make the expected samples
  // meaningless.
  hand.expect_all_consumed();
  const Decoded d = decode_one(info, packet);
  ASSERT_EQ(d.result, 0);
  // Both vectors have the same size and filler, so this comparison takes in the guard slots as
  // well.
  EXPECT_EQ(d.samples, hand.samples());
  // Nothing beyond the owed samples is touched.
  const std::size_t owed = std::size_t{packet.sample_count} * info.channel_count;
  // Equality alone would still pass if both sides wrote the same values past the end, so the
  // decoder's guard slots are also compared with the filler itself.
  for (std::size_t i = owed; i < d.samples.size(); ++i) {
    EXPECT_EQ(d.samples[i], 0x5A5A);
  }
}

class PacketDecoding : public ::testing::Test {};

// Code 0 means blocks of the full position degree. The second position's middle block emits the
// first 1024 samples by overlapping with the opening block, and the closing block emits the rest:
// one pair each, three in all.
TEST_F(PacketDecoding, TwoPositionsOfOneCodeMakeOneRun) {
  const SoundInfo info = stream_info(1, 10);
  const PacketContent packet = random_packet(info, 2048, {0, 0}, 1);
  EXPECT_EQ(packet.pairs.size(), 3u);  // one per position, then the final pair
  HandSchedule hand(info, packet);
  hand.degree(10);
  hand.open(0);
  hand.middle(0, 1024);
  hand.close(0, 1024);
  expect_varied(hand.samples());
  expect_decodes_as(info, packet, hand);
}

// Each code step halves the block, so code 1 under position degree 10 means degree 9. The closing
// block still runs at degree 10 and emits position 0 before the degree changes; the new run then
// covers position 1 with two blocks of 512.
TEST_F(PacketDecoding, ACodeChangeClosesTheRunAndSwitchesDegree) {
  const SoundInfo info = stream_info(1, 10);
  const PacketContent packet = random_packet(info, 2048, {0, 1}, 2);
  EXPECT_EQ(packet.pairs.size(), 5u);  // 1, then closing + 2, then final
  HandSchedule hand(info, packet);
  hand.degree(10);
  hand.open(0);
  hand.close(0, 1024);
  hand.degree(9);
  hand.open(0);
  hand.middle(0, 512);
  hand.close(0, 512);
  expect_decodes_as(info, packet, hand);
}

TEST_F(PacketDecoding, ThePartialLastBlockEmitsOnlyWhatIsOwed) {
  const SoundInfo info = stream_info(1, 10);
  {
    // One position of 1024 covers the 1000 samples owed, so the closing block drops its last 24.
    const PacketContent packet = random_packet(info, 1000, {0}, 3);
    HandSchedule hand(info, packet);
    hand.degree(10);
    hand.open(0);
    hand.close(0, 1000);
    expect_decodes_as(info, packet, hand);
  }
  {
    // Code 2 gives blocks of 256. Three middle blocks emit 768 samples, which leaves 1000 - 768 =
    // 232 for the closing block.
    const PacketContent packet = random_packet(info, 1000, {2}, 4);
    HandSchedule hand(info, packet);
    hand.degree(8);
    hand.open(0);
    for (int i = 0; i < 3; ++i) hand.middle(0, 256);
    hand.close(0, 232);
    expect_decodes_as(info, packet, hand);
  }
}

TEST_F(PacketDecoding, StereoChannelsSwitchDegreeBetweenThemselves) {
  const SoundInfo info = stream_info(2, 10);
  // Position 0: (0, 2); position 1: (0, 3).
  const PacketContent packet = random_packet(info, 2000, {0, 2, 0, 3}, 5);
  // Codes are listed position by position, channel 0 first. The schedule finishes one channel's
  // blocks for a position before it turns to the other, and the closing blocks for the end of the
  // packet come after the last position.
  HandSchedule hand(info, packet);
  hand.degree(10);
  hand.open(0);
  hand.degree(8);
  hand.open(1);
  // A position holds four blocks of 256. The opening block was the first of them, so three middle
  // blocks remain.
  for (int i = 0; i < 3; ++i) hand.middle(1, 256);
  hand.degree(10);
  // Channel 0 keeps code 0, so its run goes on with a middle block, while channel 1 changes code
  // and has to close and reopen.
  hand.middle(0, 1024);
  hand.degree(8);
  hand.close(1, 256);
  hand.degree(7);
  hand.open(1);
  for (int i = 0; i < 7; ++i) hand.middle(1, 128);
  hand.degree(10);
  // 976 of the block's 1024 samples are still owed.
  hand.close(0, 2000 - 1024);
  hand.degree(7);
  // Channel 1 has emitted 1024 samples at degree 8 and 896 at degree 7, so 80 of this block's 128
  // are owed.
  hand.close(1, 2000 - 256 * 4 - 128 * 7);
  expect_varied(hand.samples());
  expect_decodes_as(info, packet, hand);
}

TEST_F(PacketDecoding, BlocksAfterTheLastOwedSampleStillConsumeTheirShare) {
  const SoundInfo info = stream_info(1, 8);
  // 300 samples: two positions; the second one's blocks owe only 44 samples.
  const PacketContent packet = random_packet(info, 300, {3, 1}, 6);
  HandSchedule hand(info, packet);
  hand.degree(5);
  hand.open(0);
  // Code 3 under position degree 8 gives eight blocks of 32. The opening block and seven middle
  // blocks fill position 0 and emit 224 samples; the closing block brings that to 256.
  for (int i = 0; i < 7; ++i) hand.middle(0, 32);
  hand.close(0, 32);
  hand.degree(7);
  hand.open(0);
  // Only 44 of the block's 128 samples are owed.
  hand.middle(0, 300 - 256);
  // Nothing is left to emit, yet the block must still run: it takes the final pair and the last 64
  // coefficients, which expect_all_consumed checks.
  hand.close(0, 0);
  expect_decodes_as(info, packet, hand);
}

TEST_F(PacketDecoding, TheMostPairsAPacketCanCarryStayInBounds) {
  // Codes alternating 2 and 3 need a closing pair at every position; with
  // every code 3 each position takes eight pairs.
  const SoundInfo info = stream_info(2, 8);
  for (const auto& codes : {std::vector<std::uint8_t>{2, 3, 3, 2, 2, 3, 3, 2, 2, 3, 3, 2},
                            std::vector<std::uint8_t>(12, 3)}) {
    const PacketContent packet = random_packet(info, 6 * 256, codes, 7);
    // The bound is eight pairs for each code plus one final pair per channel. Twelve codes of 3
    // reach it exactly, 12 * 8 + 2 = 98, while the alternating codes stay below it.
    EXPECT_LE(packet.pairs.size(), 8 * codes.size() + 2);
    const Decoded d = decode_one(info, packet);
    EXPECT_EQ(d.result, 0);
  }
}

TEST_F(PacketDecoding, EmptyAndDamagedPackets) {
  const SoundInfo info = stream_info(1, 10);
  PacketContent empty;
  EXPECT_EQ(decode_one(info, empty).result, 0);

  // The packet is valid except for one marker, so the result 1 can come from nothing else. The two
  // markers are tried separately because either one must be enough.
  PacketContent first = random_packet(info, 1024, {0}, 8);
  first.first_marker = 1;
  EXPECT_EQ(decode_one(info, first).result, 1);
  PacketContent second = random_packet(info, 1024, {0}, 9);
  second.second_marker = 1;
  EXPECT_EQ(decode_one(info, second).result, 1);
}

TEST_F(PacketDecoding, RefusedKinds) {
  const PacketContent mono = random_packet(stream_info(1, 9), 600, {1, 0}, 10);
  // Mono with transform code 0x105 decodes exactly like 5.
  const Decoded five = decode_one(stream_info(1, 9), mono);
  // The same packet content is decoded under both transform codes, so a difference in the samples
  // could only come from the code.
  const Decoded x105 = decode_one(stream_info(1, 9, TRANSFORM_LAPPED_0X105), mono);
  ASSERT_EQ(five.result, 0);
  EXPECT_EQ(x105.result, 0);
  EXPECT_EQ(five.samples, x105.samples);

  const SoundInfo stereo105 = stream_info(2, 9, TRANSFORM_LAPPED_0X105);
  const Decoded refused = decode_one(stereo105, random_packet(stereo105, 600, {1, 0, 0, 0}, 11));
  EXPECT_EQ(refused.result, -1);
  EXPECT_EQ(refused.event, EventKind::REFUSED_STEREO_0X105);
  // The first slot still holds the filler, so the refusal came before output began.
  EXPECT_EQ(refused.samples[0], 0x5A5A);

  const SoundInfo nemesis = stream_info(1, 9, TRANSFORM_LAPPED, CODER_NEMESIS);
  const Decoded nope = decode_one(nemesis, random_packet(nemesis, 600, {1, 0}, 12));
  EXPECT_EQ(nope.result, -1);
  EXPECT_EQ(nope.event, EventKind::REFUSED_NEMESIS);
  EXPECT_EQ(nope.samples[0], 0x5A5A);
}

TEST(CoefficientBytes, PairsAndOrder) {
  // (high, low) byte pairs and the values they carry.
  struct Pair {
    std::uint8_t high, low;
    std::int32_t value;
  };
  const Pair pairs[] = {{0x00, 0xFF, -1},   {0x00, 0x7F, 127},      {0xFF, 0x80, 128},
                        {0x00, 0x80, -128}, {0x7F, 0x00, 32512},    {0x80, 0x00, -32768},
                        {0x80, 0x80, 32640}};
  for (const Pair& p : pairs) {
    std::vector<std::int32_t> one(256, 0);
    one[0] = p.value;
    // 256 values at degree 8 make a single column: the 256 high bytes come first, then the low
    // bytes, so value 0 has its bytes at 0 and 256.
    const auto bytes = coefficient_bytes(one, 8);
    EXPECT_EQ(bytes[0], p.high) << p.value;
    EXPECT_EQ(bytes[256], p.low) << p.value;
  }
  // Four columns (stereo, two positions) of B = 256: coefficient k × B + j
  // has its high byte at j × 4 + k and its low byte K further.
  std::vector<std::int32_t> values(1024);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i);
  const auto bytes = coefficient_bytes(values, 8);
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t j = 0; j < 256; ++j) {
      const std::int32_t v = static_cast<std::int32_t>(k * 256 + j);
      EXPECT_EQ(bytes[1024 + j * 4 + k], v & 0xFF);
      // The high byte is inverted when the low byte has its top bit set. For k = 0, j = 128 the
      // value is 0x0080, so byte 512 is 0x00 ^ 0xFF = 0xFF and byte 1536 is 0x80.
      EXPECT_EQ(bytes[j * 4 + k], static_cast<std::uint8_t>((v >> 8) ^ ((v & 0x80) ? 0xFF : 0)));
    }
  }
}

TEST(Rounding, HalvesAwayFromZeroAndSaturates) {
  const float nan = std::nanf("");
  // This is the largest float below one half. Adding 0.5 to it in float arithmetic gives 1.0, so
  // rounding by adding a half and truncating would return 1.
  EXPECT_EQ(round_to_nearest(0.49999997f), 0);
  EXPECT_EQ(round_to_nearest(0.5f), 1);
  EXPECT_EQ(round_to_nearest(1.5f), 2);
  // Tells halves away from zero apart from halves to even, which would give 2 here.
  EXPECT_EQ(round_to_nearest(2.5f), 3);
  EXPECT_EQ(round_to_nearest(-0.5f), -1);
  EXPECT_EQ(round_to_nearest(-2.5f), -3);
  EXPECT_EQ(round_to_nearest(-0.0f), 0);
  EXPECT_EQ(round_to_nearest(3.0e9f), 2147483647);
  // The smallest 32-bit integer is written as a difference because 2147483648 does not fit an int.
  EXPECT_EQ(round_to_nearest(-3.0e9f), -2147483647 - 1);
  EXPECT_EQ(round_to_nearest(nan), -2147483647 - 1);

  struct Case {
    float in;
    std::int16_t out;
  };
  // The pairs around 32766.5 and -32767.5 show that rounding comes before the clamp. Not-a-number
  // ends at the lower limit, in line with round_to_nearest, which gives the smallest integer for
  // it.
  const Case clamps[] = {{32766.49f, 32766},  {32766.5f, 32767},  {40000.0f, 32767},
                         {3.0e9f, 32767},     {-32767.49f, -32767}, {-32767.5f, -32768},
                         {-3.0e9f, -32768},   {nan, -32768}};
  for (const Case& c : clamps) {
    std::int16_t out = 0;
    floats_to_pcm16(&out, 1, &c.in, 1);
    EXPECT_EQ(out, c.out) << c.in;
  }
  // Stride 2, count 3: every other sample, nothing between.
  const float samples[3] = {1.0f, 2.0f, 3.0f};
  std::int16_t out[6] = {9, 9, 9, 9, 9, 9};
  floats_to_pcm16(out, 2, samples, 3);
  EXPECT_EQ((std::vector<std::int16_t>(out, out + 6)), (std::vector<std::int16_t>{1, 9, 2, 9, 3, 9}));
}

TEST(Rounding, TheFastConversionMatchesTheReferenceBitForBit) {
  // Halves and their nearest neighbours, both clamp edges, infinities, not-a-number, the smallest
  // denormal, and values where floats no longer hold fractions or leave the 32-bit integer range.
  std::vector<float> values = {0.0f, -0.0f, 0.5f, -0.5f, 0.49999997f, -0.49999997f, 32766.5f,
                               32766.498f, -32767.5f, -32767.498f, 32767.0f, -32768.0f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::nanf(""),
                               -std::nanf(""), std::numeric_limits<float>::denorm_min(),
                               8388608.5f, 2147483648.0f, -2147483904.0f};
  // A quarter is exact in binary, so the sum never drifts and hits every half in the range, on
  // past both 16-bit limits.
  for (float v = -33000.0f; v <= 33000.0f; v += 0.25f) values.push_back(v);
  std::mt19937 rng(3);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns cover every exponent, including infinities and not-a-number, which
    // random values from a numeric range would not reach.
    const std::uint32_t bits = static_cast<std::uint32_t>(rng());
    float v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    // The float directly above or below a half, where a rounding shortcut is most likely to go
    // wrong.
    values.push_back(std::nextafter(static_cast<float>(static_cast<int>(rng() % 70000) - 35000) + 0.5f,
                                    (rng() & 1) ? 1e9f : -1e9f));
  }
  const int n = static_cast<int>(values.size());
  std::vector<std::int16_t> fast(values.size()), reference(values.size());
  floats_to_pcm16(fast.data(), 1, values.data(), n);
  floats_to_pcm16_reference(reference.data(), 1, values.data(), n);
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(fast[i], reference[i]) << values[i];
  }
  // Every kernel level the processor runs, at stride 1, 2 and 3, into the
  // first channel and the last, with counts that leave a tail and none; the
  // slots between the samples keep their values.
  for (const KernelLevel level : {KernelLevel::PLAIN, KernelLevel::AVX2}) {
    if (!kernel_level_supported(level)) continue;
    for (const int stride : {1, 2, 3}) {
      for (const int channel : {0, stride - 1}) {
        for (const int count : {n, n - 5, 17, 16, 9, 8, 7, 1}) {
          SCOPED_TRACE(::testing::Message() << kernel_level_name(level) << ", stride " << stride
                                            << ", channel " << channel << ", count " << count);
          // Exactly count frames: any value written past them is seen.
          const std::size_t size = static_cast<std::size_t>(count) * static_cast<std::size_t>(stride);
          std::vector<std::int16_t> out(size);
          // The filler changes from slot to slot, so a value copied or moved between neighbouring
          // slots shows up, which a constant would hide.
          for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::int16_t>(0x5A00 + i % 97);
          const std::vector<std::int16_t> before = out;
          kernel_table(level).floats_to_pcm16(out.data() + channel, stride, values.data(), count);
          for (std::size_t i = 0; i < size; ++i) {
            // With stride 3 and channel 2, slot 5 belongs to the channel because 5 % 3 = 2, and it
            // holds sample 5 / 3 = 1. Slots 3 and 4 must keep their filler.
            const bool own = static_cast<int>(i % static_cast<std::size_t>(stride)) == channel;
            ASSERT_EQ(out[i], own ? reference[i / static_cast<std::size_t>(stride)] : before[i])
                << "slot " << i;
          }
        }
      }
    }
  }
}

TEST(Blocks, OpeningThenClosingOfZerosEmitsSilence) {
  DecoderState state;
  state.info = stream_info(1, 9);
  // No block degree is set by hand here: the counts below rely on setup leaving blocks of 512 in
  // force.
  ASSERT_EQ(decoder_setup(state), 0);
  std::vector<std::int32_t> zeros(512, 0);
  std::vector<std::uint32_t> weights = {0x3DEF7BDEu, 0x3DEF7BDEu};
  std::vector<std::int32_t> scales = {100, 100};
  state.weight_cursor = weights.data();
  state.scale_cursor = scales.data();
  state.coefficient_cursor = zeros.data();
  state.lap_cursor = state.lap_buffers.data();
  // One slot more than the block emits, filled with a value other than silence, so both a missing
  // write and one too many are visible.
  std::vector<std::int16_t> out(513, 7);
  decode_opening_block(state);
  // Half of the 512-value block; the closing block takes the other half.
  EXPECT_EQ(state.coefficient_cursor, zeros.data() + 256);
  decode_closing_block(state, out.data(), 512);
  EXPECT_EQ(state.coefficient_cursor, zeros.data() + 512);
  EXPECT_EQ(state.weight_cursor, weights.data() + 2);
  for (int i = 0; i < 512; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0);
  EXPECT_EQ(out[512], 7);
}

// The two stages on separate contexts: fresh-model packets of one stream,
// read by position from memory and synthesized on two threads at once, each
// with its own bit reader, record and synthesis context, give the samples of
// the stream decoded packet after packet on one context.
TEST(PacketStages, TwoContextsDecodeTwoFreshModelPacketsAtOnce) {
  const SoundInfo info = stream_info(2, 9);
  std::vector<PacketContent> packets;
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Four different lengths, 3000 to 4500 samples, so mixing up two packets would change the size
    // of the output as well as its content.
    const std::uint32_t count = 3000 + 500 * i;
    packets.push_back(random_packet(info, count, random_codes(info, count, 70 + i), 80 + i));
  }
  std::vector<std::uint8_t> mio;
  ASSERT_EQ(write_mio_file(mio, info, packets), 0);
  std::vector<std::uint64_t> payloads;
  // Each record starts with a header whose bytes 8 to 11 hold the payload length, little-endian.
  // The walk adds header and payload to reach the next record, and notes where each payload
  // begins.
  for (std::uint64_t at = FIRST_RECORD_OFFSET; at + RECORD_HEADER_SIZE <= mio.size();
       at += RECORD_HEADER_SIZE + read_le32(mio.data() + at + 8)) {
    payloads.push_back(at + RECORD_HEADER_SIZE);
  }
  ASSERT_EQ(payloads.size(), packets.size());
  // The payload opens with the packet header, which the decoder takes separately; the coded bits
  // start PACKET_HEADER_SIZE bytes later.
  auto header_at = [&](std::uint64_t payload) {
    PacketHeader header;
    std::copy_n(mio.begin() + static_cast<std::ptrdiff_t>(payload), PACKET_HEADER_SIZE,
                header.bytes.begin());
    return header;
  };

  // One context, packet after packet, through a FILE*.
  std::vector<std::vector<std::int16_t>> serial;
  {
    DecoderState state;
    state.info = info;
    ASSERT_EQ(decoder_setup(state), 0);
    PacketRecord record;
    BitStream stream;
    ASSERT_EQ(bit_stream_init(stream, 32768), 0);
    std::FILE* file = fmemopen(mio.data(), mio.size(), "rb");
    ASSERT_NE(file, nullptr);
    bit_stream_attach(stream, file);
    for (std::uint64_t payload : payloads) {
      const PacketHeader header = header_at(payload);
      // Sets the file just past the packet header, since decode_packet reads only the coded bits
      // from the stream.
      std::fseek(file, static_cast<long>(payload + PACKET_HEADER_SIZE), SEEK_SET);
      serial.emplace_back(std::size_t{packet_sample_count(header)} * info.channel_count);
      ASSERT_EQ(decode_packet(state, record, stream, header, serial.back().data()), 0);
    }
    std::fclose(file);
  }

  // Packets 1 and 3 on two threads, both stages on each.
  struct Worker {
    std::uint64_t payload;
    std::vector<std::int16_t> samples;
    // -2 is not a result these tests expect from a stage, so it marks one that did not run because
    // the thread gave up during setup.
    int read = -2;
    int synthesized = -2;
  };
  std::vector<Worker> workers = {{payloads[1], {}}, {payloads[3], {}}};
  std::vector<std::thread> threads;
  for (Worker& w : workers) {
    // Each thread writes only to its own worker. The file bytes and info are shared but only read,
    // and the workers vector must not grow while the threads hold references into it.
    threads.emplace_back([&w, &info, &mio, &header_at] {
      DecoderState state;
      state.info = info;
      if (decoder_setup(state) != 0) return;
      PacketRecord record;
      BitStream stream;
      if (bit_stream_init(stream, 32768) != 0) return;
      // Reads from memory at a given position, so the threads do not share a FILE* and its single
      // file position.
      bit_stream_attach_memory(stream, mio, w.payload + PACKET_HEADER_SIZE);
      const PacketHeader header = header_at(w.payload);
      w.read = read_packet_record(record, info, stream, header, state.event);
      // The sample count is known only once the first stage has filled the record, so the output
      // is sized between the two stages.
      w.samples.resize(std::size_t{record.sample_count} * info.channel_count);
      w.synthesized = synthesize_packet(state, record, w.samples.data());
    });
  }
  // The results may be read only after the joins, which also keep the captured locals alive until
  // the threads are done.
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < workers.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(workers[k].read, 0);
    EXPECT_EQ(workers[k].synthesized, 0);
    // Worker 0 had packet 1 and worker 1 had packet 3, hence 2 * k + 1.
    EXPECT_EQ(workers[k].samples, serial[2 * k + 1]);
  }
  expect_varied(serial[3]);
}

}  // namespace
}  // namespace tamrak
