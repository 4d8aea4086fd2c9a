// The entropy stage's fast paths against their plain references. The
// "per_byte" and "per_coefficient" counters are the time of one run divided
// by the bytes decoded or the coefficients rebuilt (printed with an SI
// prefix: "3.1n" is 3.1 ns). Argument 0 runs the plain path, 1 the fast one.
//
// Symbol decoding reads 2^18 coefficient-like bytes (small values, runs of
// zeros, now and then any byte) that the encoder made into bits. Its second
// argument is the model: 0 one model for all of them (trees that settle and
// halve, as in a stream whose model is kept), 1 a fresh model for every
// piece of 2^14 bytes, each piece starting at a word of its own (young trees
// that grow all the time, as in a stream with a fresh model in every
// packet). The rebuild takes one packet of 32 positions of 2048 rows in
// stereo (64 columns).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bitstream/fused_symbols.h"
#include "decoder/coefficients.h"
#include "encoder/symbol_encoder.h"
#include "tests/support/coefficient_bytes.h"

namespace tamrak {
namespace {

void report_rate(benchmark::State& state, const char* name, std::size_t n) {
  state.counters[name] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void symbol_decoding(benchmark::State& state) {
  constexpr std::size_t BYTES = std::size_t{1} << 18;
  const std::size_t piece = state.range(1) == 0 ? BYTES : std::size_t{1} << 14;
  std::mt19937 rng(7);
  const std::vector<std::uint8_t> data = testing::coefficient_like(BYTES, rng);
  // Each piece encoded under a model of its own; where its bits start.
  std::vector<std::uint8_t> bits;
  std::vector<long> starts;
  for (std::size_t at = 0; at < BYTES; at += piece) {
    SymbolEncoder encoder;
    BitWriter writer;
    const std::vector<std::uint8_t> part(data.begin() + static_cast<std::ptrdiff_t>(at),
                                         data.begin() + static_cast<std::ptrdiff_t>(at + piece));
    if (reset_symbol_encoder(encoder) != 0 || encode_symbols(encoder, writer, part) != 0) {
      state.SkipWithError("encoder failed");
      return;
    }
    flush_bits(writer);
    starts.push_back(static_cast<long>(bits.size()));
    bits.insert(bits.end(), writer.bytes.begin(), writer.bytes.end());
  }
  std::FILE* file = fmemopen(bits.data(), bits.size(), "rb");
  BitStream stream;
  if (file == nullptr || bit_stream_init(stream, 32768) != 0) {
    state.SkipWithError("no stream");
    return;
  }
  bit_stream_attach(stream, file);
  const SymbolDecoder decode = state.range(0) == 0 ? fill_symbol_bytes : fill_symbol_bytes_fused;
  std::vector<std::uint8_t> out(BYTES);
  for (auto _ : state) {
    for (std::size_t k = 0; k < starts.size(); ++k) {
      std::fseek(file, starts[k], SEEK_SET);
      reset_bits(stream);
      if (reset_symbol_model(stream) != 0 ||
          decode(stream, out.data() + k * piece, static_cast<std::uint32_t>(piece)) != piece) {
        state.SkipWithError("decoding failed");
        break;
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != data) state.SkipWithError("decoded bytes differ from the encoder's");
  std::fclose(file);
  report_rate(state, "per_byte", BYTES);
}

void coefficient_rebuild(benchmark::State& state) {
  constexpr std::size_t BLOCK = 2048;
  constexpr std::size_t ENTRIES = 64;
  std::mt19937 rng(8);
  std::vector<std::uint8_t> bytes(2 * BLOCK * ENTRIES);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  std::vector<std::int32_t> out(BLOCK * ENTRIES);
  // 0: the plain rebuild; 1: tiled; 2: tiled with AVX2.
  const KernelLevel level = state.range(0) == 2 ? KernelLevel::AVX2 : KernelLevel::PLAIN;
  if (!kernel_level_supported(level)) {
    state.SkipWithError("kernel level not supported here");
    return;
  }
  for (auto _ : state) {
    if (state.range(0) == 0) {
      rebuild_coefficients_plain(bytes.data(), BLOCK, ENTRIES, out.data());
    } else {
      rebuild_coefficients_with(level, bytes.data(), BLOCK, ENTRIES, out.data());
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_rate(state, "per_coefficient", BLOCK * ENTRIES);
}

}  // namespace

BENCHMARK(symbol_decoding)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});
BENCHMARK(coefficient_rebuild)->Arg(0)->Arg(1)->Arg(2);

}  // namespace tamrak
