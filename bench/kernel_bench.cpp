// Per-block kernels at N = 256 and 4096 (argument: the degree). The
// "per_sample" counter is the time of one call divided by N (printed with an
// SI prefix: "3.1n" is 3.1 ns). The *_level benchmarks take the kernel level
// as their second argument (0 plain, 1 AVX2) and run the decoder's kernels at
// N = 2048, the block size of most real streams, and 256.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "decoder/block_reconstruction.h"
#include "decoder/dequantize.h"
#include "decoder/kernel_table.h"
#include "support/kernel_level.h"
#include "transform/cosine_tables.h"
#include "transform/dct.h"
#include "transform/dct_avx2.h"
#include "transform/lapped_transform.h"

namespace tamrak {
namespace {

// Reseeds the generator with 42 on every call, so two calls with the same n give equal blocks and
// each run of a benchmark sees the same input. The values lie between -1000 and 1000.
std::vector<float> random_block(std::size_t n) {
  std::mt19937 engine(42);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  std::vector<float> values(n);
  for (float& v : values) {
    v = value(engine);
  }
  return values;
}

void report_per_sample(benchmark::State& state, std::size_t n) {
  // kIsRate divides n times the iterations by the measured time, and kInvert turns that into time
  // per sample. For N = 256, 1000 iterations in 256 microseconds are 256000 samples, which gives 1
  // ns. The call belongs after the timed loop, where the iteration count is final.
  state.counters["per_sample"] = benchmark::Counter(
      static_cast<double>(n) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

using InverseTransform = void (*)(float*, const float*, int, float*, int);

// Shared body for transforms with the InverseTransform signature, so that the fast path and the
// reference get the same input and the same loop. The buffers are made before the loop and stay
// out of the time. `in` is const and the result goes to `out`, so each pass transforms the same
// block.
void run_inverse(benchmark::State& state, InverseTransform transform) {
  const int degree = static_cast<int>(state.range(0));
  const std::size_t n = std::size_t{1} << degree;
  const std::vector<float> in = random_block(n);
  std::vector<float> out(n);
  std::vector<float> work(n);
  for (auto _ : state) {
    transform(out.data(), in.data(), 1, work.data(), degree);
    // The pair keeps the work alive: DoNotOptimize lets the buffer's address escape, and
    // ClobberMemory makes the compiler assume that memory is read. Without them it could drop
    // stores to an output that nothing uses.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, n);
}

void inverse_dct_bench(benchmark::State& state) { run_inverse(state, inverse_dct); }

// The plain recursion, for comparison with the fast path.
void inverse_dct_reference_bench(benchmark::State& state) { run_inverse(state, inverse_dct_reference); }

// Works in place, so each pass starts from the result of the one before. The rotation table is
// built once ahead of the loop and is not part of the time.
void inverse_odd_rotations_bench(benchmark::State& state) {
  const auto degree = static_cast<unsigned>(state.range(0));
  const std::size_t n = std::size_t{1} << degree;
  const RotationTable table = build_rotation_table(degree);
  std::vector<float> values = random_block(n);
  for (auto _ : state) {
    // Rotations keep the length, so repeated passes stay in range.
    inverse_odd_rotations(values.data(), table.data(), degree);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, n);
}

void butterfly_halves_bench(benchmark::State& state) {
  const auto degree = static_cast<unsigned>(state.range(0));
  const std::size_t n = std::size_t{1} << degree;
  const std::vector<float> source = random_block(n);
  std::vector<float> values = source;
  for (auto _ : state) {
    butterfly_halves(values.data(), degree);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, n);
}

// Both inputs are const and `out` is a separate buffer, so every pass does the same work. `held`
// and `current` contain the same numbers, because random_block starts from the same seed each
// time.
void overlap_pairs_bench(benchmark::State& state) {
  const auto degree = static_cast<unsigned>(state.range(0));
  const std::size_t n = std::size_t{1} << degree;
  const std::vector<float> held = random_block(n);
  const std::vector<float> current = random_block(n);
  std::vector<float> out(n);
  for (auto _ : state) {
    overlap_pairs(out.data(), held.data(), current.data(), degree);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, n);
}

// Fills in by hand the decoder fields this benchmark sets for one block size, without running
// decoder_setup. current_degree, block_size, the division points and the two weight arrays all
// derive from the same degree and have to agree with each other. `kernels` is left at its default
// here; dequantize_block_level sets it.
void dequantize_block_bench(benchmark::State& state) {
  const int degree = static_cast<int>(state.range(0));
  const std::size_t n = std::size_t{1} << degree;
  DecoderState decoder;
  decoder.current_degree = degree;
  decoder.block_size = static_cast<std::uint32_t>(n);
  const std::int32_t n32 = static_cast<std::int32_t>(n);
  // The points rise with the block size: N = 256 gives 2, 6, 12, 24, 48, 96, 192, and N = 4096
  // gives 32, 96, 192, 384, 768, 1536, 3072. The divisions are exact as long as N is a multiple of
  // 128, so a degree below 7 would round the first points down.
  decoder.division_points = {n32 / 128,    3 * n32 / 128, 3 * n32 / 64, 3 * n32 / 32,
                             3 * n32 / 16, 3 * n32 / 8,   3 * n32 / 4};
  decoder.weight_table.assign(n, 0.0f);
  decoder.weight_products.assign(n, 0.0);  // as decoder_setup gives them
  std::mt19937 engine(7);
  std::vector<std::int32_t> coefficients(n);
  for (std::int32_t& q : coefficients) {
    // The remainder is 0 to 200, so the coefficients run from -100 to 100; a remainder of 37
    // becomes -63. The cast comes before the subtraction because the generator's result is
    // unsigned and would wrap below zero.
    q = static_cast<std::int32_t>(engine() % 201) - 100;
  }
  std::vector<float> out(n);
  for (auto _ : state) {
    dequantize_block(decoder, out.data(), coefficients.data(), static_cast<int>(n), 0xAF59C5ED, 1000);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, n);
}

// The kernel level of argument 1; false (and the benchmark skipped) when the
// processor does not run it.
bool level_of(benchmark::State& state, KernelLevel& level) {
  // Any second argument other than 0 selects AVX2. `level` is written even when the result is
  // false, so callers have to test the result and return before they call a kernel, or the
  // processor could meet instructions it lacks.
  level = state.range(1) == 0 ? KernelLevel::PLAIN : KernelLevel::AVX2;
  if (!kernel_level_supported(level)) {
    state.SkipWithError("kernel level not supported here");
    return false;
  }
  return true;
}

// The AVX2 version is called directly and not through kernel_table. `level` does not change during
// the run, so the test inside the loop goes the same way on each pass and adds little to the time
// of a transform.
void inverse_dct_level(benchmark::State& state) {
  KernelLevel level;
  if (!level_of(state, level)) return;
  const int degree = static_cast<int>(state.range(0));
  const std::size_t n = std::size_t{1} << degree;
  const std::vector<float> in = random_block(n);
  std::vector<float> out(n);
  std::vector<float> work(n);
  for (auto _ : state) {
    if (level == KernelLevel::AVX2) {
      inverse_dct_avx2(out.data(), in.data(), work.data(), degree);
    } else {
      inverse_dct(out.data(), in.data(), 1, work.data(), degree);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, n);
}

void inverse_odd_rotations_level(benchmark::State& state) {
  KernelLevel level;
  if (!level_of(state, level)) return;
  const auto degree = static_cast<unsigned>(state.range(0));
  const std::size_t n = std::size_t{1} << degree;
  const RotationTable table = build_rotation_table(degree);
  std::vector<float> values = random_block(n);
  for (auto _ : state) {
    // The kernel_table lookup sits inside the timed loop, so its cost is part of the per-sample
    // figure. The values are rotated in place and carried from pass to pass, as in
    // inverse_odd_rotations_bench.
    kernel_table(level).inverse_odd_rotations(values.data(), table.data(), degree);
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, n);
}

void butterfly_overlap_level(benchmark::State& state) {
  KernelLevel level;
  if (!level_of(state, level)) return;
  const auto degree = static_cast<unsigned>(state.range(0));
  const std::size_t n = std::size_t{1} << degree;
  const std::vector<float> values = random_block(n);
  // Not const, unlike `values`, because the kernels take it through a writable pointer. It is not
  // refilled between passes, so a pass starts from whatever the previous one left there.
  std::vector<float> lap = random_block(n);
  std::vector<float> out(n);
  for (auto _ : state) {
    if (level == KernelLevel::AVX2) {
      butterfly_overlap_avx2(out.data(), lap.data(), values.data(), degree);
    } else {
      butterfly_overlap(out.data(), lap.data(), values.data(), degree);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, n);
}

void dequantize_block_level(benchmark::State& state) {
  KernelLevel level;
  if (!level_of(state, level)) return;
  const int degree = static_cast<int>(state.range(0));
  const std::size_t n = std::size_t{1} << degree;
  DecoderState decoder;
  // The one setting that differs from dequantize_block_bench: it picks the kernels for the level
  // under test. The decoder keeps only a pointer to the table. The rest of the state and the
  // coefficient seed are the same, so the two levels work on equal data.
  decoder.kernels = &kernel_table(level);
  decoder.current_degree = degree;
  decoder.block_size = static_cast<std::uint32_t>(n);
  const std::int32_t n32 = static_cast<std::int32_t>(n);
  decoder.division_points = {n32 / 128,    3 * n32 / 128, 3 * n32 / 64, 3 * n32 / 32,
                             3 * n32 / 16, 3 * n32 / 8,   3 * n32 / 4};
  decoder.weight_table.assign(n, 0.0f);
  decoder.weight_products.assign(n, 0.0);  // as decoder_setup gives them
  std::mt19937 engine(7);
  std::vector<std::int32_t> coefficients(n);
  for (std::int32_t& q : coefficients) {
    q = static_cast<std::int32_t>(engine() % 201) - 100;
  }
  std::vector<float> out(n);
  for (auto _ : state) {
    dequantize_block(decoder, out.data(), coefficients.data(), static_cast<int>(n), 0xAF59C5ED, 1000);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, n);
}

// A middle block's overlap and inverse DCT: at the plain level the overlap
// into a block and the inverse DCT of it, with AVX2 the overlap into the
// inverse DCT's first split and the inverse DCT from there.
void overlap_inverse_dct_level(benchmark::State& state) {
  KernelLevel level;
  if (!level_of(state, level)) return;
  const int degree = static_cast<int>(state.range(0));
  const auto d = static_cast<unsigned>(degree);
  const std::size_t n = std::size_t{1} << degree;
  const std::vector<float> values = random_block(n);
  std::vector<float> lap = random_block(n);
  std::vector<float> x(n);
  std::vector<float> out(n);
  std::vector<float> work(n);
  for (auto _ : state) {
#if TAMRAK_HAVE_AVX2_KERNELS
    // The split kernels are named only where TAMRAK_HAVE_AVX2_KERNELS is nonzero. The `else`
    // before the #endif belongs to the block after it; without the macro both the test and the
    // `else` vanish and that block runs unconditionally.
    if (level == KernelLevel::AVX2) {
      // In this branch `x` holds the input already split for the inverse DCT, and in the other a
      // block that is not split, so the two calls of a branch belong together and cannot be mixed.
      // The cosine table is the one for half the block: degree 10 when N is 2048. `work` is not
      // needed here.
      butterfly_overlap_split_avx2(out.data(), x.data(), lap.data(), values.data(),
                                   cosine_table(degree - 1), d);
      inverse_dct_of_split_avx2(out.data(), x.data(), degree);
    } else
#endif
    {
      butterfly_overlap(x.data(), lap.data(), values.data(), d);
      inverse_dct(out.data(), x.data(), 1, work.data(), degree);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, n);
}

// Stereo: every other output slot, as the decoder writes a channel.
void floats_to_pcm16_level(benchmark::State& state) {
  KernelLevel level;
  if (!level_of(state, level)) return;
  const std::size_t n = std::size_t{1} << state.range(0);
  std::vector<float> samples = random_block(n);
  for (float& v : samples) v *= 40.0f;  // some beyond the 16-bit range
  // Twice n slots for the step of 2: with N = 256 the samples go to slots 0, 2, up to 510 of 512.
  // Scaling by 40 spreads the input to about ±40000, so nearly a fifth of it lies outside 16 bits.
  // The counter still divides by n, the samples converted, not by the slots.
  std::vector<std::int16_t> out(2 * n);
  for (auto _ : state) {
    kernel_table(level).floats_to_pcm16(out.data(), 2, samples.data(), static_cast<int>(n));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_per_sample(state, n);
}

// The argument is the degree, so 8 and 12 stand for 2^8 = 256 and 2^12 = 4096 samples.
BENCHMARK(inverse_dct_bench)->Arg(8)->Arg(12);
BENCHMARK(inverse_dct_reference_bench)->Arg(8)->Arg(12);
BENCHMARK(inverse_odd_rotations_bench)->Arg(8)->Arg(12);
BENCHMARK(butterfly_halves_bench)->Arg(8)->Arg(12);
BENCHMARK(overlap_pairs_bench)->Arg(8)->Arg(12);
BENCHMARK(dequantize_block_bench)->Arg(8)->Arg(12);
// ArgsProduct runs every pairing of degree and level, four runs for each benchmark; degree 11 is
// 2048 samples. Where the processor lacks AVX2, level_of has the runs with level 1 reported as
// skipped.
BENCHMARK(inverse_dct_level)->ArgsProduct({{8, 11}, {0, 1}});
BENCHMARK(inverse_odd_rotations_level)->ArgsProduct({{8, 11}, {0, 1}});
BENCHMARK(butterfly_overlap_level)->ArgsProduct({{8, 11}, {0, 1}});
BENCHMARK(dequantize_block_level)->ArgsProduct({{8, 11}, {0, 1}});
BENCHMARK(floats_to_pcm16_level)->ArgsProduct({{8, 11}, {0, 1}});
BENCHMARK(overlap_inverse_dct_level)->ArgsProduct({{8, 11}, {0, 1}});

}  // namespace
}  // namespace tamrak
