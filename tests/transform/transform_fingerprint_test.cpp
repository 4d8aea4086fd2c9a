// Pins every rounding point of the transforms on full-size blocks: the
// fingerprints come from arithmetic_model.py, a separate model of the same
// arithmetic. A mismatch means some store, intermediate or running value is
// rounded differently (the small worked examples cannot show such changes).

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "transform/cosine_tables.h"
#include "transform/dct.h"
#include "transform/lapped_transform.h"

namespace tamrak {
namespace {

// Hashes the bit patterns and not the values, so even +0 and -0 give different results. The bytes
// are taken from the low end by shifting, which makes the hash independent of the machine's byte
// order. The order of the values counts too, as each step multiplies the running hash.
std::uint64_t fnv1a(const float* values, std::size_t count) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t word = std::bit_cast<std::uint32_t>(values[i]);
    for (int byte = 0; byte < 4; ++byte) {
      h ^= word & 0xFFu;
      h *= 0x100000001B3ULL;
      word >>= 8;
    }
  }
  return h;
}

// xorshift32 values k / 2^23 in [-1, 1), exact as floats; as in the model.
std::vector<float> test_input(std::size_t n, std::uint32_t seed) {
  std::vector<float> values(n);
  // The seed must not be zero: shifts and exclusive-ors keep a zero state at zero, and the whole
  // block would be -1.
  std::uint32_t state = seed;
  for (float& v : values) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The low 8 bits are dropped, leaving 0 to 2^24 - 1, and subtracting 2^23 centres that range
    // on zero. So 0 becomes -1, 2^23 becomes 0 and the largest value becomes 1 - 2^-23. The result
    // fits the 24-bit precision of a float, so the cast does not round.
    v = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(state >> 8) - (1 << 23)) /
                           static_cast<double>(1 << 23));
  }
  return values;
}

TEST(TransformFingerprintTest, DctPairMatchesTheArithmeticModelBitForBit) {
  const struct {
    int degree;
    std::uint64_t forward;
    std::uint64_t inverse;
  } cases[] = {
      {2, 0xFCA7662A3BB9767DULL, 0x558A49D14C2CC295ULL},
      {3, 0x637ADA0880C6D9ABULL, 0x384C2A28B11C4919ULL},
      {4, 0xECCA1CE89BD9295BULL, 0xBC4729EBEBE9C407ULL},
      {5, 0x9AD184446EBA3285ULL, 0xE8469CD4C5D9836EULL},
      {6, 0x6DF5584932075425ULL, 0x2B515732E8D06C8CULL},
      {7, 0x0693D229C19E6F96ULL, 0xC46AFEEE4ECF42EAULL},
      {8, 0x946E78E3EA17C14BULL, 0x3F1030F420B0299CULL},
      {9, 0xC15B2173E1CC7283ULL, 0x1DA22343A6514C65ULL},
      {10, 0xC2E4E35052F8D888ULL, 0x1287225E8C15C1A4ULL},
      {11, 0xE8D3309864764A23ULL, 0xE03372B79AA6C83FULL},
      {12, 0x3ACBD76A9C9464CDULL, 0xFB824C1BDC497DCFULL},
  };
  for (const auto& c : cases) {
    const std::size_t n = std::size_t{1} << c.degree;
    // Adding the degree gives each size its own input. Changing this seed, or the generator,
    // invalidates all the fingerprints above.
    const std::vector<float> x = test_input(n, 0x9E3779B9u + static_cast<std::uint32_t>(c.degree));
    // The forward transform takes a mutable input, and the inverse below must still find x
    // unchanged.
    std::vector<float> in = x;
    std::vector<float> out(n);
    std::vector<float> work(n);
    forward_dct(out.data(), 1, in.data(), work.data(), c.degree);
    EXPECT_EQ(fnv1a(out.data(), n), c.forward) << "forward_dct, degree " << c.degree;
    // The inverse starts from x and not from the forward output, so a rounding change in the
    // forward transform leaves the second fingerprint intact and the two can be told apart.
    inverse_dct(out.data(), x.data(), 1, work.data(), c.degree);
    EXPECT_EQ(fnv1a(out.data(), n), c.inverse) << "inverse_dct, degree " << c.degree;
  }
}

TEST(TransformFingerprintTest, RotationTablesMatchTheArithmeticModelBitForBit) {
  const struct {
    unsigned degree;
    std::uint64_t table;
  } cases[] = {
      {1, 0x92FEE7FFDC39927DULL},  {2, 0xCA7FECEBC930AB16ULL},  {3, 0xC424A83F7E707D06ULL},
      {4, 0x813F92F4E36132F7ULL},  {5, 0x4EA3A6B2D634A012ULL},  {6, 0x91065649DC5E44F8ULL},
      {7, 0x034D9DFB17DCC01EULL},  {8, 0x04DCED83DD0A86A6ULL},  {9, 0x724ADA8B18B26BB1ULL},
      {10, 0xAB6B2E09515DF7A4ULL}, {11, 0x988F57C936DD4F06ULL}, {12, 0xDE5AF0CFE6C1526AULL},
  };
  for (const auto& c : cases) {
    const RotationTable table = build_rotation_table(c.degree);
    std::vector<float> flat;
    // The sine comes before the cosine, as the hash depends on the order. The unused zero entries
    // at the end are hashed as well, so the fingerprint also pins the table's size: degree 5 has
    // 16 entries and gives 32 floats.
    for (const RotationParam& p : table) {
      flat.push_back(p.sine);
      flat.push_back(p.cosine);
    }
    EXPECT_EQ(fnv1a(flat.data(), flat.size()), c.table) << "degree " << c.degree;
  }
}

TEST(TransformFingerprintTest, InverseRotationsMatchTheArithmeticModelBitForBit) {
  const struct {
    unsigned degree;
    std::uint64_t rotated;
  } cases[] = {
      {4, 0xB393DF2EC490505AULL},  {5, 0x30D9DD03C75BB106ULL},  {6, 0x66E64CEF3DF7D4BFULL},
      {7, 0x5F112C95EF46D6D8ULL},  {8, 0x883B951C4AB5C1B0ULL},  {9, 0xD8CFC2FE5B9065A3ULL},
      {10, 0xC79E70D9EBC9B2B5ULL}, {11, 0x1EC8BB8CAADFD9D2ULL}, {12, 0xBD149CDCA28AA0AAULL},
  };
  for (const auto& c : cases) {
    const std::size_t n = std::size_t{1} << c.degree;
    // The rotations overwrite this block, and the whole of it is hashed afterwards, even entries
    // included, so a stray write to one of those shows as well.
    std::vector<float> x = test_input(n, 0x7F4A7C15u + c.degree);
    // The result depends on the table too. When the table test fails for the same degree, start
    // there, since a wrong table is enough to change this fingerprint.
    const RotationTable table = build_rotation_table(c.degree);
    inverse_odd_rotations(x.data(), table.data(), c.degree);
    EXPECT_EQ(fnv1a(x.data(), n), c.rotated) << "degree " << c.degree;
  }
}

}  // namespace
}  // namespace tamrak
