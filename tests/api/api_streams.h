#pragma once
// Streams for the API tests: made by the project's encoders, with the
// samples the tamrak converter writes for them as the expectation.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "tamrak/tamrak.h"

#include "encoder/audio_encoder.h"
#include "encoder/packet_writer.h"
#include "tests/support/packets.h"
#include "tests/support/scratch.h"

namespace tamrak::testing {

// Interleaved stereo `pcm` at 44.1 kHz, in packets of `packet_frames`; with
// keep_model only the first packet starts a fresh model.
inline std::vector<std::uint8_t> encoded_stereo(const std::vector<std::int16_t>& pcm,
                                                std::uint32_t packet_frames, bool keep_model) {
  EncoderOptions options;
  options.position_degree = 9;
  options.packet_samples = packet_frames;
  options.fresh_model_every_packet = !keep_model;
  std::vector<std::uint8_t> mio;
  encode_audio(mio, options, 2, 44100, pcm);
  return mio;
}

// A tone with a click, stereo, in packets of `packet_frames`; with
// keep_model only the first packet starts a fresh model.
inline std::vector<std::uint8_t> encoded_tone(std::uint32_t frames, std::uint32_t packet_frames,
                                              bool keep_model) {
  std::vector<std::int16_t> pcm(2 * std::size_t{frames});
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double tone = 12000.0 * std::sin(0.05 * i) + 4000.0 * std::sin(0.31 * i);
    pcm[2 * i] = static_cast<std::int16_t>(tone + (i % 3000 == 1500 ? 18000 : 0));
    pcm[2 * i + 1] = static_cast<std::int16_t>(-0.6 * tone);
  }
  return encoded_stereo(pcm, packet_frames, keep_model);
}

// The data chunk tamrak writes for `mio` (the bytes after its 44-byte
// header), as 16-bit values.
inline std::vector<std::int16_t> converter_samples(const std::vector<std::uint8_t>& mio) {
  ScratchDir dir;
  write_file(dir / "in.mio", mio);
  run_program(tamrak_program(), {"in.mio", "out.wav"}, dir.path());
  const std::vector<std::uint8_t> wav = read_file(dir / "out.wav");
  std::vector<std::int16_t> samples;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(read_le16(wav.data() + i)));
  }
  return samples;
}

struct StreamCloser {
  void operator()(TamrakStream* stream) const { tamrak_close(stream); }
};
using Stream = std::unique_ptr<TamrakStream, StreamCloser>;

inline Stream open_memory(const std::vector<std::uint8_t>& mio) {
  TamrakStream* s = nullptr;
  if (tamrak_open_memory(&s, mio.data(), mio.size()) != TAMRAK_OK) return nullptr;
  return Stream(s);
}

inline std::uint32_t channels_of(TamrakStream* s) {
  TamrakInfo info;
  tamrak_info(s, &info);
  return info.channel_count;
}

// Every packet through tamrak_decode_packet until the first result other
// than OK, which `end` receives.
inline std::vector<std::int16_t> decode_packets(TamrakStream* s, int& end) {
  const std::uint32_t channels = channels_of(s);
  std::vector<std::int16_t> all;
  for (;;) {
    TamrakPacket packet;
    end = tamrak_decode_packet(s, &packet);
    if (end != TAMRAK_OK) return all;
    all.insert(all.end(), packet.samples, packet.samples + packet.frames * channels);
  }
}

// Frame reads of `chunk` frames until one gives fewer; `end` gets its result.
template <class Sample>
std::vector<Sample> read_frames(TamrakStream* s, std::uint64_t chunk, int& end) {
  const std::uint32_t channels = channels_of(s);
  std::vector<Sample> all;
  std::vector<Sample> buffer(chunk * channels);
  for (;;) {
    std::uint64_t got = 0;
    if constexpr (std::is_same_v<Sample, float>) {
      end = tamrak_read_f32(s, buffer.data(), chunk, &got);
    } else {
      end = tamrak_read_s16(s, buffer.data(), chunk, &got);
    }
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got * channels));
    if (end != TAMRAK_OK) return all;
  }
}

}  // namespace tamrak::testing
