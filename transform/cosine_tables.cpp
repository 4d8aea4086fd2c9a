#include "transform/cosine_tables.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace tamrak {

float cos_quarter_pi = 0.0f;
float sqrt_two = 0.0f;

namespace {

// All eleven tables back to back: the table of degree d (2^d entries) starts
// at 2^d − 2, so the whole store holds 2 + 4 + … + 2048 = 4094 floats.
constexpr std::size_t TABLE_STORE_SIZE = (std::size_t{1} << (MAX_COSINE_TABLE_DEGREE + 1)) - 2;

std::array<float, TABLE_STORE_SIZE> table_store{};
bool tables_built = false;

constexpr std::size_t table_offset(int degree) { return (std::size_t{1} << degree) - 2; }

}  // namespace

void build_cosine_tables() {
  if (tables_built) {
    return;
  }
  cos_quarter_pi = std::bit_cast<float>(std::uint32_t{0x3F3504F3});
  sqrt_two = std::bit_cast<float>(std::uint32_t{0x3FB504F3});

  for (int degree = MIN_COSINE_TABLE_DEGREE; degree <= MAX_COSINE_TABLE_DEGREE; ++degree) {
    const std::size_t n = std::size_t{1} << degree;
    float* table = table_store.data() + table_offset(degree);
    // a = pi/(4N) is exact division by a power of two. The angle is a running
    // double sum rather than (2i+1)·a: the stored values are defined by it.
    const double a = std::numbers::pi / static_cast<double>(4 * n);
    const double h = 2.0 * a;
    double angle = a;
    for (std::size_t i = 0; i < n; ++i) {
      table[i] = static_cast<float>(std::cos(angle));
      angle += h;
    }
  }
  tables_built = true;
}

const float* cosine_table(int degree) { return table_store.data() + table_offset(degree); }

}  // namespace tamrak
