// demo_signal: writes the synthesized signal of the bundled example and of
// the whole-file benchmark as a 16-bit PCM WAV file. Plucked notes with
// harmonics and a sharp attack (which the encoder's transient detector
// answers with short blocks), a low sustained pad and short noise bursts,
// the notes panned left and right in stereo. The same arguments always give
// the same file.
//
// Exit codes: 0 success; 1 the output could not be written; 2 usage error.

#include <sndfile.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double NOTE_SECONDS = 0.5;
constexpr double BURST_SECONDS = 0.25;
constexpr double PEAK = 16000.0;  // about half of full scale
// A pentatonic melody, in semitones above 220 Hz.
constexpr std::array<int, 16> MELODY = {0, 3, 5, 7, 10, 12, 10, 7, 5, 3, 0, -2, 0, 7, 12, 15};

struct Synth {
  double rate;
  int channels;
  std::mt19937 noise;
  double last_noise = 0.0;
};

// Frame t: one value per channel.
void frame(Synth& synth, std::int64_t t, double* out) {
  const double time = static_cast<double>(t) / synth.rate;
  const double two_pi = 2.0 * std::numbers::pi;

  const auto note = static_cast<std::int64_t>(time / NOTE_SECONDS);
  const double since_note = time - static_cast<double>(note) * NOTE_SECONDS;
  const double pitch =
      220.0 * std::pow(2.0, MELODY[static_cast<std::size_t>(note) % MELODY.size()] / 12.0);
  const double envelope = std::min(1.0, since_note / 0.002) * std::exp(-4.0 * since_note);
  double pluck = 0.0;
  for (int h = 1; h <= 6; ++h) {
    pluck += std::sin(two_pi * pitch * h * since_note) / h * std::exp(-1.5 * h * since_note);
  }
  pluck *= envelope * 0.55;

  const double pad = 0.12 * (std::sin(two_pi * 110.0 * time) + std::sin(two_pi * 110.4 * time)) *
                     (0.6 + 0.4 * std::sin(two_pi * 0.1 * time));

  // Bursts of differenced white noise (most of its energy high up).
  const double since_burst = std::fmod(time, BURST_SECONDS);
  const double white = static_cast<double>(synth.noise()) / 4294967296.0 * 2.0 - 1.0;
  const double hiss = (white - synth.last_noise) * 0.5;
  synth.last_noise = white;
  const double burst = 0.25 * hiss * std::exp(-60.0 * since_burst);

  if (synth.channels == 1) {
    out[0] = PEAK * (pluck + pad + burst);
    return;
  }
  const double pan = note % 2 == 0 ? 0.8 : 0.2;  // share of the left channel
  out[0] = PEAK * (pluck * 2.0 * pan + pad + burst);
  out[1] = PEAK * (pluck * 2.0 * (1.0 - pan) + pad + burst);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes the synthesized demo signal as a 16-bit PCM WAV file.", "demo_signal"};
  app.footer("Exit codes: 0 success; 1 the output could not be written; 2 usage error.");
  std::string output;
  double seconds = 4.0;
  int rate = 44100;
  int channels = 2;
  std::uint32_t seed = 1;
  app.add_option("OUT", output, "Output WAV file")->required();
  app.add_option("--seconds", seconds, "Length")->check(CLI::Range(0.0, 86400.0))->capture_default_str();
  app.add_option("--rate", rate, "Sample rate")->check(CLI::Range(1000, 384000))->capture_default_str();
  app.add_option("--channels", channels, "1 or 2")->check(CLI::Range(1, 2))->capture_default_str();
  app.add_option("--seed", seed, "Seed of the noise")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "demo_signal: error: %s\n", e.what());
    return 2;
  }

  SF_INFO format{};
  format.samplerate = rate;
  format.channels = channels;
  format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(output.c_str(), SFM_WRITE, &format);
  if (file == nullptr) {
    std::fprintf(stderr, "demo_signal: %s: error: cannot create: %s\n", output.c_str(),
                 sf_strerror(nullptr));
    return 1;
  }
  Synth synth{static_cast<double>(rate), channels, std::mt19937(seed)};
  const auto frames = static_cast<std::int64_t>(std::llround(seconds * rate));
  std::vector<std::int16_t> chunk;
  bool ok = true;
  for (std::int64_t t = 0; t < frames && ok; t += rate) {
    const std::int64_t count = std::min<std::int64_t>(rate, frames - t);
    chunk.assign(static_cast<std::size_t>(count * channels), 0);
    for (std::int64_t i = 0; i < count; ++i) {
      double values[2];
      frame(synth, t + i, values);
      for (int c = 0; c < channels; ++c) {
        chunk[static_cast<std::size_t>(i * channels + c)] =
            static_cast<std::int16_t>(std::lround(std::clamp(values[c], -32768.0, 32767.0)));
      }
    }
    ok = sf_writef_short(file, chunk.data(), count) == count;
  }
  if (sf_close(file) != 0 || !ok) {
    std::fprintf(stderr, "demo_signal: %s: error: write failed\n", output.c_str());
    return 1;
  }
  return 0;
}
