#pragma once
// Round-trip helpers: test signals, WAV files written and read by hand, the
// converter run on an encoded stream, and the signal-to-noise ratio.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "driver/wav_header.h"
#include "format/file_records.h"
#include "tests/support/scratch.h"

namespace tamrak::testing {

// Interleaved frames of tones and noise with a sharp attack in the middle,
// each channel with tones of its own, about a third of full scale at most.
inline std::vector<std::int16_t> tones_and_noise(std::size_t frames, std::uint32_t channels,
                                                 std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::int16_t> samples(frames * channels);
  for (std::size_t t = 0; t < frames; ++t) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      const double time = static_cast<double>(t);
      double v = 5000.0 * std::sin(0.031 * (c + 1) * time) + 2500.0 * std::sin(0.23 * time + c) +
                 1200.0 * std::sin(1.7 * time);
      v += static_cast<double>(static_cast<int>(rng() % 1601) - 800);  // white noise
      if (t >= frames / 2 && t < frames / 2 + 600) v += 4000.0 * std::sin(0.9 * time);  // attack
      samples[t * channels + c] = static_cast<std::int16_t>(std::lround(v));
    }
  }
  return samples;
}

inline std::vector<std::uint8_t> wav_file(const std::vector<std::int16_t>& samples,
                                          std::uint32_t channels, std::uint32_t rate) {
  WavHeader header = wav_header_for(channels, rate);
  header.data_size = static_cast<std::uint32_t>(samples.size() * 2);
  const auto head = wav_header_bytes(header);
  std::vector<std::uint8_t> bytes(head.begin(), head.end());
  for (std::int16_t s : samples) {
    bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  return bytes;
}

struct Decoded {
  int exit_code = -1;
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};

// Runs the converter on `mio` and reads back the WAV file it wrote.
inline Decoded decode_with_tamrak(const std::vector<std::uint8_t>& mio) {
  ScratchDir dir;
  write_file(dir / "in.mio", mio);
  Decoded d;
  d.exit_code = run_program(tamrak_program(), {"in.mio", "out.wav"}, dir.path()).exit_code;
  const std::vector<std::uint8_t> wav = read_file(dir / "out.wav");
  if (wav.size() < WAV_HEADER_SIZE) return d;
  d.channels = read_le16(wav.data() + 22);
  d.rate = read_le32(wav.data() + 24);
  const std::uint32_t data_size = read_le32(wav.data() + 40);
  EXPECT_EQ(wav.size(), WAV_HEADER_SIZE + std::size_t{data_size});
  for (std::size_t i = WAV_HEADER_SIZE; i + 1 < wav.size(); i += 2) {
    d.samples.push_back(static_cast<std::int16_t>(read_le16(wav.data() + i)));
  }
  return d;
}

// 10·log10(signal energy / error energy), in dB.
inline double snr_db(const std::vector<std::int16_t>& original,
                     const std::vector<std::int16_t>& decoded) {
  double signal = 0.0;
  double error = 0.0;
  for (std::size_t i = 0; i < original.size() && i < decoded.size(); ++i) {
    const double s = original[i];
    const double e = s - decoded[i];
    signal += s * s;
    error += e * e;
  }
  return 10.0 * std::log10(signal / std::max(error, 1e-9));
}

}  // namespace tamrak::testing
