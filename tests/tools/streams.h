#pragma once
// Streams for the miotool tests, made by the project's encoder, and their
// damaged, cut and refused variants.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/wav_header.h"
#include "format/file_records.h"
#include "encoder/audio_encoder.h"
#include "tests/roundtrip/audio_files.h"

namespace tamrak::testing {

constexpr std::uint32_t MONO_RATE = 22050;
constexpr std::size_t MONO_FRAMES = 11025;  // half a second
constexpr std::uint32_t PACKET_FRAMES = 4096;  // three records

inline std::vector<std::uint8_t> encoded(const std::vector<std::int16_t>& samples,
                                         std::uint32_t channels, std::uint32_t rate) {
  EncoderOptions options;
  options.packet_samples = PACKET_FRAMES;
  std::vector<std::uint8_t> mio;
  EXPECT_EQ(encode_audio(mio, options, channels, rate, samples), 0);
  return mio;
}

inline std::vector<std::uint8_t> mono_stream(std::uint32_t seed = 1) {
  return encoded(tones_and_noise(MONO_FRAMES, 1, seed), 1, MONO_RATE);
}

inline std::vector<std::uint8_t> stereo_stream() {
  return encoded(tones_and_noise(22050, 2, 2), 2, 44100);
}

// A full-scale square wave: the decoded sound overshoots and clips.
inline std::vector<std::uint8_t> loud_stream() {
  std::vector<std::int16_t> samples(MONO_FRAMES);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 50) % 2 ? 32767 : -32768;
  return encoded(samples, 1, MONO_RATE);
}

// Byte offset of record `index`, following the payload lengths.
inline std::size_t record_offset(const std::vector<std::uint8_t>& mio, std::size_t index) {
  std::size_t at = FIRST_RECORD_OFFSET;
  for (std::size_t i = 0; i < index; ++i) at += RECORD_HEADER_SIZE + read_le32(mio.data() + at + 8);
  return at;
}

// Record 1's first marker bit set: its packet fails to decode.
inline std::vector<std::uint8_t> damaged_stream() {
  std::vector<std::uint8_t> mio = mono_stream();
  mio[record_offset(mio, 1) + RECORD_HEADER_SIZE + PACKET_HEADER_SIZE] |= 0x80;
  return mio;
}

// Record 1 claims 2^32 - 1 samples per channel, far past what is decoded.
inline std::vector<std::uint8_t> huge_claim_stream() {
  std::vector<std::uint8_t> mio = mono_stream();
  write_le32(mio.data() + record_offset(mio, 1) + RECORD_HEADER_SIZE + 4, 0xFFFFFFFFu);
  return mio;
}

// Ends two bytes into record 1's bit stream.
inline std::vector<std::uint8_t> cut_stream() {
  std::vector<std::uint8_t> mio = mono_stream();
  mio.resize(record_offset(mio, 1) + RECORD_HEADER_SIZE + PACKET_HEADER_SIZE + 2);
  return mio;
}

// The mono stream relabelled as lossless (coder -4): set-up accepts it and
// its first packet is refused.
inline std::vector<std::uint8_t> lossless_stream() {
  std::vector<std::uint8_t> mio = mono_stream();
  SoundInfo info = sound_info_from_bytes(mio.data() + SOUND_INFO_OFFSET);
  info.transform_code = TRANSFORM_LOSSLESS;
  info.coder_code = CODER_HUFFMAN_ALT;
  sound_info_to_bytes(info, mio.data() + SOUND_INFO_OFFSET);
  return mio;
}

inline void write_text_lines(const fs::path& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  write_file(path, {text.begin(), text.end()});
}

inline std::vector<std::uint8_t> text_file() {
  const std::string text(300, 'x');
  return {text.begin(), text.end()};
}

// What tamrak writes for `input` (a file in `dir`).
inline std::vector<std::uint8_t> tamrak_output(const ScratchDir& dir, const std::string& input) {
  const fs::path out = dir / "tamrak-output.wav";
  run_program(tamrak_program(), {input, out.string()}, dir.path());
  std::vector<std::uint8_t> wav = read_file(out);
  fs::remove(out);
  return wav;
}

// Samples of a WAV file's data at -32768 or 32767.
inline std::size_t clipped_in(const std::vector<std::uint8_t>& wav) {
  std::size_t n = 0;
  for (std::size_t i = WAV_HEADER_SIZE; i + 1 < wav.size(); i += 2) {
    const std::uint16_t v = read_le16(wav.data() + i);
    if (v == 0x7FFF || v == 0x8000) ++n;
  }
  return n;
}

}  // namespace tamrak::testing

namespace tamrak::testing {

// Every kind of input above, written into `dir` under the names used by the tests.
inline void write_library(const ScratchDir& dir) {
  write_file(dir / "mono.mio", mono_stream());
  write_file(dir / "stereo.mio", stereo_stream());
  write_file(dir / "loud.mio", loud_stream());
  write_file(dir / "damaged.mio", damaged_stream());
  write_file(dir / "cut.mio", cut_stream());
  write_file(dir / "huge.mio", huge_claim_stream());
  write_file(dir / "lossless.mio", lossless_stream());
  write_file(dir / "text.mio", text_file());
}

}  // namespace tamrak::testing

namespace tamrak::testing {

using Json = nlohmann::ordered_json;

// The keys every command's JSON object starts with, for a file whose
// headers cannot be read as a MIO stream's (`bytes` long, or null).
inline Json unknown_facts(const std::string& path, const std::string& status,
                          const std::string& problem, Json bytes, bool with_output = false) {
  Json j;
  j["path"] = path;
  j["path_bytes"] = nullptr;
  if (with_output) {
    j["output"] = nullptr;
    j["output_bytes"] = nullptr;
  }
  j["status"] = status;
  j["problem"] = problem;
  for (const char* key : {"kind", "transform_code", "coder", "coder_code", "sample_rate", "channels",
                          "bits_per_sample", "position_degree", "records", "fresh_model_packets",
                          "claimed_samples", "claimed_seconds", "bitrate_kbps"}) {
    j[key] = nullptr;
  }
  j["bytes"] = std::move(bytes);
  return j;
}

// The same for a stream made by `encoded` (position degree 11, every packet
// a fresh model) in folder `dir`, with `records` whole records claiming
// `claimed` samples per channel.
inline Json stream_facts(const fs::path& dir, const std::string& path, const std::string& status,
                         Json problem, const char* kind, std::uint32_t transform_code,
                         std::int32_t coder_code, std::uint32_t rate, std::uint32_t channels,
                         std::uint64_t records, std::uint64_t claimed, const std::string& output = "") {
  const auto bytes = static_cast<double>(fs::file_size(dir / path));
  const double seconds = static_cast<double>(claimed) / rate;
  Json j;
  j["path"] = path;
  j["path_bytes"] = nullptr;
  if (output != "") {
    j["output"] = output == "null" ? Json(nullptr) : Json(output);
    j["output_bytes"] = nullptr;
  }
  j["status"] = status;
  j["problem"] = std::move(problem);
  j["kind"] = kind;
  j["transform_code"] = transform_code;
  j["coder"] = "huffman";
  j["coder_code"] = coder_code;
  j["sample_rate"] = rate;
  j["channels"] = channels;
  j["bits_per_sample"] = 16;
  j["position_degree"] = 11;
  j["records"] = records;
  j["fresh_model_packets"] = records;
  j["claimed_samples"] = claimed;
  j["claimed_seconds"] = seconds;
  j["bitrate_kbps"] = std::round(bytes * 8.0 / seconds / 100.0) / 10.0;
  j["bytes"] = fs::file_size(dir / path);
  return j;
}

// Adds the keys of decode and test: what was decoded and where it stopped.
inline Json decoded(Json j, std::uint64_t samples, std::uint32_t rate, std::uint64_t clipped,
                    Json stop_record = nullptr, Json stop_byte = nullptr) {
  j["decoded_samples"] = samples;
  j["decoded_seconds"] = rate == 0 ? Json(nullptr) : Json(static_cast<double>(samples) / rate);
  j["clipped"] = clipped;
  j["stopped_at_record"] = std::move(stop_record);
  j["stopped_at_byte"] = std::move(stop_byte);
  return j;
}

// Each line of `text` parsed as JSON.
inline std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(Json::parse(text.substr(at, end - at)));
  }
  EXPECT_EQ(at, text.size()) << "the last line has no newline";
  return lines;
}

}  // namespace tamrak::testing
