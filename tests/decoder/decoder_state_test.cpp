// Stream acceptance, buffer set-up and the block degree switch.

#include <gtest/gtest.h>

#include "decoder/decoder_state.h"
#include "tests/support/packets.h"

namespace tamrak {
namespace {

// Checks decoder_setup and set_block_degree through the fields they leave in a DecoderState, and
// division_points_for through its return value. The set-up cases start from one accepted stream,
// two channels at position degree 10, apply a small change and compare the return code, 0 for
// accepted and 1 for refused, and then the buffers. The division points are checked against listed
// numbers and against the rule that gives them. set_block_degree is called only after
// decoder_setup has succeeded on the same state.
SoundInfo lapped_info() { return testing::stream_info(2, 10); }

struct SetupCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; whatever a case
  // needs is written into the SoundInfo.
  void (*change)(SoundInfo&);
  int expected;
};

const SetupCase SETUP_CASES[] = {
    {"lapped_stereo", [](SoundInfo&) {}, 0},
    {"lapped_mono", [](SoundInfo& i) { i.channel_count = 1; }, 0},
    {"coder_minus4", [](SoundInfo& i) { i.coder_code = -4; }, 0},
    {"coder_nemesis", [](SoundInfo& i) { i.coder_code = -16; }, 0},
    {"coder_minus2", [](SoundInfo& i) { i.coder_code = -2; }, 1},
    {"x105_mono", [](SoundInfo& i) { i.transform_code = 0x105; i.channel_count = 1; }, 0},
    {"x105_stereo", [](SoundInfo& i) { i.transform_code = 0x105; }, 0},
    {"unknown_transform", [](SoundInfo& i) { i.transform_code = 6; }, 1},
    {"position_degree_7", [](SoundInfo& i) { i.position_degree = 7; }, 1},
    {"position_degree_8", [](SoundInfo& i) { i.position_degree = 8; }, 0},
    {"position_degree_12", [](SoundInfo& i) { i.position_degree = 12; }, 0},
    {"position_degree_13", [](SoundInfo& i) { i.position_degree = 13; }, 1},
    {"lap_factor_0", [](SoundInfo& i) { i.lap_factor = 0; }, 1},
    {"lap_factor_2", [](SoundInfo& i) { i.lap_factor = 2; }, 1},
    {"bits_8_lapped", [](SoundInfo& i) { i.bits_per_sample = 8; }, 1},
    {"channels_0", [](SoundInfo& i) { i.channel_count = 0; }, 1},
    {"channels_3", [](SoundInfo& i) { i.channel_count = 3; }, 1},
    {"lossless_minus4_stereo_16",
     [](SoundInfo& i) { i.transform_code = TRANSFORM_LOSSLESS; i.coder_code = -4; }, 0},
    {"lossless_minus4_mono_8",
     [](SoundInfo& i) {
       i.transform_code = TRANSFORM_LOSSLESS; i.coder_code = -4; i.channel_count = 1;
       i.bits_per_sample = 8;
     }, 0},
    {"lossless_minus1", [](SoundInfo& i) { i.transform_code = TRANSFORM_LOSSLESS; }, 1},
    {"lossless_channels_0",
     [](SoundInfo& i) {
       i.transform_code = TRANSFORM_LOSSLESS; i.coder_code = -4; i.channel_count = 0;
     }, 1},
    {"lossless_channels_3",
     [](SoundInfo& i) {
       i.transform_code = TRANSFORM_LOSSLESS; i.coder_code = -4; i.channel_count = 3;
     }, 1},
    {"lossless_24_bits",
     [](SoundInfo& i) {
       i.transform_code = TRANSFORM_LOSSLESS; i.coder_code = -4; i.bits_per_sample = 24;
     }, 1},
    // Lossless streams follow their own rules: the position degree and lap
    // factor are not looked at.
    {"lossless_ignores_degree",
     [](SoundInfo& i) {
       i.transform_code = TRANSFORM_LOSSLESS; i.coder_code = -4; i.position_degree = 0;
       i.lap_factor = 0;
     }, 0},
};

class Setup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(Setup, AcceptsOrRefuses) {
  DecoderState state;
  state.info = lapped_info();
  GetParam().change(state.info);
  EXPECT_EQ(decoder_setup(state), GetParam().expected);
  // An accepted lossless stream goes with the refusals: it returns 0 yet must leave the lapped
  // buffers empty, so the return code alone does not choose the branch.
  const bool lapped = GetParam().expected == 0 && state.info.transform_code != TRANSFORM_LOSSLESS;
  if (lapped) {
    // For two channels at degree 10 the block is 1024, so the buffers sized by channel hold 2048
    // values and those for a single block hold 1024.
    const std::size_t block = std::size_t{1} << state.info.position_degree;
    const std::size_t ch = state.info.channel_count;
    EXPECT_EQ(state.transform_values.size(), block * ch);
    EXPECT_EQ(state.dct_output.size(), block * ch);
    EXPECT_EQ(state.interleave_scratch.size(), block * ch);
    EXPECT_EQ(state.dct_input.size(), block);
    EXPECT_EQ(state.weight_table.size(), block);
    EXPECT_EQ(state.weight_products.size(), block);
    ASSERT_EQ(state.lap_buffers.size(), block * ch);
    for (float v : state.lap_buffers) EXPECT_EQ(v, 0.0f);
    // Set-up already puts the position degree in force, before any call of set_block_degree.
    EXPECT_EQ(state.current_degree, static_cast<int>(state.info.position_degree));
    EXPECT_EQ(state.block_size, block);
    EXPECT_NE(state.rotation_params, nullptr);
  } else {
    // Refusals and lossless streams allocate nothing.
    EXPECT_TRUE(state.transform_values.empty());
    EXPECT_TRUE(state.lap_buffers.empty());
    EXPECT_EQ(state.rotation_params, nullptr);
    EXPECT_EQ(state.block_size, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Setup, ::testing::ValuesIn(SETUP_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DivisionPoints, MatchTheBandMidpoints) {
  using Points = std::array<std::int32_t, 7>;
  EXPECT_EQ(division_points_for(6), (Points{0, 1, 3, 6, 12, 24, 48}));
  EXPECT_EQ(division_points_for(8), (Points{2, 6, 12, 24, 48, 96, 192}));
  EXPECT_EQ(division_points_for(12), (Points{32, 96, 192, 384, 768, 1536, 3072}));
  // 32-sample blocks: the same formulas with the fraction dropped.
  EXPECT_EQ(division_points_for(5), (Points{0, 0, 1, 3, 6, 12, 24}));
}

// The width rule: band i is 2^(n + offset_i) wide, the points are the bands'
// midpoints.
TEST(DivisionPoints, FollowTheWidthRuleForEveryWholeDegree) {
  // The widths add up to the block: degree 8 gives 4, 4, 8, 16, 32, 64 and 128, together 256, with
  // midpoints 2, 6, 12, 24, 48, 96 and 192.
  constexpr std::array<int, 7> DIVISION_OFFSETS = {-6, -6, -5, -4, -3, -2, -1};
  // Starts at 6 because a smaller n would make the first shift count negative, which is undefined.
  for (int n = 6; n <= 12; ++n) {
    std::int32_t sum = 0;
    std::array<std::int32_t, 7> expected{};
    for (int i = 0; i < 7; ++i) {
      const std::int32_t width = 1 << (n + DIVISION_OFFSETS[static_cast<std::size_t>(i)]);
      expected[static_cast<std::size_t>(i)] = sum + width / 2;
      sum += width;
    }
    EXPECT_EQ(sum, 1 << n);
    EXPECT_EQ(division_points_for(n), expected) << "degree " << n;
  }
}

TEST(SetBlockDegree, PutsTheDegreeInForce) {
  DecoderState state;
  state.info = lapped_info();
  ASSERT_EQ(decoder_setup(state), 0);
  ASSERT_EQ(set_block_degree(state, 8), 0);
  // Kept to compare addresses later: the table of degree 8 must stay where it is while another
  // degree is in force.
  const RotationParam* degree8 = state.rotation_params;
  ASSERT_EQ(set_block_degree(state, 10), 0);
  EXPECT_EQ(state.block_size, 1024u);
  EXPECT_EQ(state.current_degree, 10);
  EXPECT_EQ(state.division_points, division_points_for(10));
  // rotation_params points into the state's own table, so it holds only as long as that table's
  // storage is not moved.
  EXPECT_EQ(state.rotation_params, state.rotation_tables[10].data());
  // A table built for degree 10: three groups in room for 8 × 4 entries.
  EXPECT_EQ(state.rotation_tables[10].size(), 32u);
  // Switching back reuses the table already built for that degree.
  ASSERT_EQ(set_block_degree(state, 8), 0);
  EXPECT_EQ(state.rotation_params, degree8);
  EXPECT_EQ(state.block_size, 256u);
}

}  // namespace
}  // namespace tamrak
