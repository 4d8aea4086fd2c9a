#pragma once
// A block's synthesis after the rotations by its plain steps, as the fused
// and split kernels are checked against: butterfly_halves, overlap_pairs and
// the reference inverse DCT.

#include <cstddef>
#include <vector>

#include "transform/dct.h"
#include "transform/lapped_transform.h"

namespace tamrak::testing {

// A middle block: `values` butterflied, overlapped with the half-block held
// at the even entries of `lap`, through the inverse DCT. `lap` becomes the
// butterflied block, as the synthesis leaves its lap slot.
inline std::vector<float> middle_block_by_steps(const std::vector<float>& values,
                                                std::vector<float>& lap, int degree) {
  const auto d = static_cast<unsigned>(degree);
  const std::size_t n = values.size();
  std::vector<float> current = values;
  butterfly_halves(current.data(), d);
  std::vector<float> x(n);
  overlap_pairs(x.data(), lap.data(), current.data(), d);
  lap = current;
  std::vector<float> samples(n);
  std::vector<float> work(n);
  inverse_dct_reference(samples.data(), x.data(), 1, work.data(), degree);
  return samples;
}

// A closing block: the final half-block is the butterfly of (−y, y) for the
// odd entries y of `values`, overlapped with the held half-block of `lap`.
inline std::vector<float> closing_block_by_steps(const std::vector<float>& values,
                                                 const std::vector<float>& lap, int degree) {
  std::vector<float> closing = values;
  for (std::size_t i = 0; i < closing.size(); i += 2) closing[i] = -closing[i + 1];
  std::vector<float> held = lap;
  return middle_block_by_steps(closing, held, degree);
}

}  // namespace tamrak::testing
