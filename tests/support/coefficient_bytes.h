#pragma once
// Test and benchmark input for the symbol decoders.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tamrak::testing {

// Bytes shaped like a packet's coefficient bytes: mostly small values around
// 0 (and 0xFF, their sign), runs of zeros of every length, now and then any
// byte.
inline std::vector<std::uint8_t> coefficient_like(std::size_t n, std::mt19937& rng) {
  std::geometric_distribution<int> magnitude(0.35);
  std::geometric_distribution<int> run(0.08);
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < n) {
    const unsigned pick = rng() % 16;
    if (pick < 3) {
      bytes.insert(bytes.end(), 1 + run(rng), 0);
    } else if (pick == 3) {
      bytes.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      const int m = magnitude(rng);
      bytes.push_back(static_cast<std::uint8_t>(rng() % 2 == 0 ? m : -1 - m));
    }
  }
  bytes.resize(n);
  return bytes;
}

}  // namespace tamrak::testing
