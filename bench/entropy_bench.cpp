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
//
// With TAMRAK_BENCH_STREAM naming a MIO file (bench/peer.sh's music, say),
// "stream_entropy_stage" reads every packet of it as the decoder's entropy
// stage does (parameters and coefficient bytes, fast symbol decoder) and
// reports the time per code ("per_code": every byte or run length read
// through a tree, counted from the bytes) and per audio second.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "bitstream/fused_symbols.h"
#include "decoder/coefficients.h"
#include "decoder/kernel_table.h"
#include "decoder/packet_record.h"
#include "format/file_records.h"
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
  // 0: the plain rebuild; 1 and 2: the plain and the AVX2 kernel level's.
  const KernelLevel level = state.range(0) == 2 ? KernelLevel::AVX2 : KernelLevel::PLAIN;
  if (!kernel_level_supported(level)) {
    state.SkipWithError("kernel level not supported here");
    return;
  }
  for (auto _ : state) {
    if (state.range(0) == 0) {
      rebuild_coefficients_plain(bytes.data(), BLOCK, ENTRIES, out.data());
    } else {
      kernel_table(level).rebuild_coefficients(bytes.data(), BLOCK, ENTRIES, out.data());
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_rate(state, "per_coefficient", BLOCK * ENTRIES);
}

// The reads through a tree that give `bytes`: one per byte, and one more
// per zero for the length of the run it starts (which covers the zeros
// after it). Runs owed across packets are rare enough to be left out.
std::size_t codes_of(const std::vector<std::uint8_t>& bytes) {
  std::size_t codes = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    ++codes;
    if (bytes[i++] != 0) continue;
    ++codes;
    while (i < bytes.size() && bytes[i] == 0) ++i;
  }
  return codes;
}

void stream_entropy_stage(benchmark::State& state, const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  if (file.size() < FIRST_RECORD_OFFSET) {
    state.SkipWithError("cannot read the stream");
    return;
  }
  const SoundInfo info = sound_info_from_bytes(file.data() + SOUND_INFO_OFFSET);
  struct Packet {
    std::uint64_t bits_at;
    PacketHeader header;
  };
  std::vector<Packet> packets;
  std::uint64_t samples = 0;
  constexpr std::uint64_t HEADERS = RECORD_HEADER_SIZE + PACKET_HEADER_SIZE;
  for (std::uint64_t at = FIRST_RECORD_OFFSET; at + HEADERS <= file.size();) {
    RecordHeader record;
    std::copy_n(file.data() + at, RECORD_HEADER_SIZE, record.bytes.begin());
    Packet p{at + HEADERS, {}};
    std::copy_n(file.data() + at + RECORD_HEADER_SIZE, PACKET_HEADER_SIZE, p.header.bytes.begin());
    packets.push_back(p);
    samples += packet_sample_count(p.header);
    at += RECORD_HEADER_SIZE + std::uint64_t{record_payload_length(record)};
  }
  BitStream stream;
  PacketRecord record;
  DecodeEvent event{};
  if (bit_stream_init(stream, 32768) != 0) {
    state.SkipWithError("no stream");
    return;
  }
  bit_stream_attach_memory(stream, file, 0);
  // One untimed pass counts the codes (and warms the model's memory).
  const auto read_all = [&](std::size_t* codes) {
    for (const Packet& p : packets) {
      bit_stream_seek(stream, p.bits_at);
      if (read_packet_record(record, info, stream, p.header, event) != 0) return false;
      if (codes != nullptr) *codes += codes_of(record.symbol_bytes);
    }
    return true;
  };
  std::size_t codes = 0;
  if (!read_all(&codes)) {
    state.SkipWithError("a packet failed");
    return;
  }
  for (auto _ : state) {
    if (!read_all(nullptr)) {
      state.SkipWithError("a packet failed");
      return;
    }
    benchmark::DoNotOptimize(record.symbol_bytes.data());
  }
  report_rate(state, "per_code", codes);
  const double seconds = static_cast<double>(samples) / static_cast<double>(info.sample_rate);
  report_rate(state, "per_audio_second", static_cast<std::size_t>(seconds));
  state.counters["codes_per_audio_second"] = static_cast<double>(codes) / seconds;
}

// Registered only when a stream is named.
const bool STREAM_REGISTERED = [] {
  const char* path = std::getenv("TAMRAK_BENCH_STREAM");
  if (path != nullptr && *path != '\0') {
    benchmark::RegisterBenchmark("stream_entropy_stage", stream_entropy_stage, path)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK(symbol_decoding)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});
BENCHMARK(coefficient_rebuild)->Arg(0)->Arg(1)->Arg(2);

}  // namespace tamrak
