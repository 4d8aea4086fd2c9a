// The arithmetic kernels on fuzzed values: every fast version against its
// plain reference, bit for bit (two not-a-number results count as equal),
// at both kernel levels where the processor has AVX2:
//  0 forward DCT: the recursive reference, the level-by-level kernel (any
//    output stride, writing nothing between the strided outputs) and the
//    AVX2 kernel;
//  1 inverse DCT: the same three (any input stride, the input only read);
//  2 inverse odd rotations: the plain and the AVX2 kernel;
//  3 butterflies with the overlap of the held half-block: butterfly_halves
//    then overlap_pairs, against the fused pass, plain and AVX2;
//  4 float to 16-bit PCM: through round_to_nearest, the plain kernel and the
//    AVX2 one, any output stride, nothing written between the samples;
//  5 dequantization of a block: the plain form against the kept products at
//    every level, the reciprocal weights too, and again from the kept
//    weights;
//  6 coefficients from their bytes: the tiled transposition at every level
//    against the plain one, for any block and number of columns.
//
// Input: [kernel byte] [size byte] [option byte], then the values, four bytes
// each (read again from the start where the block needs more). Option bit 7
// makes every value a float's raw bits (infinities, not-a-number values and
// subnormals included); otherwise a value is a 32-bit integer / 65536, the
// range and the fractions (halves included) of real samples.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "decoder/block_reconstruction.h"
#include "decoder/coefficients.h"
#include "decoder/decoder_state.h"
#include "decoder/dequantize.h"
#include "decoder/kernel_table.h"
#include "fuzz/fuzz_support.h"
#include "support/kernel_level.h"
#include "transform/dct.h"
#include "transform/dct_avx2.h"
#include "transform/lapped_transform.h"

namespace tamrak::fuzz {
namespace {

// Fills outputs before a kernel runs, so that a value it leaves unwritten
// shows up (a pattern no kernel computes from these inputs by chance).
constexpr std::uint32_t UNWRITTEN = 0x7FBADBAD;  // a not-a-number with a payload

bool same_float(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
         (std::isnan(a) && std::isnan(b));
}

void require_same(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
  require(a.size() == b.size(), what);
  for (std::size_t i = 0; i < a.size(); ++i) require(same_float(a[i], b[i]), what);
}

std::vector<float> unwritten(std::size_t n) {
  return std::vector<float>(n, std::bit_cast<float>(UNWRITTEN));
}

bool is_unwritten(float x) { return std::bit_cast<std::uint32_t>(x) == UNWRITTEN; }

// `n` values from the input's value bytes.
std::vector<float> values(const FuzzInput& input, std::size_t n, bool raw) {
  std::vector<float> out(n, 0.0f);
  const std::size_t words = input.remaining() / 4;
  if (words == 0) return out;
  const std::uint8_t* p = input.data + input.at;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* w = p + 4 * (i % words);
    const std::uint32_t bits = w[0] | (w[1] << 8) | (w[2] << 16) | (std::uint32_t{w[3]} << 24);
    out[i] = raw ? std::bit_cast<float>(bits)
                 : static_cast<float>(static_cast<double>(static_cast<std::int32_t>(bits)) / 65536.0);
  }
  return out;
}

bool has_avx2() { return kernel_level_supported(KernelLevel::AVX2); }

void forward_dcts(int degree, int stride, const std::vector<float>& x) {
  const std::size_t n = std::size_t{1} << degree;
  const std::size_t span = (n - 1) * static_cast<std::size_t>(stride) + 1;
  std::vector<float> work(n);

  std::vector<float> in = x;
  std::vector<float> expected = unwritten(span);
  forward_dct_reference(expected.data(), stride, in.data(), work.data(), degree);

  in = x;
  std::vector<float> fast = unwritten(span);
  forward_dct(fast.data(), stride, in.data(), work.data(), degree);
  require_same(fast, expected, "forward DCT: the fast kernel differs from the reference");
  for (std::size_t i = 0; i < span; ++i) {
    require(i % static_cast<std::size_t>(stride) == 0 || is_unwritten(fast[i]),
            "forward DCT: a value between the strided outputs written");
  }
  if (has_avx2()) {
    std::vector<float> unit = unwritten(n);
    in = x;
    forward_dct_reference(unit.data(), 1, in.data(), work.data(), degree);
    std::vector<float> avx2 = unwritten(n);
    in = x;
    forward_dct_avx2(avx2.data(), in.data(), work.data(), degree);
    require_same(avx2, unit, "forward DCT: the AVX2 kernel differs from the reference");
  }
}

void inverse_dcts(int degree, int stride, const std::vector<float>& strided) {
  const std::size_t n = std::size_t{1} << degree;
  std::vector<float> work(n);
  const std::vector<float> before = strided;

  std::vector<float> expected = unwritten(n);
  inverse_dct_reference(expected.data(), strided.data(), stride, work.data(), degree);
  std::vector<float> fast = unwritten(n);
  inverse_dct(fast.data(), strided.data(), stride, work.data(), degree);
  require_same(fast, expected, "inverse DCT: the fast kernel differs from the reference");
  require_same(strided, before, "inverse DCT: the input changed");

  std::vector<float> unit(n);
  for (std::size_t k = 0; k < n; ++k) unit[k] = strided[k * static_cast<std::size_t>(stride)];
  std::vector<float> unit_expected = unwritten(n);
  inverse_dct_reference(unit_expected.data(), unit.data(), 1, work.data(), degree);
  for (const KernelLevel level : {KernelLevel::PLAIN, KernelLevel::AVX2}) {
    if (!kernel_level_supported(level)) continue;
    std::vector<float> out = unwritten(n);
    if (level == KernelLevel::AVX2) {
      inverse_dct_avx2(out.data(), unit.data(), work.data(), degree);
    } else {
      inverse_dct(out.data(), unit.data(), 1, work.data(), degree);
    }
    require_same(out, unit_expected, "inverse DCT: a kernel level differs from the reference");
  }
}

void rotations(unsigned degree, const std::vector<float>& x) {
  // Built once per degree, as the decoder builds its table once.
  static std::vector<RotationTable> tables(13);
  RotationTable& table = tables[degree];
  if (table.empty()) table = build_rotation_table(degree);
  require(!table.empty(), "no rotation table");
  std::vector<float> plain = x;
  inverse_odd_rotations(plain.data(), table.data(), degree);
  for (std::size_t i = 0; i < x.size(); i += 2) {
    require(same_float(plain[i], x[i]), "rotations: an even entry changed");
  }
  if (has_avx2()) {
    std::vector<float> avx2 = x;
    inverse_odd_rotations_avx2(avx2.data(), table.data(), degree);
    require_same(avx2, plain, "rotations: the AVX2 kernel differs from the plain one");
  }
}

void butterflies(unsigned degree, const std::vector<float>& x, const std::vector<float>& held) {
  const std::size_t n = std::size_t{1} << degree;
  std::vector<float> current = x;
  butterfly_halves(current.data(), degree);
  std::vector<float> expected = unwritten(n);
  overlap_pairs(expected.data(), held.data(), current.data(), degree);
  for (const KernelLevel level : {KernelLevel::PLAIN, KernelLevel::AVX2}) {
    if (!kernel_level_supported(level)) continue;
    std::vector<float> out = unwritten(n);
    std::vector<float> lap = held;
    const auto kernel = level == KernelLevel::AVX2 ? butterfly_overlap_avx2 : butterfly_overlap;
    kernel(out.data(), lap.data(), x.data(), degree);
    require_same(out, expected, "butterflies: the fused pass differs from the two steps");
    require_same(lap, current, "butterflies: the kept block is not the butterflied one");
  }
}

void pcm(int count, int stride, const std::vector<float>& x) {
  const std::size_t span = static_cast<std::size_t>(count) * static_cast<std::size_t>(stride);
  constexpr std::int16_t GAP = 0x5A5A;
  std::vector<std::int16_t> expected(span, GAP);
  floats_to_pcm16_reference(expected.data(), stride, x.data(), count);
  for (int i = 0; i < count; ++i) {
    // The rule itself, on an independent path: half away from zero, then
    // the 16-bit range (not-a-number gives the lowest value).
    const double v = x[static_cast<std::size_t>(i)];
    const double r = std::isnan(v) ? -32768.0 : (v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5));
    const double clamped = r < -32768.0 ? -32768.0 : (r > 32767.0 ? 32767.0 : r);
    require(expected[static_cast<std::size_t>(i * stride)] == static_cast<std::int16_t>(clamped),
            "PCM: the reference breaks the rounding rule");
  }
  for (const KernelLevel level : {KernelLevel::PLAIN, KernelLevel::AVX2}) {
    if (!kernel_level_supported(level)) continue;
    std::vector<std::int16_t> out(span, GAP);
    kernel_table(level).floats_to_pcm16(out.data(), stride, x.data(), count);
    require(out == expected, "PCM: a kernel level differs from the reference");
  }
}

void dequantization(int degree, std::uint32_t weight_code, std::int32_t scale_code,
                    const FuzzInput& input) {
  const std::size_t n = std::size_t{1} << degree;
  std::vector<std::int32_t> q(n, 0);
  const std::size_t pairs = input.remaining() / 2;
  for (std::size_t k = 0; pairs != 0 && k < n; ++k) {
    const std::uint8_t* p = input.data + input.at + 2 * (k % pairs);
    q[k] = static_cast<std::int16_t>(p[0] | (p[1] << 8));
  }
  std::vector<float> expected;
  std::vector<float> expected_table;
  // The plain form without kept products first (the reference), then each
  // level as the decoder runs it, with the products.
  const std::pair<KernelLevel, bool> forms[] = {
      {KernelLevel::PLAIN, false}, {KernelLevel::PLAIN, true}, {KernelLevel::AVX2, true}};
  for (const auto& [level, products] : forms) {
    if (!kernel_level_supported(level)) continue;
    DecoderState state;
    state.kernels = &kernel_table(level);
    state.current_degree = degree;
    state.block_size = static_cast<std::uint32_t>(n);
    state.division_points = division_points_for(degree);
    state.weight_table.assign(n, 0.0f);
    if (products) state.weight_products.assign(n, 0.0);
    for (int pass = 0; pass < 2; ++pass) {
      // The second pass finds its weights kept from the first.
      std::vector<float> out = unwritten(n);
      require(dequantize_block(state, out.data(), q.data(), static_cast<int>(n), weight_code,
                               scale_code) == static_cast<int>(n),
              "dequantize_block did not give the block size");
      if (expected.empty()) {
        expected = out;
        expected_table.assign(state.weight_table.begin(), state.weight_table.begin() + n);
        continue;
      }
      require_same(out, expected, "dequantization: a level or the kept weights give other values");
      require_same(std::vector<float>(state.weight_table.begin(), state.weight_table.begin() + n),
                   expected_table, "dequantization: other reciprocal weights");
    }
  }
}

void coefficients(std::size_t block, std::size_t entries, const FuzzInput& input) {
  std::vector<std::uint8_t> bytes(2 * block * entries, 0);
  const std::size_t have = input.remaining();
  for (std::size_t i = 0; have != 0 && i < bytes.size(); ++i) bytes[i] = input.data[input.at + i % have];
  constexpr std::int32_t UNSET = 0x55555555;  // no coefficient has this value
  std::vector<std::int32_t> expected(block * entries, UNSET);
  rebuild_coefficients_plain(bytes.data(), block, entries, expected.data());
  for (const std::int32_t v : expected) require(v >= -32768 && v <= 32767, "coefficients: not 16-bit");
  for (const KernelLevel level : {KernelLevel::PLAIN, KernelLevel::AVX2}) {
    if (!kernel_level_supported(level)) continue;
    std::vector<std::int32_t> tiled(block * entries, UNSET);
    kernel_table(level).rebuild_coefficients(bytes.data(), block, entries, tiled.data());
    require(tiled == expected, "coefficients: the tiled rebuild differs from the plain one");
  }
}

}  // namespace
}  // namespace tamrak::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamrak;
  using namespace tamrak::fuzz;
  FuzzInput input{data, size};
  const std::uint8_t kernel = input.byte();
  const std::uint8_t size_byte = input.byte();
  const std::uint8_t option = input.byte();
  const bool raw = (option & 0x80) != 0;
  const int stride = 1 + (option & 3);
  switch (kernel % 7) {
    case 0: {
      const int degree = 2 + size_byte % 11;
      forward_dcts(degree, stride, values(input, std::size_t{1} << degree, raw));
      break;
    }
    case 1: {
      const int degree = 2 + size_byte % 11;
      const std::size_t n = std::size_t{1} << degree;
      inverse_dcts(degree, stride, values(input, (n - 1) * static_cast<std::size_t>(stride) + 1, raw));
      break;
    }
    case 2: {
      const unsigned degree = 4 + size_byte % 9;
      rotations(degree, values(input, std::size_t{1} << degree, raw));
      break;
    }
    case 3: {
      const unsigned degree = 1 + size_byte % 12;
      const std::size_t n = std::size_t{1} << degree;
      const std::vector<float> both = values(input, 2 * n, raw);
      butterflies(degree, std::vector<float>(both.begin(), both.begin() + n),
                  std::vector<float>(both.begin() + n, both.end()));
      break;
    }
    case 4: {
      const int count = size_byte | ((option & 0x70) << 4);  // 0..2047
      pcm(count, 1 + (option & 3), values(input, static_cast<std::size_t>(count), raw));
      break;
    }
    case 5: {
      const int degree = 5 + size_byte % 8;
      const std::uint32_t weight_code = input.u32();
      const std::int32_t scale_code = input.u16();
      dequantization(degree, weight_code, scale_code, input);
      break;
    }
    case 6: {
      // Blocks of 1 to 1024 rows, 1 to 40 columns: every edge of a tile.
      const std::size_t block = 1 + (size_byte | ((option & 0x03) << 8));
      const std::size_t entries = 1 + (option >> 2) % 40;
      coefficients(block, entries, input);
      break;
    }
  }
  return 0;
}
