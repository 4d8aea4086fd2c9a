// Bounds that hold for any input: packets that claim more samples than the
// converter accepts are refused without being attempted, a refused claim
// costs no memory to speak of, and every prefix of a valid stream (a file
// cut short anywhere) converts to a valid WAV holding whole packets only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bitstream/bit_stream.h"
#include "decoder/decoder_state.h"
#include "decoder/packet.h"
#include "driver/convert.h"
#include "encoder/audio_encoder.h"
#include "encoder/packet_writer.h"
#include "tests/support/packets.h"
#include "tests/support/peak_memory.h"
#include "tests/support/scratch.h"

namespace tamrak::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Conversion {
  int exit_code = -1;
  Bytes wav;
  std::string errors;
  std::string status;  // the library's words for what is wrong with the stream
};

Bytes read_all(std::FILE* file) {
  Bytes bytes;
  std::fflush(file);
  std::rewind(file);
  std::uint8_t chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  return bytes;
}

// The whole conversion over streams, as the converter runs it on files: the
// input read from memory, the output and the error messages captured.
Conversion convert_bytes(const Bytes& input) {
  std::FILE* in = input.empty() ? std::fopen("/dev/null", "rb")
                                : fmemopen(const_cast<std::uint8_t*>(input.data()), input.size(), "rb");
  std::FILE* out = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  std::FILE* console = std::fopen("/dev/null", "w");
  Conversion c;
  if (in == nullptr || out == nullptr || errors == nullptr || console == nullptr) {
    ADD_FAILURE() << "cannot open the conversion's streams";
    return c;
  }
  ConvertReport report;
  c.exit_code = convert_stream(in, out, console, errors, {}, &report);
  c.status = report.status.text;
  c.wav = read_all(out);
  const Bytes text = read_all(errors);
  c.errors.assign(text.begin(), text.end());
  for (std::FILE* f : {in, out, errors, console}) std::fclose(f);
  return c;
}

// The sample bytes behind a WAV header, after checking that the header
// describes exactly them: RIFF size = file size - 8, data size = file size -
// 44, a whole number of frames.
Bytes checked_samples(const Bytes& wav, std::uint32_t channels) {
  EXPECT_GE(wav.size(), 44u);
  if (wav.size() < 44) return {};
  EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
  EXPECT_EQ(read_le32(wav.data() + 4), wav.size() - 8);
  EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
  EXPECT_EQ(read_le32(wav.data() + 40), wav.size() - 44);
  EXPECT_EQ((wav.size() - 44) % (2 * channels), 0u);
  return Bytes(wav.begin() + 44, wav.end());
}

Bytes mio_file(const SoundInfo& info, const std::vector<PacketContent>& packets, bool carry_runs = false) {
  Bytes out;
  EXPECT_EQ(write_mio_file(out, info, packets, carry_runs), 0);
  return out;
}

PacketContent packet(const SoundInfo& info, std::uint32_t sample_count, std::uint32_t seed,
                     bool fresh_model = true) {
  PacketContent p = random_packet(info, sample_count, random_codes(info, sample_count, seed), seed);
  p.fresh_model = fresh_model;
  return p;
}

// A packet of `sample_count` samples whose coefficients are all zero: a few
// bytes of zero runs, however large the packet.
PacketContent silent_packet(const SoundInfo& info, std::uint32_t sample_count) {
  PacketContent p = random_packet(info, sample_count, random_codes(info, sample_count, 7), 7);
  std::fill(p.coefficients.begin(), p.coefficients.end(), 0);
  return p;
}

void set_sample_count(Bytes& file, std::size_t record, std::uint32_t sample_count) {
  write_le32(file.data() + record + RECORD_HEADER_SIZE + 4, sample_count);
}

// Offsets of the records of a file, and its size at the end.
std::vector<std::size_t> record_offsets(const Bytes& file) {
  std::vector<std::size_t> at;
  for (std::size_t r = FIRST_RECORD_OFFSET; r + RECORD_HEADER_SIZE <= file.size();
       r += RECORD_HEADER_SIZE + read_le32(file.data() + r + 8)) {
    at.push_back(r);
  }
  at.push_back(file.size());
  return at;
}

const std::string REFUSAL = ": a packet too large to decode";

// ---- Memory -----------------------------------------------------------------

struct ClaimCase {
  const char* name;
  std::uint32_t channels;
  std::uint32_t claimed;  // sample_count of the second record
};

// With B = 1024, a stereo packet of 2^22 samples holds exactly
// MAX_PACKET_COEFFICIENTS coefficients; one sample more adds a position.
const ClaimCase CLAIM_CASES[] = {
    {"billions_mono", 1, 0xFFFFFFFFu},
    {"billions_stereo", 2, 0xFFFFFFFFu},
    {"just_past_the_bound_stereo", 2, (1u << 22) + 1},
    {"just_past_the_bound_mono", 1, (1u << 23) + 1},
};

TEST(HostileInput, HugePacketClaimsAreRefusedAndKeepWhatCameBefore) {
  for (const ClaimCase& c : CLAIM_CASES) {
    SCOPED_TRACE(c.name);
    const SoundInfo info = stream_info(c.channels, 10);
    const PacketContent first = packet(info, 1500, 1);
    const Bytes good = mio_file(info, {first});
    Bytes file = mio_file(info, {first, packet(info, 700, 2), packet(info, 300, 3)});
    set_sample_count(file, record_offsets(file)[1], c.claimed);

    const Conversion kept = convert_bytes(good);
    const Conversion r = convert_bytes(file);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.status, "decoding stopped at record 1 (byte " +
                            std::to_string(record_offsets(file)[1]) + ")" + REFUSAL);
    // The first packet's samples, and nothing of the refused one or after it.
    EXPECT_EQ(checked_samples(r.wav, c.channels), checked_samples(kept.wav, c.channels));
    EXPECT_EQ(r.wav.size(), 44 + 1500 * c.channels * 2);
  }
}

TEST(HostileInput, PacketAtTheCoefficientBoundIsDecoded) {
  const SoundInfo info = stream_info(2, 10);
  const std::uint32_t samples = 1u << 22;  // 2^23 coefficients in two channels
  ASSERT_EQ(std::uint64_t{samples} * 2, MAX_PACKET_COEFFICIENTS);
  const Conversion r = convert_bytes(mio_file(info, {silent_packet(info, samples)}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.errors, "");
  const Bytes pcm = checked_samples(r.wav, 2);
  EXPECT_EQ(pcm.size(), std::size_t{samples} * 4);
  EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](std::uint8_t b) { return b == 0; }));
}

// Resident memory a conversion adds at its peak, in KiB, measured in a child
// process, with the conversion's exit code and error text.
struct Peak {
  int exit_code = -1;
  long growth_kib = -1;
  std::string errors;
};

Peak measure_conversion(const Bytes& input) {
  // Opened before the child starts, so that what the child writes is read
  // back here.
  std::FILE* errors = std::tmpfile();
  Peak peak;
  if (errors == nullptr) {
    ADD_FAILURE() << "no file for the conversion's errors";
    return peak;
  }
  peak.growth_kib = peak_growth_kib([&] {
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(input.data()), input.size(), "rb");
    std::FILE* out = std::fopen("/dev/null", "wb");
    // One decoding thread, the bound documented for one: the threads' own
    // memory is measured by the threaded conversion's tests.
    ConvertOptions options;
    options.threads = 1;
    ConvertReport report;
    const int code = convert_stream(in, out, out, errors, options, &report);
    if (report.status.text[0] != '\0') std::fprintf(errors, "%s\n", report.status.text);
    return std::fflush(errors) == 0 ? code : 100;
  });
  // The child's status is the conversion's exit code: a growth is measured
  // only when that was 0.
  if (peak.growth_kib < 0) {
    ADD_FAILURE() << "the measuring child failed or the conversion did not succeed";
  } else {
    peak.exit_code = 0;
  }
  const Bytes text = read_all(errors);
  peak.errors.assign(text.begin(), text.end());
  std::fclose(errors);
  return peak;
}

TEST(HostileInput, RefusedClaimCostsNoMemory) {
  // A claim of 2^32 - 1 stereo samples would need some 48 GiB of packet
  // buffers; refused, it costs no more than the packets before it.
  const SoundInfo info = stream_info(2, 12);
  Bytes file = mio_file(info, {packet(info, 5000, 4), packet(info, 5000, 5)});
  set_sample_count(file, record_offsets(file)[1], 0xFFFFFFFFu);
  const Peak refused = measure_conversion(file);
  EXPECT_EQ(refused.exit_code, 0);
  EXPECT_NE(refused.errors.find(REFUSAL), std::string::npos) << refused.errors;
  EXPECT_GE(refused.growth_kib, 0);
  EXPECT_LT(refused.growth_kib, 16 * 1024);
  std::printf("resident growth, refused claim of 2^32 - 1 samples: %ld KiB\n", refused.growth_kib);

  // The largest packet accepted: its buffers (some 64 MiB with the sample
  // buffer) stay within the documented bound of about 100 MiB.
  const SoundInfo stereo = stream_info(2, 10);
  const Peak largest = measure_conversion(mio_file(stereo, {silent_packet(stereo, 1u << 22)}));
  EXPECT_EQ(largest.exit_code, 0);
  EXPECT_EQ(largest.errors, "");
  EXPECT_GE(largest.growth_kib, 32 * 1024);  // the measurement sees the buffers
  EXPECT_LT(largest.growth_kib, 128 * 1024);
  std::printf("resident growth, packet of 2^23 coefficients: %ld KiB\n", largest.growth_kib);
}

// ---- Packets of no samples --------------------------------------------------

TEST(HostileInput, PacketOfNoSamplesNeedsNoSampleBuffer) {
  // Before the first packet with samples the driver has no sample buffer, so
  // a stream may open with a packet of no samples and a null buffer.
  for (std::uint32_t channels : {1u, 2u}) {
    SCOPED_TRACE(channels);
    const SoundInfo info = stream_info(channels, 8);
    DecoderState state;
    state.info = info;
    ASSERT_EQ(decoder_setup(state), 0);
    BitWriter writer;
    SymbolEncoder symbols;
    ASSERT_EQ(write_packet_bits(writer, symbols, silent_packet(info, 0), info), 0);
    flush_bits(writer);
    std::FILE* bits = fmemopen(writer.bytes.data(), writer.bytes.size(), "rb");
    ASSERT_NE(bits, nullptr);
    BitStream stream;
    ASSERT_EQ(bit_stream_init(stream, 32768), 0);
    bit_stream_attach(stream, bits);
    PacketHeader header;
    set_packet_fields(header, true, 0);
    PacketRecord record;
    EXPECT_EQ(decode_packet(state, record, stream, header, nullptr), 0);
    std::fclose(bits);
  }
}

TEST(HostileInput, PacketsOfNoSamplesGiveNothingAndDecodingGoesOn) {
  for (std::uint32_t channels : {1u, 2u}) {
    SCOPED_TRACE(channels);
    const SoundInfo info = stream_info(channels, 8);
    const PacketContent a = packet(info, 600, 6);
    const PacketContent b = packet(info, 300, 8, false);
    const Conversion plain = convert_bytes(mio_file(info, {a, b}));
    // The first packet comes before any sample buffer exists.
    const Conversion r = convert_bytes(mio_file(
        info, {silent_packet(info, 0), a, silent_packet(info, 0), b, silent_packet(info, 0)}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(checked_samples(r.wav, channels), checked_samples(plain.wav, channels));
    EXPECT_EQ(r.wav.size(), 44 + 900 * channels * 2);
  }
}

// ---- Cut-short files --------------------------------------------------------

struct SweptFile {
  const char* name;
  SoundInfo info;
  Bytes file;
  std::vector<std::size_t> packet_bytes;  // sample bytes of each packet
  std::size_t stride;                     // cut every `stride` bytes, and around records
};

SweptFile packet_writer_file(const char* name, const SoundInfo& info,
                             const std::vector<PacketContent>& packets, bool carry_runs,
                             std::size_t stride) {
  SweptFile f{name, info, mio_file(info, packets, carry_runs), {}, stride};
  for (const PacketContent& p : packets) f.packet_bytes.push_back(std::size_t{p.sample_count} * info.channel_count * 2);
  return f;
}

SweptFile audio_encoder_file() {
  // A tone with a click, coded by the audio encoder with block switching and
  // one entropy model for the whole file.
  const std::uint32_t frames = 2600, packet_frames = 1000;
  std::vector<std::int16_t> pcm(2 * frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double tone = 9000.0 * std::sin(0.07 * i);
    pcm[2 * i] = static_cast<std::int16_t>(tone + (i == 1700 ? 20000 : 0));
    pcm[2 * i + 1] = static_cast<std::int16_t>(-0.5 * tone);
  }
  EncoderOptions options;
  options.position_degree = 8;
  options.packet_samples = packet_frames;
  options.fresh_model_every_packet = false;
  SweptFile f{"audio_encoder_stereo", stream_info(2, 8), {}, {}, 5};
  EXPECT_EQ(encode_audio(f.file, options, 2, 44100, pcm), 0);
  for (std::uint32_t done = 0; done < frames; done += packet_frames) {
    f.packet_bytes.push_back(std::size_t{std::min(packet_frames, frames - done)} * 4);
  }
  return f;
}

std::vector<SweptFile> swept_files() {
  const SoundInfo mono = stream_info(1, 8);
  const SoundInfo stereo = stream_info(2, 9, TRANSFORM_LAPPED, CODER_HUFFMAN_ALT);
  return {
      // Small enough to cut at every byte: every code, a kept model, owed
      // zeros carried from packet to packet.
      packet_writer_file("mono_kept_model_carried_runs", mono,
                         {packet(mono, 700, 11), packet(mono, 256, 12, false), packet(mono, 300, 13, false)},
                         true, 1),
      packet_writer_file("stereo_fresh_models", stereo,
                         {packet(stereo, 1100, 14), packet(stereo, 520, 15), packet(stereo, 9, 16)}, false, 3),
      audio_encoder_file(),
  };
}

// How far before the end of a record a cut can still leave its packet
// decodable: behind up to 3 bytes of the encoder's padding to whole words,
// the zero fill stands in for up to 3 missing bytes, and an escape or a run
// length that meets the end of the data still gives a value.
constexpr std::size_t TAIL_BYTES = 8;

TEST(HostileInput, EveryPrefixIsAValidWavOfWholePackets) {
  for (const SweptFile& f : swept_files()) {
    SCOPED_TRACE(f.name);
    const std::uint32_t channels = f.info.channel_count;
    const Conversion full = convert_bytes(f.file);
    ASSERT_EQ(full.exit_code, 0);
    const Bytes all = checked_samples(full.wav, channels);
    std::vector<std::size_t> ends = {0};  // sample bytes after each whole packet
    for (std::size_t bytes : f.packet_bytes) ends.push_back(ends.back() + bytes);
    ASSERT_EQ(all.size(), ends.back());

    const std::vector<std::size_t> records = record_offsets(f.file);
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 0; cut < f.file.size(); cut += f.stride) cuts.push_back(cut);
    for (std::size_t r : records) {
      for (std::size_t d = 0; d < 30; ++d) {
        for (std::size_t cut : {r - d, r + d}) {
          if (cut <= f.file.size()) cuts.push_back(cut);
        }
      }
    }
    for (std::size_t cut : cuts) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(f.file.size()));
      const Conversion r = convert_bytes(Bytes(f.file.begin(), f.file.begin() + cut));
      ASSERT_EQ(r.exit_code, 0);
      ASSERT_EQ(r.errors, "");
      const Bytes got = checked_samples(r.wav, channels);
      // Whole packets only: every packet whose record lies wholly within the
      // cut, exactly as in the whole file, and at most one more, the cut
      // record's. Its missing bits read as the zero fill of the file's last
      // word, as the format defines, so a cut that takes only the last few
      // bytes of a record can leave a packet that still decodes in full, its
      // last samples made from zero bits.
      std::size_t complete = 0;
      while (complete + 1 < records.size() && records[complete + 1] <= cut) ++complete;
      const auto end = std::find(ends.begin(), ends.end(), got.size());
      ASSERT_NE(end, ends.end()) << got.size() << " sample bytes are no whole packets";
      const auto packets = static_cast<std::size_t>(end - ends.begin());
      ASSERT_GE(packets, complete);
      ASSERT_LE(packets, complete + 1);
      EXPECT_TRUE(std::equal(all.begin(), all.begin() + ends[complete], got.begin()))
          << "samples of whole records differ from the whole file's";
      if (packets > complete) {
        EXPECT_LE(records[packets] - cut, TAIL_BYTES);
      }
    }
  }
}

}  // namespace
}  // namespace tamrak::testing
