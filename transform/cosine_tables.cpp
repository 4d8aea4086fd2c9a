#include "transform/cosine_tables.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace tamrak {

namespace {

// All eleven tables back to back: the table of degree d (2^d entries) starts
// at 2^d − 2, so the whole store holds 2 + 4 + … + 2048 = 4094 floats.
constexpr std::size_t TABLE_STORE_SIZE = (std::size_t{1} << (MAX_COSINE_TABLE_DEGREE + 1)) - 2;

using TableStore = std::array<float, TABLE_STORE_SIZE>;

TableStore build_table_store() {
  TableStore store{};
  for (int degree = MIN_COSINE_TABLE_DEGREE; degree <= MAX_COSINE_TABLE_DEGREE; ++degree) {
    const std::size_t n = std::size_t{1} << degree;
    float* table = store.data() + (n - 2);
    // The angle (2i+1)·pi/(4N), computed in double and rounded once to float.
    for (std::size_t i = 0; i < n; ++i) {
      const double angle =
          static_cast<double>(2 * i + 1) * std::numbers::pi / static_cast<double>(4 * n);
      table[i] = static_cast<float>(std::cos(angle));
    }
  }
  return store;
}

// Initialised on the first call, under the language's guarantee that
// concurrent first calls wait for one initialisation.
const TableStore& table_store() {
  static const TableStore store = build_table_store();
  return store;
}

}  // namespace

const float* cosine_table_store() { return table_store().data(); }

const float* cosine_table(int degree) { return cosine_table_in(cosine_table_store(), degree); }

}  // namespace tamrak
