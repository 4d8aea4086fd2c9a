// Makes the fuzz targets' seed corpus: small streams of every kind from the
// project's encoder, and hand-made edge inputs. Deterministic; the output is
// committed under corpus/, so this only has to run again when the formats or
// the encoder change:
//
//   fuzz_seed_maker <fuzz folder>      (writes <folder>/corpus/<layer>/...)

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bitstream/huffman_tree.h"
#include "format/file_records.h"
#include "encoder/audio_encoder.h"
#include "encoder/bit_writer.h"
#include "encoder/gamma_writer.h"
#include "encoder/packet_writer.h"
#include "encoder/symbol_encoder.h"
#include "tests/support/packets.h"

namespace tamrak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path corpus_root;

void write_file(const std::string& layer, const std::string& name, const Bytes& bytes);

// fuzz_api's control sections, each [options] [parameter] then steps: reads
// of 7, 100 (float) and 4096 frames, seeks to the middle, to frame 0 and past
// the end, packet decodes and queries, on different sources.
const std::vector<Bytes> API_CONTROLS = {
    // Memory, packet walk of the straight decode.
    {0x80, 0, 0x00, 7, 0x01, 100, 0x22, 128, 0x80, 0x00, 0x10, 0x04, 0x03, 0, 0, 0, 0, 0x00, 9,
     0x05, 0x03, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 1},
    // Callbacks giving short reads, two threads.
    {0x26, 17, 0x04, 0x00, 33, 0x02, 200, 0x81, 0xFF, 0x0F, 0x2A, 0, 0x01, 255, 0x04},
    // A copy of the bytes, plain kernels.
    {0x09, 0, 0x02, 64, 0x00, 200, 0x01, 13, 0x32, 255, 0x00, 50, 0x04, 0x05},
    // Callbacks without a size callback that fail from the middle on.
    {0x43, 128, 0x80, 0xFF, 0x0F, 0x02, 10, 0x00, 5, 0x03, 0, 0, 0, 0, 0x01, 77},
    // A FILE*, the reference read in full, three threads.
    {0xB4, 0, 0x01, 40, 0x02, 30, 0x00, 200, 0x2A, 250, 0x04, 0x00, 255},
    // A path, plain kernels.
    {0x0D, 0, 0x00, 100, 0x02, 128, 0x81, 0x00, 0x10, 0x05, 0x04},
};

void write_seed(const std::string& layer, const std::string& name, const Bytes& bytes) {
  write_file(layer, name, bytes);
  if (layer != "convert") return;
  // Every whole file is a seed of the threaded conversion too, and drives
  // the public interface under two of the control sections.
  write_file("convert_threads", name, bytes);
  static std::size_t files = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    const Bytes& controls = API_CONTROLS[(files + k) % API_CONTROLS.size()];
    Bytes input = {static_cast<std::uint8_t>(controls.size())};
    input.insert(input.end(), controls.begin(), controls.end());
    input.insert(input.end(), bytes.begin(), bytes.end());
    write_file("api", name + "_" + std::to_string((files + k) % API_CONTROLS.size()), input);
  }
  ++files;
}

void write_file(const std::string& layer, const std::string& name, const Bytes& bytes) {
  const fs::path dir = corpus_root / layer;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "fuzz_seed_maker: cannot write %s\n", (dir / name).c_str());
    std::exit(1);
  }
}

// ---- Whole files ------------------------------------------------------------

SoundInfo info_for(std::uint32_t channels, std::uint32_t degree,
                   std::uint32_t transform = TRANSFORM_LAPPED, std::int32_t coder = CODER_HUFFMAN) {
  SoundInfo info = testing::stream_info(channels, degree, transform, coder);
  info.sample_rate = 22050;
  return info;
}

// A packet with the given codes (or random ones when empty), random pairs and
// coefficients of which one in `sparsity` is non-zero, up to `peak`.
PacketContent make_packet(const SoundInfo& info, std::uint32_t sample_count,
                          std::vector<std::uint8_t> codes, std::mt19937& rng,
                          int sparsity = 4, int peak = 400, bool fresh = true) {
  PacketContent packet;
  packet.sample_count = sample_count;
  packet.fresh_model = fresh;
  const std::uint64_t entries =
      packet_positions(sample_count, info.position_degree) * info.channel_count;
  if (codes.empty()) {
    codes.resize(entries);
    for (auto& u : codes) u = static_cast<std::uint8_t>(rng() % 4);
  }
  packet.degree_codes = std::move(codes);
  packet.pairs.resize(packet_pair_count(packet.degree_codes, info.channel_count));
  for (ParameterPair& pair : packet.pairs) {
    pair.weight_code = static_cast<std::uint32_t>(rng());
    pair.scale_code = static_cast<std::uint16_t>(rng() % 2000);
  }
  packet.coefficients.resize(entries << info.position_degree);
  for (auto& v : packet.coefficients) {
    v = rng() % sparsity == 0 ? static_cast<std::int32_t>(rng() % (2 * peak + 1)) - peak : 0;
  }
  return packet;
}

void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value) { write_le32(bytes.data() + at, value); }

Bytes mio_file(const SoundInfo& info, const std::vector<PacketContent>& packets,
               bool carry_runs = false) {
  Bytes out;
  if (write_mio_file(out, info, packets, carry_runs) != 0) {
    std::fprintf(stderr, "fuzz_seed_maker: the encoder refused a packet\n");
    std::exit(1);
  }
  return out;
}

Bytes audio_file(const EncoderOptions& options, std::uint32_t channels,
                 const std::vector<std::int16_t>& interleaved) {
  Bytes out;
  if (encode_audio(out, options, channels, 22050, interleaved) != 0) {
    std::fprintf(stderr, "fuzz_seed_maker: the audio encoder failed\n");
    std::exit(1);
  }
  return out;
}

void make_convert_seeds() {
  std::mt19937 rng(1);
  const SoundInfo mono8 = info_for(1, 8);
  const SoundInfo stereo10 = info_for(2, 10);

  write_seed("convert", "mono_one_position",
             mio_file(mono8, {make_packet(mono8, 256, {0}, rng)}));
  // Degree code 3 at position degree 8 makes blocks of 32 samples.
  write_seed("convert", "mono_every_code_kept_model",
             mio_file(mono8, {make_packet(mono8, 1024, {0, 1, 2, 3}, rng),
                              make_packet(mono8, 700, {3, 3, 1}, rng, 4, 400, false),
                              make_packet(mono8, 256, {2}, rng, 4, 400, true)}));
  write_seed("convert", "stereo_switching_codes",
             mio_file(stereo10, {make_packet(stereo10, 2048, {0, 2, 1, 1}, rng),
                                 make_packet(stereo10, 1000, {3, 0}, rng, 4, 400, false)}));
  const SoundInfo mono12 = info_for(1, 12, TRANSFORM_LAPPED, CODER_HUFFMAN_ALT);
  write_seed("convert", "mono_degree12_alt_coder",
             mio_file(mono12, {make_packet(mono12, 4096, {3}, rng, 16)}));
  const SoundInfo stereo9 = info_for(2, 9);
  write_seed("convert", "stereo_random_codes_partial_position",
             mio_file(stereo9, {make_packet(stereo9, 1500, {}, rng), make_packet(stereo9, 3, {}, rng)}));
  write_seed("convert", "empty_packet_then_sound",
             mio_file(mono8, {make_packet(mono8, 0, {}, rng), make_packet(mono8, 300, {}, rng)}));
  // Sparse packets whose zero runs carry over into the next packet as owed zeros.
  write_seed("convert", "runs_carried_between_packets",
             mio_file(mono8, {make_packet(mono8, 512, {1, 1}, rng, 40),
                              make_packet(mono8, 512, {1, 2}, rng, 40, 400, false),
                              make_packet(mono8, 256, {0}, rng, 40, 400, false)},
                      true));
  write_seed("convert", "loud_clamped",
             mio_file(mono8, {make_packet(mono8, 512, {0, 3}, rng, 1, 32767)}));
  const SoundInfo mono105 = info_for(1, 8, TRANSFORM_LAPPED_0X105);
  write_seed("convert", "mono_0x105", mio_file(mono105, {make_packet(mono105, 256, {1}, rng)}));
  const SoundInfo stereo105 = info_for(2, 8, TRANSFORM_LAPPED_0X105);
  write_seed("convert", "stereo_0x105_refused",
             mio_file(stereo105, {make_packet(stereo105, 256, {1, 1}, rng)}));
  const SoundInfo nemesis = info_for(1, 8, TRANSFORM_LAPPED, CODER_NEMESIS);
  write_seed("convert", "nemesis_refused", mio_file(nemesis, {make_packet(nemesis, 256, {0}, rng)}));
  // A lossless stream passes set-up and is refused at its first packet,
  // whatever the packet holds.
  const SoundInfo stereo8 = info_for(2, 8, TRANSFORM_LAPPED, CODER_HUFFMAN_ALT);
  Bytes lossless = mio_file(stereo8, {make_packet(stereo8, 256, {0, 0}, rng)});
  put_le32(lossless, SOUND_INFO_OFFSET + 4, TRANSFORM_LOSSLESS);
  write_seed("convert", "lossless_refused", lossless);

  // Sound through the audio encoder: a tone with clicks (transient block
  // switching), and noise at the finest steps (wide coefficients) with
  // random codes and one entropy model for the whole file.
  std::vector<std::int16_t> tone(2 * 1800);
  for (std::size_t i = 0; i < tone.size() / 2; ++i) {
    const double v = 12000.0 * std::sin(0.05 * static_cast<double>(i)) + (i % 600 == 300 ? 15000 : 0);
    tone[2 * i] = static_cast<std::int16_t>(v);
    tone[2 * i + 1] = static_cast<std::int16_t>(-0.7 * v);
  }
  EncoderOptions switching;
  switching.position_degree = 8;
  switching.packet_samples = 700;
  write_seed("convert", "audio_stereo_tone_clicks", audio_file(switching, 2, tone));
  std::mt19937 noise_rng(5);
  std::vector<std::int16_t> noise(1500);
  for (auto& v : noise) v = static_cast<std::int16_t>(static_cast<int>(noise_rng() % 20001) - 10000);
  EncoderOptions fine;
  fine.quality = MAX_QUALITY;
  fine.position_degree = 9;
  fine.packet_samples = 600;
  fine.switching = BlockSwitching::random;
  fine.fresh_model_every_packet = false;
  write_seed("convert", "audio_mono_noise_finest_kept_model", audio_file(fine, 1, noise));

  // Damaged and unusual files.
  const Bytes good = mio_file(mono8, {make_packet(mono8, 512, {0, 1}, rng),
                                      make_packet(mono8, 512, {2, 0}, rng, 4, 400, false)});
  write_seed("convert", "cut_mid_packet", Bytes(good.begin(), good.begin() + good.size() * 3 / 4));
  write_seed("convert", "cut_in_first_record_header", Bytes(good.begin(), good.begin() + 200));
  write_seed("convert", "info_block_only", Bytes(good.begin(), good.begin() + 168));
  Bytes past_end = good;
  put_le32(past_end, FIRST_RECORD_OFFSET + 8, 0x7FFFFFF0);  // payload length past the end
  write_seed("convert", "payload_length_past_end", past_end);
  Bytes zero_length = good;
  put_le32(zero_length, FIRST_RECORD_OFFSET + 8, 0);
  write_seed("convert", "payload_length_zero", zero_length);
  Bytes huge = good;
  put_le32(huge, FIRST_RECORD_OFFSET + RECORD_HEADER_SIZE + 4, 0xFFFFFFFF);  // sample_count
  write_seed("convert", "sample_count_huge", huge);
  Bytes first_marker = good;
  first_marker[FIRST_RECORD_OFFSET + RECORD_HEADER_SIZE + PACKET_HEADER_SIZE] |= 0x80;
  write_seed("convert", "first_marker_set", first_marker);
  Bytes no_model = good;
  no_model[FIRST_RECORD_OFFSET + RECORD_HEADER_SIZE + 1] = 0;  // first packet keeps a model
  write_seed("convert", "first_packet_without_model", no_model);
  Bytes bad_degree = good;
  put_le32(bad_degree, SOUND_INFO_OFFSET + 24, 13);
  write_seed("convert", "position_degree_13", bad_degree);
  write_seed("convert", "empty", {});

  // Packets of many positions, sparse: 24 columns of 256 in mono, 18 in
  // stereo (the coefficient bytes go through whole tiles of 16 columns).
  std::mt19937 wide_rng(11);
  write_seed("convert", "mono_many_positions",
             mio_file(mono8, {make_packet(mono8, 24 * 256, {}, wide_rng, 40)}));
  write_seed("convert", "stereo_many_positions",
             mio_file(stereo9, {make_packet(stereo9, 9 * 512 - 100, {}, wide_rng, 60)}));
}

// ---- Symbol decoder ---------------------------------------------------------

struct SymbolRead {
  std::uint8_t flags;  // bit 0 fresh model, bit 1 drop buffered bits, bits 3-7 raw bits
  std::uint16_t count;
};

// The control bytes of fuzz_symbols followed by the bit data.
Bytes symbols_input(std::uint8_t buffer_byte, const std::vector<SymbolRead>& reads, const Bytes& bits) {
  Bytes out = {buffer_byte, static_cast<std::uint8_t>(reads.size() - 1)};
  for (const SymbolRead& r : reads) {
    out.push_back(r.flags);
    out.push_back(static_cast<std::uint8_t>(r.count));
    out.push_back(static_cast<std::uint8_t>(r.count >> 8));
  }
  out.insert(out.end(), bits.begin(), bits.end());
  return out;
}

Bytes encoded(const Bytes& data) {
  SymbolEncoder encoder;
  BitWriter writer;
  if (reset_symbol_encoder(encoder) != 0 || encode_symbols(encoder, writer, data) != 0) {
    std::fprintf(stderr, "fuzz_seed_maker: the symbol encoder failed\n");
    std::exit(1);
  }
  flush_bits(writer);
  return writer.bytes;
}

void make_symbol_seeds() {
  constexpr std::uint8_t FRESH = 1;
  constexpr std::uint8_t BIG_BUFFER = 0x80;
  // Bytes 5, 0 raw; run length 3 as gamma 110; then 5, 0 and length 3 again
  // through the trees: 05 00 00 00 05 00 00 00.
  const Bytes example = {0x05, 0x00, 0xC0};
  write_seed("symbols", "example_whole", symbols_input(BIG_BUFFER, {{FRESH, 8}}, example));
  write_seed("symbols", "example_owed_zeros",
             symbols_input(BIG_BUFFER, {{FRESH, 6}, {0, 2}, {0, 1}, {0, 0}}, example));

  std::mt19937 rng(2);
  Bytes sparse(3000);
  for (auto& b : sparse) b = rng() % 5 == 0 ? static_cast<std::uint8_t>(rng()) : 0;
  write_seed("symbols", "sparse_tiny_buffer",
             symbols_input(0x00, {{FRESH, 1000}, {0, 999}, {0, 1}, {0, 1000}}, encoded(sparse)));
  write_seed("symbols", "sparse_split_reads",
             symbols_input(0x03, {{FRESH, 7}, {0, 2000}, {0, 993}}, encoded(sparse)));

  Bytes all_values;
  for (int round = 0; round < 3; ++round) {
    for (int v = 0; v < 256; ++v) all_values.push_back(static_cast<std::uint8_t>(v));
  }
  write_seed("symbols", "every_byte_value",
             symbols_input(BIG_BUFFER, {{FRESH, static_cast<std::uint16_t>(all_values.size())}},
                           encoded(all_values)));

  // Over 16384 codes in one context's tree: its counts are halved.
  Bytes skewed(40000);
  for (auto& b : skewed) b = static_cast<std::uint8_t>(1 + (rng() % 7 == 0 ? rng() % 3 : 0));
  write_seed("symbols", "halving",
             symbols_input(BIG_BUFFER, {{FRESH, 30000}, {0, 10000}}, encoded(skewed)));

  // Long zero runs: wide gamma codes for their lengths.
  Bytes runs(60000, 0);
  runs[0] = 9;
  runs[40000] = 7;
  write_seed("symbols", "long_runs",
             symbols_input(0x01, {{FRESH, 20000}, {0, 20000}, {0, 20000}}, encoded(runs)));

  // Reads as at packet boundaries: raw parameter bits, dropped buffered bits,
  // a kept model and a fresh one.
  Bytes packets = encoded(sparse);
  write_seed("symbols", "packet_boundaries",
             symbols_input(0x02, {{static_cast<std::uint8_t>(FRESH | (17 << 3)), 500},
                                  {static_cast<std::uint8_t>(2 | (31 << 3)), 500},
                                  {FRESH | 2, 300}},
                           packets));
  write_seed("symbols", "no_model_prepared", symbols_input(BIG_BUFFER, {{0, 100}}, encoded(sparse)));

  // A zero byte whose run length is a gamma code of 31 pairs, all data bits
  // 1: it wraps to 0xFFFFFFFF, the end marker.
  BitWriter wrap;
  put_bits(wrap, 0, 8);  // byte 0, raw
  put_bit(wrap, 1);      // leading 1 of the gamma code
  for (int pair = 0; pair < 31; ++pair) put_bits(wrap, pair < 30 ? 3 : 2, 2);
  put_bits(wrap, 0x5A5A5A5A, 32);
  flush_bits(wrap);
  write_seed("symbols", "wrapped_gamma", symbols_input(BIG_BUFFER, {{FRESH, 50}, {0, 50}}, wrap.bytes));
  // 30 pairs of 1s: the value 0x7FFFFFFF.
  BitWriter top;
  put_bits(top, 0, 8);
  put_bit(top, 1);
  for (int pair = 0; pair < 30; ++pair) put_bits(top, pair < 29 ? 3 : 2, 2);
  put_bits(top, 0x12345678, 32);
  flush_bits(top);
  write_seed("symbols", "gamma_7fffffff", symbols_input(BIG_BUFFER, {{FRESH, 50}, {0, 50}}, top.bytes));
}

// ---- Huffman tree -----------------------------------------------------------

// Builds an operation sequence for fuzz_huffman_tree while running it on a
// tree of its own, so that hits can name leaves by symbol.
struct TreeOps {
  Bytes ops;
  HuffmanTree tree;
  TreeOps() { tree_initialize(tree); }

  int leaf_index(std::uint32_t code) const {
    int index = 0;
    for (int s = tree.next_free; s < ROOT_SLOT; ++s) {
      if ((tree.nodes[s].child_or_code & LEAF_FLAG) == 0) continue;
      if (tree.nodes[s].child_or_code == code) return index;
      ++index;
    }
    std::fprintf(stderr, "fuzz_seed_maker: no such leaf\n");
    std::exit(1);
  }
  int slot_of(std::uint32_t code) const {
    for (int s = tree.next_free; s < ROOT_SLOT; ++s) {
      if (tree.nodes[s].child_or_code == code) return s;
    }
    return -1;
  }
  void add(std::uint32_t symbol) {
    if (symbol < 256) {
      ops.insert(ops.end(), {0, static_cast<std::uint8_t>(symbol)});
    } else {
      ops.insert(ops.end(), {0x80, static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(symbol >> 8),
                             static_cast<std::uint8_t>(symbol >> 16), static_cast<std::uint8_t>(symbol >> 24)});
    }
    tree_add_symbol(tree, symbol);
  }
  // `times` hits on the leaf of `code` (a symbol | LEAF_FLAG, or ESCAPE_CODE),
  // as 1 + 16 r hits per operation and single hits for the rest.
  void hit(std::uint32_t code, int times) {
    while (times > 0) {
      const auto pick = static_cast<std::uint16_t>(leaf_index(code));
      int n = 1;
      if (times > 16) {
        const int r = std::min((times - 1) / 16, 255);
        n = 1 + 16 * r;
        ops.insert(ops.end(), {3, static_cast<std::uint8_t>(pick), static_cast<std::uint8_t>(pick >> 8),
                               static_cast<std::uint8_t>(r)});
      } else {
        ops.insert(ops.end(), {2, static_cast<std::uint8_t>(pick), static_cast<std::uint8_t>(pick >> 8)});
      }
      for (int i = 0; i < n; ++i) tree_count_hit(tree, slot_of(code));
      times -= n;
    }
  }
  void halve() {
    ops.push_back(4);
    tree_halve_counts(tree);
  }
  void initialize() {
    ops.push_back(5);
    tree_initialize(tree);
  }
};

void make_tree_seeds() {
  const std::uint32_t X = 'X' | LEAF_FLAG, Y = 'Y' | LEAF_FLAG;
  {
    // The seven steps of the worked example: X, escape + Y, X, escape + Z,
    // X, Y, Y.
    TreeOps t;
    t.add('X');
    t.hit(ESCAPE_CODE, 1);
    t.add('Y');
    t.hit(X, 1);
    t.hit(ESCAPE_CODE, 1);
    t.add('Z');
    t.hit(X, 1);
    t.hit(Y, 2);
    write_seed("huffman_tree", "worked_example", t.ops);
  }
  {
    // Counts 2, 2, 4, 4 halved: the rebuild's tie-break.
    TreeOps t;
    t.add('P');
    t.add('Q');
    t.add('R');
    t.hit('P' | LEAF_FLAG, 1);
    t.hit('Q' | LEAF_FLAG, 1);
    t.hit('R' | LEAF_FLAG, 3);
    t.hit(ESCAPE_CODE, 3);
    t.halve();
    write_seed("huffman_tree", "rebuild_tie_break", t.ops);
  }
  {
    // All 256 byte values, then wide symbols that take over the lowest leaf.
    TreeOps t;
    for (int v = 0; v < 256; ++v) t.add(static_cast<std::uint32_t>((v * 97) % 256));
    for (std::uint32_t w : {1000u, 70000u, 0x7FFFFFFEu}) t.add(w);
    t.hit(0x7FFFFFFEu | LEAF_FLAG, 3);
    write_seed("huffman_tree", "full_tree", t.ops);
  }
  {
    // Hits until the total passes 16383, twice, with an add in between.
    TreeOps t;
    t.add(1);
    t.add(2);
    t.hit(1 | LEAF_FLAG, 12000);
    t.hit(2 | LEAF_FLAG, 5000);
    t.add(3);
    t.hit(3 | LEAF_FLAG, 9000);
    t.initialize();
    t.add(4);
    write_seed("huffman_tree", "halving_by_hits", t.ops);
  }
  {
    std::mt19937 rng(3);
    TreeOps t;
    std::vector<std::uint32_t> added;
    for (int i = 0; i < 400; ++i) {
      if (added.size() < 40 && rng() % 3 == 0) {
        std::uint32_t symbol;
        do symbol = rng() % 64; while (t.slot_of(symbol | LEAF_FLAG) >= 0);
        added.push_back(symbol);
        t.add(symbol);
      } else if (!added.empty()) {
        t.hit(added[rng() % added.size()] | LEAF_FLAG, 1 + static_cast<int>(rng() % 40));
      }
    }
    write_seed("huffman_tree", "random_mix", t.ops);
  }
}

// ---- Kernels ------------------------------------------------------------------

// fuzz_kernels' three control bytes, then `count` values as 32-bit integers
// (samples × 65536) or, with option bit 7, as raw float bits.
Bytes kernel_input(std::uint8_t kernel, std::uint8_t size, std::uint8_t option,
                   const std::vector<std::uint32_t>& words) {
  Bytes out = {kernel, size, option};
  for (const std::uint32_t w : words) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
  }
  return out;
}

void make_kernel_seeds() {
  std::mt19937 rng(7);
  // Sample-like values: a loud tone with noise, fractions and exact halves.
  const auto samples = [&rng](std::size_t n) {
    std::vector<std::uint32_t> words(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double v = 20000.0 * std::sin(0.01 * static_cast<double>(i * i)) +
                       static_cast<double>(rng() % 2001) - 1000.0;
      words[i] = static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 65536.0)) |
                 (i % 5 == 0 ? 0x8000u : 0u);
    }
    return words;
  };
  // Raw floats around the edges: zeros of both signs, halves, the PCM
  // limits, infinities, a not-a-number, subnormals, the largest float.
  const std::vector<std::uint32_t> specials = {
      0x00000000, 0x80000000, 0x3F000000, 0xBF000000, 0x46FFFE00, 0xC7000000, 0x46FFFF00,
      0xC7000080, 0x7F800000, 0xFF800000, 0x7FC00000, 0x00000001, 0x807FFFFF, 0x7F7FFFFF,
      0x3EFFFFFF, 0x4B000001, 0xCF000000, 0x4F000000};
  const char* names[] = {"forward_dct", "inverse_dct", "rotations", "butterflies", "pcm",
                         "dequantize", "coefficients"};
  for (std::uint8_t kernel = 0; kernel < 7; ++kernel) {
    // Small and large sizes, unit and wider strides.
    for (const std::uint8_t size : {0, 3, 4, 10}) {
      const std::uint8_t option = static_cast<std::uint8_t>(size % 4 == 3 ? 1 : 0);
      std::vector<std::uint32_t> words = samples(kernel == 4 ? 64 : 512);
      if (kernel == 5) {
        // A weight code, a scale code, then 16-bit coefficients two per word.
        words[0] = static_cast<std::uint32_t>(rng());
        words[1] = 2000 + size;
        for (std::size_t i = 2; i < words.size(); ++i) {
          words[i] = (rng() % 4 == 0) ? static_cast<std::uint32_t>(rng()) : 0u;
        }
      }
      write_seed("kernels", std::string(names[kernel]) + "_size_" + std::to_string(size),
                 kernel_input(kernel, size, option, words));
    }
    if (kernel < 5) {
      write_seed("kernels", std::string(names[kernel]) + "_raw_specials",
                 kernel_input(kernel, 2, 0x80, specials));
    }
  }
}

}  // namespace
}  // namespace tamrak

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seed_maker <fuzz folder>\n");
    return 2;
  }
  tamrak::corpus_root = std::filesystem::path(argv[1]) / "corpus";
  tamrak::make_convert_seeds();
  tamrak::make_symbol_seeds();
  tamrak::make_tree_seeds();
  tamrak::make_kernel_seeds();
  return 0;
}
